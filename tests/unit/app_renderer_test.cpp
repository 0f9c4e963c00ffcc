/*
 * Checks, case by case, when choose_renderer sets the dmabuf-disabling variable. It looks in a
 * given dri folder for a usable renderD128 node, leaves any value the user already set as it is,
 * and makes no change when VANTARO_AUTOMATION is 1. Each case builds a fresh temporary dri folder
 * and scopes both variables, then reads the variable back after the call.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/renderer.h"
#include "cli_fixture.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_text;

// The three states of the renderD128 entry: a file that can be opened, no entry at all, or a
// folder at that name, which exists but cannot be opened.
enum class Node { present, absent, unopenable };

struct Case {
  const char* name;
  std::optional<std::string> user_value;
  Node node;
  std::optional<std::string> automation;  // VANTARO_AUTOMATION
  std::optional<std::string> want;  // the variable after the choice
};

// card0 is written in every case, so only the render node decides whether a GPU is found.
void make_dri(const fs::path& dir, Node node) {
  fs::create_directories(dir);
  write_text(dir / "card0", "");  // not a render node: never counts
  switch (node) {
    case Node::present: write_text(dir / "renderD128", ""); break;
    case Node::absent: break;
    // A folder cannot be opened for writing, not even by root.
    case Node::unopenable: fs::create_directory(dir / "renderD128"); break;
  }
}

class RendererChoice : public testing::TestWithParam<Case> {};

TEST_P(RendererChoice, TurnsDmabufOffOnlyWithoutAGpuAndWithoutTheUsersValue) {
  const Case& c = GetParam();
  TempDir root;
  make_dri(root / "dri", c.node);
  // An empty optional means the variable is absent when choose_renderer runs.
  ScopedEnv env(app::kDisableDmabufVariable, c.user_value);
  ScopedEnv automation("VANTARO_AUTOMATION", c.automation);
  app::choose_renderer(root / "dri");
  const char* got = std::getenv(app::kDisableDmabufVariable);
  // Comparing as optionals tells an unset variable apart from a set one.
  EXPECT_EQ(got ? std::optional<std::string>(got) : std::nullopt, c.want);
}

// VANTARO_AUTOMATION set to 1 stops the change, while 0 behaves as if it were unset. Each case's
// name field becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    Table, RendererChoice,
    testing::Values(Case{"unset_present", std::nullopt, Node::present, std::nullopt, std::nullopt},
                    Case{"unset_absent", std::nullopt, Node::absent, std::nullopt, "1"},
                    Case{"unset_unopenable", std::nullopt, Node::unopenable, std::nullopt, "1"},
                    Case{"zero_present", "0", Node::present, std::nullopt, "0"},
                    Case{"zero_absent", "0", Node::absent, std::nullopt, "0"},
                    Case{"zero_unopenable", "0", Node::unopenable, std::nullopt, "0"},
                    Case{"empty_absent", "", Node::absent, std::nullopt, ""},
                    Case{"one_present", "1", Node::present, std::nullopt, "1"},
                    Case{"automation_absent", std::nullopt, Node::absent, "1", std::nullopt},
                    Case{"automation_off_absent", std::nullopt, Node::absent, "0", "1"}),
    [](const auto& p) { return std::string(p.param.name); });

// A dri path that does not exist counts as no GPU, so the variable becomes 1.
TEST(RendererChoice, NoDriFolderMeansNoGpu) {
  TempDir root;
  ScopedEnv env(app::kDisableDmabufVariable, std::nullopt);
  ScopedEnv automation("VANTARO_AUTOMATION", std::nullopt);
  app::choose_renderer(root / "missing");
  ASSERT_NE(std::getenv(app::kDisableDmabufVariable), nullptr);
  EXPECT_STREQ(std::getenv(app::kDisableDmabufVariable), "1");
}

}  // namespace
