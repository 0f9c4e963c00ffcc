/*
 * Tests the store for one post in progress, kept as compose.json in the data folder. compose_write
 * saves a JSON value, or removes the file when given null. compose_read returns the kept value
 * under "value", with "heldElsewhere" and the list of referenced files that are gone. A write or
 * end may carry a ComposeWriter pair, and a keeper entry naming a running process by pid and start
 * ticks blocks changes. Oversized and unreadable files are reported, not changed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/compose.h"
#include "platform/process_identity.h"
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

// Gives each test a fresh data folder, an app over it, and the compose file path that
// runtime::paths_under derives from that folder.
struct Compose {
  TempDir data;
  FakeApp app{data.path()};
  std::filesystem::path file = runtime::paths_under(data.path()).compose_file;
};

// With no file, a read answers JSON null rather than an error.
TEST(Compose, NothingKeptReadsAsNull) {
  Compose c;
  auto got = app::compose_read(c.app);
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(got->is_null());
  // Ending a post that was never kept is fine.
  EXPECT_TRUE(app::compose_write(c.app, nullptr));
  EXPECT_FALSE(support::exists(c.file));
}

// Only string entries of a "files" array that name absent paths are listed as missing, so "", 5
// and null are skipped. A "files" value that is not an array gives an empty list.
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
    // The cases share one store, and each write replaces the value the last one kept.
    ASSERT_TRUE(app::compose_write(c.app, k.value)) << k.name;
    auto got = app::compose_read(c.app);
    ASSERT_TRUE(got) << k.name << ": " << got.error();
    EXPECT_EQ(*got, (json{{"heldElsewhere", false}, {"missing", k.missing}, {"value", k.value}})) << k.name;
  }
}

TEST(Compose, NullEndsTheKeptPost) {
  Compose c;
  ASSERT_TRUE(app::compose_write(c.app, {{"title", "x"}}));
  ASSERT_TRUE(support::exists(c.file));
  ASSERT_TRUE(app::compose_write(c.app, nullptr));
  EXPECT_FALSE(support::exists(c.file));
}

// A content of exactly kComposeMaxBytes characters, plus the JSON around it, passes the limit, so
// the write is refused with a message giving the size.
TEST(Compose, ATooLargePostIsRefusedAndTheKeptOneStays) {
  Compose c;
  ASSERT_TRUE(app::compose_write(c.app, {{"title", "留着"}}));
  const std::string before = read_text(c.file);
  auto st = app::compose_write(c.app, {{"content", std::string(app::kComposeMaxBytes, 'x')}});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().starts_with("保存正在写的内容失败: 内容有 ")) << st.error();
  // The older copy stays, marked as older than what the page held.
  auto back = app::compose_read(c.app);
  ASSERT_TRUE(back) << back.error();
  // The "outdated": true flag is added only on the way out, next to the value stored before the
  // refused write.
  EXPECT_EQ((*back)["value"], (json{{"title", "留着"}, {"outdated", true}}));
  // No temporary sibling is left behind.
  std::vector<std::string> names;
  // Names ending in .lock are left out, so the check is that no file besides compose.json, such as
  // a half-written temporary one, stays in the folder.
  for (const auto& e : std::filesystem::directory_iterator(c.data.path())) {
    if (!e.path().filename().string().ends_with(".lock")) names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"compose.json"});
  (void)before;
}

// Who wrote the copy on disk decides whether a later write or end of another page, or another
// instance, may replace or remove it.
TEST(Compose, OnlyTheWriterOfTheNewestCopyEndsIt) {
  struct Step {
    bool end;  // null instead of a post
    app::ComposeWriter by;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
    bool kept;  // compose.json is still there after the steps
    std::string title;  // the kept copy's title, when kept
  } cases[] = {
      {"an end of the copy this page wrote", {{false, {1, 1}}, {true, {1, 1}}}, false, ""},
      {"an end meant for an older copy", {{false, {1, 1}}, {false, {1, 2}}, {true, {1, 1}}}, true, "2"},
      {"a late write after a newer one", {{false, {1, 3}}, {false, {1, 2}}}, true, "3"},
      {"the new page ends the copy the replaced page wrote", {{false, {1, 4}}, {true, {2, 1}}}, false, ""},
      {"a replaced page's end after the new page wrote", {{false, {2, 1}}, {true, {1, 9}}}, true, "1"},
  };
  // Writers compare as (document, revision) pairs, document first, so {2,1} outranks {1,9}. A
  // write from a lower pair still reports success but leaves the newer copy. An end removes the
  // file only when its pair is not lower than the copy's writer.
  for (const auto& k : cases) {
    Compose c;
    for (const auto& s : k.steps) {
      auto st = s.end ? app::compose_write(c.app, nullptr, s.by)
                      : app::compose_write(c.app, {{"title", std::to_string(s.by.revision)}}, s.by);
      ASSERT_TRUE(st) << k.name << ": " << st.error();
    }
    ASSERT_EQ(support::exists(c.file), k.kept) << k.name;
    if (k.kept) {
      EXPECT_EQ((*app::compose_read(c.app))["value"]["title"], k.title) << k.name;
    }
  }
}

TEST(Compose, AnotherRunningInstancesPostIsNeitherReplacedNorRemoved) {
  // Process 1 holds the other keeper here, and the test is skipped when it cannot be looked up or
  // is this very process.
  auto init = platform::running_process(1);
  if (!init || *init == platform::self_identity()) GTEST_SKIP() << "no other process to stand for an instance";
  Compose c;
  const json theirs = {{"title", "他们的"},
                       {"keeper", {{"pid", init->pid}, {"start", init->start_ticks}, {"document", 1}, {"revision", 1}}}};
  write_text(c.file, theirs.dump());
  auto got = app::compose_read(c.app);
  ASSERT_TRUE(got) << got.error();
  // The copy counts as held elsewhere, and the keeper entry is left out of the value.
  EXPECT_EQ((*got)["heldElsewhere"], true);
  EXPECT_EQ((*got)["value"], (json{{"title", "他们的"}}));
  auto st = app::compose_write(c.app, {{"title", "我的"}}, {1, 1});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), app::kComposeHeldElsewhere);
  // An end while another instance holds the copy reports success but leaves the file's content as
  // they wrote it.
  EXPECT_TRUE(app::compose_write(c.app, nullptr, {1, 1}));
  EXPECT_EQ(json::parse(read_text(c.file)), theirs);
  // Once that instance has gone, its copy is anyone's to replace.
  write_text(c.file, json{{"title", "旧的"}, {"keeper", {{"pid", init->pid}, {"start", init->start_ticks + 1}, {"document", 1}, {"revision", 1}}}}.dump());
  EXPECT_EQ((*app::compose_read(c.app))["heldElsewhere"], false);
  EXPECT_TRUE(app::compose_write(c.app, {{"title", "我的"}}, {1, 1}));
  EXPECT_EQ((*app::compose_read(c.app))["value"]["title"], "我的");
}

// Cut-off JSON, non-UTF-8 bytes and a file one byte over the limit each give an error with the
// read-failure prefix. The file stays exactly as written.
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

// With an empty data path, read and write both fail with the same prefix before touching any file.
TEST(Compose, WithoutADataFolderNothingIsWritten) {
  FakeApp app{{}};
  EXPECT_TRUE(app::compose_read(app).error().starts_with("no app data dir: "));
  EXPECT_TRUE(app::compose_write(app, {{"title", "x"}}).error().starts_with("no app data dir: "));
}

}  // namespace
