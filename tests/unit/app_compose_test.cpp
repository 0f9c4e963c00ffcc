#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/compose.h"
#include "fake_app.h"
#include "runtime/paths.h"
#include "support/fs.h"
#include "temp_dir.h"

namespace {

using support::json;
using testing_support::FakeApp;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

struct Compose {
  TempDir data;
  FakeApp app{data.path()};
  std::filesystem::path file = runtime::paths_under(data.path()).compose_file;
};

TEST(Compose, NothingKeptReadsAsNull) {
  Compose c;
  auto got = app::compose_read(c.app);
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(got->is_null());
  // Ending a post that was never kept is fine.
  EXPECT_TRUE(app::compose_write(c.app, nullptr));
  EXPECT_FALSE(support::exists(c.file));
}

TEST(Compose, AWrittenValueReadsBackWithTheFilesThatAreGone) {
  Compose c;
  const auto here = (c.data.path() / "a.jpg").string();
  write_text(here, "jpg");
  const auto gone = (c.data.path() / "moved.mp4").string();
  struct Case {
    std::string name;
    json value;
    json missing;
  } cases[] = {
      {"no file list", {{"title", "周末"}, {"content", "正文\n第二行"}}, json::array()},
      {"files present and gone", {{"files", {here, gone}}}, {gone}},
      {"empty names and other kinds skipped", {{"files", {"", 5, nullptr, gone}}}, {gone}},
      {"a file list that is not a list", {{"files", gone}}, json::array()},
  };
  for (const auto& k : cases) {
    ASSERT_TRUE(app::compose_write(c.app, k.value)) << k.name;
    auto got = app::compose_read(c.app);
    ASSERT_TRUE(got) << k.name << ": " << got.error();
    EXPECT_EQ(*got, (json{{"missing", k.missing}, {"value", k.value}})) << k.name;
  }
}

TEST(Compose, NullEndsTheKeptPost) {
  Compose c;
  ASSERT_TRUE(app::compose_write(c.app, {{"title", "x"}}));
  ASSERT_TRUE(support::exists(c.file));
  ASSERT_TRUE(app::compose_write(c.app, nullptr));
  EXPECT_FALSE(support::exists(c.file));
}

TEST(Compose, ATooLargePostIsRefusedAndTheKeptOneStays) {
  Compose c;
  ASSERT_TRUE(app::compose_write(c.app, {{"title", "留着"}}));
  const std::string before = read_text(c.file);
  auto st = app::compose_write(c.app, {{"content", std::string(app::kComposeMaxBytes, 'x')}});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().starts_with("保存正在写的内容失败: 内容有 ")) << st.error();
  EXPECT_EQ(read_text(c.file), before);
  // No temporary sibling is left behind.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(c.data.path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"compose.json"});
}

TEST(Compose, AFileThatCannotBeReadIsAnErrorAndStaysAsItIs) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string error_start;
  } cases[] = {
      {"torn", R"({"title":"半)", "读上次没写完的内容失败: "},
      {"not UTF-8", "{\"title\":\"\xff\"}", "读上次没写完的内容失败: 不是 UTF-8 文本"},
      {"too large", std::string(app::kComposeMaxBytes + 1, ' '), "读上次没写完的内容失败: compose.json is larger than 4194304 bytes"},
  };
  for (const auto& k : cases) {
    Compose c;
    write_text(c.file, k.bytes);
    auto got = app::compose_read(c.app);
    ASSERT_FALSE(got) << k.name;
    EXPECT_TRUE(got.error().starts_with(k.error_start)) << k.name << ": " << got.error();
    EXPECT_EQ(read_text(c.file), k.bytes) << k.name;
  }
}

TEST(Compose, WithoutADataFolderNothingIsWritten) {
  FakeApp app{{}};
  EXPECT_TRUE(app::compose_read(app).error().starts_with("no app data dir: "));
  EXPECT_TRUE(app::compose_write(app, {{"title", "x"}}).error().starts_with("no app data dir: "));
}

}  // namespace
