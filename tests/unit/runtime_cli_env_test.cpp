/*
 * Checks that configure_cli_env fills a Command's env list with PATH, BUN_INSTALL, OPENCLI_WINDOW
 * and CORVELLE_SITE_SESSION in that order, with bin_dir put in front of the inherited PATH. A real
 * child shell then shows that these values win over the parent's own variables of the same names.
 * The window mode is read from the settings each time the function is called. bun_works is run
 * against scripts that succeed, fail, die or cannot start. ScopedEnv sets a variable only for its
 * scope, so each case starts from a known environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "cli_fixture.h"
#include "runtime/cli_env.h"
#include "runtime/settings.h"
#include "temp_dir.h"

namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_text;

// What a child configured with the CLI environment sees.
std::string child_env(const runtime::RuntimePaths& paths) {
  platform::Command cmd;
  cmd.program = "/bin/sh";
  // The shell prints the four variables joined by '|', so one string comparison checks them all;
  // an unset variable prints as empty.
  cmd.args = {"-c", "printf '%s|%s|%s|%s' \"$PATH\" \"$BUN_INSTALL\" \"$OPENCLI_WINDOW\" \"$CORVELLE_SITE_SESSION\""};
  runtime::configure_cli_env(cmd, paths);
  cmd.out = platform::Stdio::piped;
  auto out = platform::run(cmd);
  // When the child cannot start, the text begins with "start failed: ". No expectation matches it,
  // so the test fails and shows the reason.
  return out ? out->out : "start failed: " + out.error();
}

// The PATH entry is bin_dir joined by ':' to the value ScopedEnv set, giving bin_dir +
// ":/usr/bin:/bin". The call must not touch the process group or the working directory.
TEST(ConfigureCliEnv, SetsTheFourVariablesInOrder) {
  TempDir d;
  auto paths = runtime::paths_under(d.path());
  ScopedEnv path("PATH", "/usr/bin:/bin");
  platform::Command cmd;
  runtime::configure_cli_env(cmd, paths);
  using Env = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(cmd.env, (Env{{"PATH", paths.bin_dir.string() + ":/usr/bin:/bin"},
                          {"BUN_INSTALL", paths.prefix_dir.string()},
                          {"OPENCLI_WINDOW", "background"},
                          {"CORVELLE_SITE_SESSION", "persistent"}}));
  EXPECT_FALSE(cmd.new_process_group);
  EXPECT_FALSE(cmd.cwd);
}

// With no PATH the child gets bin_dir alone. An empty PATH gives bin_dir followed by ':'. A PATH
// that is not valid UTF-8 is dropped, leaving bin_dir alone.
TEST(ConfigureCliEnv, PathTable) {
  TempDir d;
  auto paths = runtime::paths_under(d.path());
  const std::string bin = paths.bin_dir.string();
  struct Case {
    const char* name;
    std::optional<std::string> own;
    std::string child;
  } cases[] = {
      {"absent", std::nullopt, bin},
      {"empty", "", bin + ":"},
      {"set", "/usr/local/bin:/usr/bin", bin + ":/usr/local/bin:/usr/bin"},
      {"not valid UTF-8", "/opt/\xff/bin:/usr/bin", bin},
  };
  for (const auto& c : cases) {
    std::string seen;
    {
      ScopedEnv path("PATH", c.own);
      seen = child_env(paths);
    }
    EXPECT_EQ(seen, c.child + "|" + paths.prefix_dir.string() + "|background|persistent") << c.name;
  }
}

TEST(ConfigureCliEnv, ReplacesInheritedVariablesOfTheSameName) {
  TempDir d;
  auto paths = runtime::paths_under(d.path());
  ScopedEnv path("PATH", "/bin");
  ScopedEnv bun_install("BUN_INSTALL", "/somewhere/else");
  ScopedEnv window("OPENCLI_WINDOW", "foreground");
  ScopedEnv session("CORVELLE_SITE_SESSION", "ephemeral");
  EXPECT_EQ(child_env(paths), paths.bin_dir.string() + ":/bin|" + paths.prefix_dir.string() + "|background|persistent");
}

// window() returns the third env entry, which the order test shows is OPENCLI_WINDOW. Missing
// settings and settings that are not valid JSON both give "background".
TEST(ConfigureCliEnv, WindowModeFollowsTheSettingAtEveryCall) {
  TempDir d;
  auto paths = runtime::paths_under(d.path());
  ScopedEnv path("PATH", "/bin");
  auto window = [&] {
    platform::Command cmd;
    runtime::configure_cli_env(cmd, paths);
    return cmd.env.at(2).second;
  };
  EXPECT_EQ(window(), "background") << "no settings.json";
  ASSERT_TRUE(runtime::write_browser_foreground(paths, true));
  EXPECT_EQ(window(), "foreground");
  EXPECT_NE(child_env(paths).find("|foreground|"), std::string::npos);
  ASSERT_TRUE(runtime::write_browser_foreground(paths, false));
  EXPECT_EQ(window(), "background");
  write_text(paths.settings_file, "{broken");
  EXPECT_EQ(window(), "background");
}

TEST(BunWorks, TrueOnlyWhenItStartsAndExitsWithZero) {
  TempDir d;
  write_text(d / "good", "#!/bin/sh\n[ \"$1\" = --version ] && [ $# -eq 1 ] || exit 3\necho 1.3.14\n", true);
  write_text(d / "fails", "#!/bin/sh\necho broken >&2\nexit 1\n", true);
  write_text(d / "killed", "#!/bin/sh\nkill -KILL $$\n", true);
  write_text(d / "not-executable", "#!/bin/sh\nexit 0\n");
  // This file has the executable bit but is not a program that can run, so the start itself fails.
  write_text(d / "garbage", "\x7f" "ELF not really", true);
  std::filesystem::create_directories(d / "folder");
  // The check runs without the CLI environment: it sees this process's variables only.
  ScopedEnv session("CORVELLE_SITE_SESSION", std::nullopt);
  write_text(d / "sees-cli-env", "#!/bin/sh\n[ -z \"$CORVELLE_SITE_SESSION\" ]\n", true);
  struct Case {
    const char* name;
    bool works;
  } cases[] = {
      {"good", true}, {"fails", false}, {"killed", false}, {"not-executable", false},
      {"garbage", false}, {"folder", false}, {"missing", false}, {"sees-cli-env", true},
  };
  // "good" exits 3 unless it gets exactly one argument, "--version", so true here also proves how
  // bun_works calls it; "missing" is never written.
  for (const auto& c : cases) EXPECT_EQ(runtime::bun_works(d / c.name), c.works) << c.name;
}

}  // namespace
