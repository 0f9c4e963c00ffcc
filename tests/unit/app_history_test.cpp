#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/history.h"
#include "fake_app.h"
#include "runtime/paths.h"
#include "support/fs.h"
#include "temp_dir.h"

namespace {

using testing_support::FakeApp;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

struct History {
  TempDir data;
  FakeApp app{data.path()};
  std::filesystem::path file = runtime::paths_under(data.path()).history_file;
};

TEST(History, AppendsAreStoredVerbatimWithOneFinalLineFeed) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::string file;
  } cases[] = {
      {"nothing appended", {}, ""},
      {"no final line feed", {R"({"id":"1"})"}, "{\"id\":\"1\"}\n"},
      {"final line feed kept", {"a\n"}, "a\n"},
      {"empty line", {""}, "\n"},
      {"line feed inside", {"a\nb"}, "a\nb\n"},
      {"carriage return kept", {"x\r\n", "y\r"}, "x\r\ny\r\n"},
      {"two line feeds at the end", {"z\n\n"}, "z\n\n"},
      {"in order", {"one", "two\n", "三"}, "one\ntwo\n三\n"},
  };
  for (const auto& c : cases) {
    History h;
    for (const auto& line : c.lines) {
      auto st = app::history_append(h.app, line);
      ASSERT_TRUE(st) << c.name << ": " << st.error();
    }
    auto text = app::history_read(h.app);
    ASSERT_TRUE(text) << c.name << ": " << text.error();
    EXPECT_EQ(*text, c.file) << c.name;
    EXPECT_EQ(support::exists(h.file), !c.lines.empty()) << c.name;
    if (!c.lines.empty()) {
      EXPECT_EQ(read_text(h.file), c.file) << c.name;
    }
  }
}

TEST(History, AppendGoesAfterWhatAnotherProgramAppended) {
  History h;
  ASSERT_TRUE(app::history_append(h.app, "ours 1"));
  std::ofstream(h.file, std::ios::app | std::ios::binary) << "theirs\n";
  ASSERT_TRUE(app::history_append(h.app, "ours 2"));
  EXPECT_EQ(read_text(h.file), "ours 1\ntheirs\nours 2\n");
}

TEST(History, ClearDeletesAndIsFineWithoutAFile) {
  History h;
  ASSERT_TRUE(app::history_append(h.app, "a"));
  ASSERT_TRUE(app::history_clear(h.app));
  EXPECT_FALSE(support::exists(h.file));
  ASSERT_TRUE(app::history_clear(h.app));
  auto text = app::history_read(h.app);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "");
}

TEST(History, InvalidUtf8FailsTheReadButNotTheAppend) {
  History h;
  write_text(h.file, "{\"title\":\"\xff\"}\n");
  auto text = app::history_read(h.app);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "读发布记录失败: stream did not contain valid UTF-8");
  EXPECT_EQ(read_text(h.file), "{\"title\":\"\xff\"}\n");
  ASSERT_TRUE(app::history_append(h.app, "next"));
  EXPECT_EQ(read_text(h.file), "{\"title\":\"\xff\"}\nnext\n");
}

TEST(History, MissingDataFolderIsNotCreated) {
  TempDir parent;
  FakeApp app(parent / "data");
  auto st = app::history_append(app, "a");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "打开发布记录失败: No such file or directory (os error 2)");
  EXPECT_FALSE(support::exists(parent / "data"));
  auto text = app::history_read(app);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "");
  EXPECT_TRUE(app::history_clear(app));
}

TEST(History, NoDataFolderName) {
  FakeApp app{std::filesystem::path()};
  EXPECT_EQ(app::history_read(app).error(), "no app data dir: no home folder");
  EXPECT_EQ(app::history_append(app, "a").error(), "no app data dir: no home folder");
  EXPECT_EQ(app::history_clear(app).error(), "no app data dir: no home folder");
}

TEST(History, FileSystemFailuresCarryTheOsText) {
  {
    History h;
    write_text(h.file / "inside", "x");
    EXPECT_EQ(app::history_read(h.app).error(), "读发布记录失败: Is a directory (os error 21)");
    EXPECT_EQ(app::history_append(h.app, "a").error(), "打开发布记录失败: Is a directory (os error 21)");
    EXPECT_EQ(app::history_clear(h.app).error(), "清空发布记录失败: Is a directory (os error 21)");
    EXPECT_EQ(read_text(h.file / "inside"), "x") << "the folder stays";
  }
  {
    History h;
    std::filesystem::create_symlink("/dev/full", h.file);
    EXPECT_EQ(app::history_append(h.app, "a").error(), "写发布记录失败: No space left on device (os error 28)");
  }
}

}  // namespace
