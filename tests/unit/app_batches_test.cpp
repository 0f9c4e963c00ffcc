#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/batches.h"
#include "app/history.h"
#include "cli_fixture.h"
#include "platform/process.h"
#include "platform/process_identity.h"
#include "support/fs.h"
#include "support/json.h"

namespace {

namespace fs = std::filesystem;
using support::json;
using testing_support::CliFixture;
using testing_support::read_text;
using testing_support::write_text;

constexpr std::uint64_t kDocument = 3;

json header(const std::string& id, double created = 1000) {
  return {{"id", id}, {"createdAt", created}, {"title", "半路"}, {"tasks", json::array({{{"site", "douyin"}}, {{"site", "weibo"}}})}};
}

struct Batches : CliFixture {
  fs::path dir = paths.batches_dir;
  fs::path record(const std::string& id) const { return dir / (id + ".json"); }
  json stored(const std::string& id) const { return json::parse(read_text(record(id))); }
  json orphans(std::uint64_t document = kDocument) const {
    auto text = app::batch_orphans(app, document);
    EXPECT_TRUE(text) << text.error();
    return text ? json::parse(text->json) : json();
  }
  // A record as another process left it.
  void plant(const std::string& id, platform::ProcessIdentity owner, std::uint64_t document = 1, double created = 1000) const {
    support::create_dirs(dir);
    json r = {{"id", id},
              {"owner", {{"pid", owner.pid}, {"start", owner.start_ticks}}},
              {"document", document},
              {"batch", header(id, created)},
              {"sites", {{"douyin", {{"started", true}}}}}};
    write_text(record(id), r.dump());
  }
};

platform::ProcessIdentity ended_process() {
  auto self = platform::self_identity();
  // Our pid with another start time: a process that had the number once and has gone.
  return {self.pid, self.start_ticks + 1};
}

TEST(BatchId, OnlyPlainNamesNameARecord) {
  struct Case {
    std::string id;
    bool valid;
  } cases[] = {
      {"1734300000000", true}, {"a_B-9", true},     {std::string(64, '7'), true}, {"", false},
      {std::string(65, '7'), false}, {"../x", false}, {"a/b", false},   {".", false},
      {"..", false},           {"a b", false},      {"中", false},       {"a\nb", false},
      {"x.json", false},       {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(app::valid_batch_id(c.id), c.valid) << c.id;
}

TEST(BatchBegin, KeepsTheHeaderWithItsOwner) {
  Batches b;
  ASSERT_TRUE(app::batch_begin(b.app, header("100"), kDocument));
  auto self = platform::self_identity();
  json want = {{"id", "100"},
               {"owner", {{"pid", self.pid}, {"start", self.start_ticks}}},
               {"document", kDocument},
               {"batch", header("100")},
               {"sites", json::object()}};
  EXPECT_EQ(b.stored("100"), want);
  EXPECT_EQ(fs::status(b.record("100")).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // One batch, one record: a second start of that id changes nothing.
  auto again = app::batch_begin(b.app, header("100", 5), kDocument + 1);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "这一批已经在记了: 100");
  EXPECT_EQ(b.stored("100"), want);
}

TEST(BatchBegin, RefusesAHeaderThatCannotNameAFile) {
  struct Case {
    json header;
    std::string error;
  } cases[] = {
      {json::array(), "发布批次没有编号"},
      {{{"title", "x"}}, "发布批次没有编号"},
      {{{"id", 5}}, "发布批次没有编号"},
      {{{"id", "../../escaped"}}, "发布批次编号不合规: ../../escaped"},
      {{{"id", ""}}, "发布批次编号不合规: "},
  };
  for (const auto& c : cases) {
    Batches b;
    auto st = app::batch_begin(b.app, c.header, kDocument);
    ASSERT_FALSE(st) << c.header.dump();
    EXPECT_EQ(st.error(), c.error);
    EXPECT_FALSE(fs::exists(b.dir)) << c.header.dump();
    EXPECT_FALSE(fs::exists(b.data.path().parent_path() / "escaped.json"));
  }
}

TEST(BatchRun, MarksTheSiteStartedBeforeTheRunAndKeepsItsAnswer) {
  Batches b;
  // The CLI prints the record as it finds it while it runs.
  b.install_cli("import sys\nprint(open(sys.argv[1]).read())\nprint('oops', file=sys.stderr)\nsys.exit(3)");
  ASSERT_TRUE(app::batch_begin(b.app, header("7"), kDocument));
  auto out = app::opencli_run_for_batch(b.app, {"7", "douyin"}, kDocument, {b.record("7").string()});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(json::parse(out->stdout_text)["sites"], json({{"douyin", {{"started", true}}}}));
  EXPECT_EQ(out->code, 3);
  json site = b.stored("7")["sites"]["douyin"];
  EXPECT_EQ(site["started"], true);
  EXPECT_TRUE(site["ended"].is_number_unsigned());
  EXPECT_EQ(site["run"], json({{"stdout", out->stdout_text}, {"stderr", "oops\n"}, {"code", 3}}));
}

TEST(BatchRun, AnUnstartableRunIsKeptAsItsError) {
  Batches b;  // no CLI installed
  ASSERT_TRUE(app::batch_begin(b.app, header("7"), kDocument));
  auto out = app::opencli_run_for_batch(b.app, {"7", "weibo"}, kDocument, {});
  ASSERT_FALSE(out);
  EXPECT_EQ(b.stored("7")["sites"]["weibo"]["error"], out.error());
}

TEST(BatchRunDeathTest, ARunEndedByTheProgramsExitLeavesItsSiteUnderWay) {
  auto quits_mid_run = [] {
    Batches b;
    b.install_cli("import time\ntime.sleep(1000)");
    if (!app::batch_begin(b.app, header("8"), kDocument)) std::_Exit(10);
    std::thread run([&] { (void)app::opencli_run_for_batch(b.app, {"8", "douyin"}, kDocument, {}); });
    for (int i = 0; i < 500 && b.stored("8")["sites"].empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    platform::end_all_children();
    run.join();
    // Started, and no answer: the platform may have the post.
    std::_Exit(b.stored("8")["sites"] == json({{"douyin", {{"started", true}}}}) ? 0 : 11);
  };
  EXPECT_EXIT(quits_mid_run(), ::testing::ExitedWithCode(0), "");
}

TEST(BatchRun, RefusedUnlessThisDocumentOfThisProcessRunsTheBatch) {
  struct Case {
    const char* name;
    std::function<void(Batches&)> arrange;
    std::uint64_t document;
    std::string error;
  } cases[] = {
      {"no record", [](Batches&) {}, kDocument, "没找到这一批的发布记录，这个平台没有发送: "},
      {"an earlier page's batch", [](Batches& b) { ASSERT_TRUE(app::batch_begin(b.app, header("9"), kDocument - 1)); }, kDocument,
       "这一批的页面已经关闭或重新载入，这个平台没有发送"},
      {"another process's batch", [](Batches& b) { b.plant("9", ended_process(), kDocument); }, kDocument,
       "这一批的页面已经关闭或重新载入，这个平台没有发送"},
  };
  for (const auto& c : cases) {
    Batches b;
    const fs::path ran = b.data.path() / "ran";
    b.install_cli("open(" + json(ran.string()).dump() + ", 'w').write('x')");
    c.arrange(b);
    const std::string before = fs::exists(b.record("9")) ? read_text(b.record("9")) : "";
    auto out = app::opencli_run_for_batch(b.app, {"9", "weibo"}, c.document, {});
    ASSERT_FALSE(out) << c.name;
    EXPECT_TRUE(out.error().starts_with(c.error)) << c.name << ": " << out.error();
    EXPECT_FALSE(fs::exists(ran)) << c.name << ": the CLI ran";
    EXPECT_EQ(fs::exists(b.record("9")) ? read_text(b.record("9")) : "", before) << c.name;
  }
}

TEST(BatchOrphans, HandsOverOnlyBatchesWhoseOwnerHasGone) {
  Batches b;
  ASSERT_TRUE(app::batch_begin(b.app, header("30", 30), kDocument));      // this page's own: running
  ASSERT_TRUE(app::batch_begin(b.app, header("20", 20), kDocument - 1));  // an earlier page's
  b.plant("10", ended_process(), 1, 10);                                  // a process that ended
  if (auto init = platform::running_process(1); init && !(*init == platform::self_identity())) {
    b.plant("40", *init, 1, 40);  // another running instance's
  }
  write_text(b.dir / "not-a-record.txt", "x");
  write_text(b.dir / "broken.json", "{");
  json got = b.orphans();
  std::vector<std::string> ids;
  for (const auto& r : got["records"]) ids.push_back(r["batch"]["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"10", "20"}));
  EXPECT_EQ(got["records"][0]["sites"], json({{"douyin", {{"started", true}}}}));
  EXPECT_EQ(got["pending"], 0);
  // Handing over removes nothing: the record goes once its line is written.
  EXPECT_TRUE(fs::exists(b.record("10")));
}

TEST(BatchOrphans, AnEarlierPagesBatchWaitsForItsRunToEnd) {
  Batches b;
  const fs::path go = b.data.path() / "go";
  b.install_cli("import os, time\nwhile not os.path.exists(" + json(go.string()).dump() + "): time.sleep(0.01)\nprint('[]')");
  ASSERT_TRUE(app::batch_begin(b.app, header("5"), kDocument));
  std::thread run([&] { (void)app::opencli_run_for_batch(b.app, {"5", "douyin"}, kDocument, {}); });
  // The page is reloaded while the run is under way.
  for (int i = 0; i < 500 && b.stored("5")["sites"].empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  json waiting = b.orphans(kDocument + 1);
  EXPECT_EQ(waiting["records"], json::array());
  EXPECT_EQ(waiting["pending"], 1);
  // The new page shows that batch as its own, site by site.
  ASSERT_EQ(waiting["running"].size(), 1u);
  EXPECT_EQ(waiting["running"][0]["batch"]["id"], "5");
  EXPECT_EQ(waiting["running"][0]["sites"], json({{"douyin", {{"started", true}}}}));
  write_text(go, "");
  run.join();
  json done = b.orphans(kDocument + 1);
  ASSERT_EQ(done["records"].size(), 1u);
  EXPECT_EQ(done["records"][0]["sites"]["douyin"]["run"]["stdout"], "[]\n");
  EXPECT_EQ(done["pending"], 0);
  EXPECT_EQ(done["running"], json::array());
}

TEST(BatchClear, DropsWhatWaitsToBeRecordedAndKeepsWhatStillRuns) {
  Batches b;
  ASSERT_TRUE(app::batch_begin(b.app, header("30"), kDocument));
  ASSERT_TRUE(app::batch_begin(b.app, header("20"), kDocument - 1));
  b.plant("10", ended_process());
  app::drop_batches_for_clear(b.app, kDocument);
  EXPECT_TRUE(fs::exists(b.record("30")));
  EXPECT_FALSE(fs::exists(b.record("20")));
  EXPECT_FALSE(fs::exists(b.record("10")));
  ASSERT_TRUE(app::batch_drop(b.app, "30"));
  EXPECT_FALSE(fs::exists(b.record("30")));
  EXPECT_TRUE(app::batch_drop(b.app, "30"));
  EXPECT_EQ(app::batch_drop(b.app, "../30").error(), "发布批次编号不合规: ../30");
}

TEST(HistoryOnce, ARecordWhoseIdIsInTheFileIsNotWrittenAgain) {
  const std::string a = R"({"id":"1","at":5,"results":[]})";
  const std::string a_again = R"({"id":"1","at":9,"results":[{"site":"x","ok":true}]})";
  const std::string ten = R"({"id":"10","at":5,"results":[]})";
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> lines;
    std::string want;
  } cases[] = {
      {"the same id twice", "", {a, a_again}, a + "\n"},
      {"an id already in the file", "x\n" + a + "\n", {a_again}, "x\n" + a + "\n"},
      {"an id that only starts like another", "", {a, ten}, a + "\n" + ten + "\n"},
      {"after a torn line", "{\"id\":\"1", {a, a_again}, "{\"id\":\"1\n" + a + "\n"},
      {"a line of another shape", "", {"plain", "plain"}, "plain\nplain\n"},
      {"an escaped id is not matched", "", {R"({"id":"a\"b","x":1})", R"({"id":"a\"b","x":1})"},
       R"({"id":"a\"b","x":1})" "\n" R"({"id":"a\"b","x":1})" "\n"},
      {"the same id inside another line", R"({"id":"2","title":"{\"id\":\"1\","})" "\n", {a},
       R"({"id":"2","title":"{\"id\":\"1\","})" "\n" + a + "\n"},
  };
  for (const auto& c : cases) {
    Batches b;
    support::create_dirs(b.data.path());
    if (!c.file.empty()) write_text(b.paths.history_file, c.file);
    for (const auto& line : c.lines) ASSERT_TRUE(app::history_append(b.app, line)) << c.name;
    EXPECT_EQ(read_text(b.paths.history_file), c.want) << c.name;
  }
}

TEST(HistoryOnce, RecordIdPrefix) {
  struct Case {
    std::string line;
    std::optional<std::string> prefix;
  } cases[] = {
      {R"({"id":"17","at":1})", R"({"id":"17")"}, {R"({"id":"17"})", R"({"id":"17")"}, {R"({"id":"17")", std::nullopt},
      {R"({"at":1,"id":"17"})", std::nullopt},    {R"({ "id":"17","at":1})", std::nullopt}, {R"({"id":"1\"7","at":1})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = app::record_id_prefix(c.line);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.prefix) << c.line;
  }
}

}  // namespace
