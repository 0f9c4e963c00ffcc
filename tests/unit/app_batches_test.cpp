/*
 * Tests the batch records kept under the batches directory, the site runs that write into them,
 * the handover of records whose page or process has gone, and the history file that takes each
 * record id once. A Batches fixture gives each test its own data directory, reads records back as
 * JSON and plants records as another process would leave them. Each record names an owner (pid
 * plus start ticks) and a document number, and the tests treat a matching owner and document as
 * the page that is running. Death tests and forked children cover program exit during a run and
 * several processes sharing the history lock.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fmt/format.h>
#include <functional>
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

// The document number of the current page; kDocument - 1 stands for a page loaded earlier and
// kDocument + 1 for a reload.
constexpr std::uint64_t kDocument = 3;

// A header with two tasks; created fills createdAt, which the orphan list orders by.
json header(const std::string& id, double created = 1000) {
  return {{"id", id}, {"createdAt", created}, {"title", "半路"}, {"tasks", json::array({{{"site", "douyin"}}, {{"site", "weibo"}}})}};
}

struct Batches : CliFixture {
  fs::path dir = paths.batches_dir;
  fs::path record(const std::string& id) const { return dir / (id + ".json"); }
  json stored(const std::string& id) const { return json::parse(read_text(record(id))); }
  // A failed call is reported and yields a null json, so the test goes on and fails at its own
  // checks.
  json orphans(std::uint64_t document = kDocument) const {
    auto text = app::batch_orphans(app, document);
    EXPECT_TRUE(text) << text.error();
    return text ? json::parse(text->json) : json();
  }
  // A record as another process left it.
  void plant(const std::string& id, platform::ProcessIdentity owner, std::uint64_t document = 1, double created = 1000) const {
    support::create_dirs(dir);
    // The same layout batch_begin writes, but with douyin already marked started and no answer, as
    // a run whose process stopped.
    json r = {{"id", id},
              {"owner", {{"pid", owner.pid}, {"start", owner.start_ticks}}},
              {"document", document},
              {"batch", header(id, created)},
              {"sites", {{"douyin", {{"started", true}}}}}};
    write_text(record(id), r.dump());
  }
};

// The orphan tests expect a record with this owner to be handed over, so the start time counts as
// part of who owns it.
platform::ProcessIdentity ended_process() {
  auto self = platform::self_identity();
  // Our pid with another start time: a process that had the number once and has gone.
  return {self.pid, self.start_ticks + 1};
}

// Ids of 1 to 64 characters from letters, digits, '_' and '-' pass; the empty id, 65 characters,
// slashes, dots, spaces, non-ASCII, a line feed, an extension and an embedded NUL fail.
TEST(BatchId, OnlyPlainNamesNameARecord) {
  struct Case {
    std::string id;
    bool valid;
  } cases[] = {
      {"1734300000000", true}, {"1734300000000-0a1b2c3d4e5f", true}, {"a_B-9", true},     {std::string(64, '7'), true}, {"", false},
      {std::string(65, '7'), false}, {"../x", false}, {"a/b", false},   {".", false},
      {"..", false},           {"a b", false},      {"中", false},       {"a\nb", false},
      {"x.json", false},       {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(app::valid_batch_id(c.id), c.valid) << c.id;
}

// The record holds id, owner, document, the header exactly as given and an empty sites object, and
// only the owner may read or write it.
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

// A missing or non-string id and an id that valid_batch_id refuses are turned away before the
// batches directory exists, and "../../escaped" writes nothing outside it.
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

// The script prints the file named by its first argument, which is the record itself, so its
// stdout shows that douyin was marked started before the CLI began.
TEST(BatchRun, MarksTheSiteStartedBeforeTheRunAndKeepsItsAnswer) {
  Batches b;
  // The CLI prints the record as it finds it while it runs.
  b.install_cli("import sys\nprint(open(sys.argv[1]).read())\nprint('oops', file=sys.stderr)\nsys.exit(3)");
  ASSERT_TRUE(app::batch_begin(b.app, header("7"), kDocument));
  auto out = app::opencli_run_for_batch(b.app, {"7", "douyin"}, kDocument, {b.record("7").string()});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(json::parse(out->stdout_text)["sites"], json({{"douyin", {{"started", true}}}}));
  // Exit code 3 does not fail the call: stdout, stderr and code are kept under sites.douyin.run
  // beside an unsigned ended stamp.
  EXPECT_EQ(out->code, 3);
  json site = b.stored("7")["sites"]["douyin"];
  EXPECT_EQ(site["started"], true);
  EXPECT_TRUE(site["ended"].is_number_unsigned());
  EXPECT_EQ(site["run"], json({{"stdout", out->stdout_text}, {"stderr", "oops\n"}, {"code", 3}}));
}

// With no CLI the call fails and that same error text is stored as the site's error in place of a
// run.
TEST(BatchRun, AnUnstartableRunIsKeptAsItsError) {
  Batches b;  // no CLI installed
  ASSERT_TRUE(app::batch_begin(b.app, header("7"), kDocument));
  auto out = app::opencli_run_for_batch(b.app, {"7", "weibo"}, kDocument, {});
  ASSERT_FALSE(out);
  EXPECT_EQ(b.stored("7")["sites"]["weibo"]["error"], out.error());
}

// Runs in a child process; std::_Exit skips destructors so the record is read exactly as the run
// left it. The script creates the running file and then sleeps, and the loop waits up to 5 s (500
// × 10 ms) for it before end_all_children stands in for program exit. Exit 10 marks a setup
// failure and 11 a record with more than the started mark.
TEST(BatchRunDeathTest, ARunEndedByTheProgramsExitLeavesItsSiteUnderWay) {
  auto quits_mid_run = [] {
    Batches b;
    const fs::path running = b.data.path() / "running";
    b.install_cli("import time\nopen(" + json(running.string()).dump() + ", 'w').close()\ntime.sleep(1000)");
    if (!app::batch_begin(b.app, header("8"), kDocument)) std::_Exit(10);
    std::thread run([&] { (void)app::opencli_run_for_batch(b.app, {"8", "douyin"}, kDocument, {}); });
    for (int i = 0; i < 500 && !fs::exists(running); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    platform::end_all_children();
    run.join();
    // Started, and no answer: the platform may have the post.
    std::_Exit(b.stored("8")["sites"] == json({{"douyin", {{"started", true}}}}) ? 0 : 11);
  };
  EXPECT_EXIT(quits_mid_run(), ::testing::ExitedWithCode(0), "");
}

// Each case fails before the CLI starts: no record (the error ends with the id), a record made by
// an earlier document, and a record owned by a process that has gone. The ran file must not appear
// and the record bytes must stay as before, "" when there is none.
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

// Four owners: 30 is this page's own, 20 belongs to an earlier document of this process, 10 to an
// ended process, and 40 to another live process. Only 10 and 20 come back, in createdAt order (10
// before 20).
TEST(BatchOrphans, HandsOverOnlyBatchesWhoseOwnerHasGone) {
  Batches b;
  ASSERT_TRUE(app::batch_begin(b.app, header("30", 30), kDocument));      // this page's own: running
  ASSERT_TRUE(app::batch_begin(b.app, header("20", 20), kDocument - 1));  // an earlier page's
  b.plant("10", ended_process(), 1, 10);                                  // a process that ended
  // pid 1 serves as another live process only when it can be identified and is not this test
  // itself.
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
  // The unreadable one is set aside once, not read again at every look.
  EXPECT_FALSE(fs::exists(b.dir / "broken.json"));
  EXPECT_TRUE(fs::exists(b.dir / "broken.json.unreadable"));
}

// The script polls for the go file every 10 ms, so the run stays under way until the test writes
// it. While it runs, a page with kDocument + 1 sees the batch under running with pending 1 and no
// record handed over. Once the run ends, the same call hands the record over with the run's
// stdout.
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

// Clearing drops records 20 and 10 but keeps 30, which belongs to the clearing document. Running
// 30 afterwards fails with an error that starts "cvcli" because no CLI is installed, not with a
// refusal. The record is then gone and a later page finds nothing to hand over. For 31, the
// history append after a clear succeeds but writes no history file and removes the record, leaving
// the directory empty.
TEST(BatchClear, DropsWhatWaitsToBeRecordedAndNeverWritesWhatStillRuns) {
  Batches b;
  ASSERT_TRUE(app::batch_begin(b.app, header("30"), kDocument));
  ASSERT_TRUE(app::batch_begin(b.app, header("20"), kDocument - 1));
  b.plant("10", ended_process());
  ASSERT_TRUE(app::clear_history_and_batches(b.app, kDocument));
  EXPECT_TRUE(fs::exists(b.record("30")));
  EXPECT_FALSE(fs::exists(b.record("20")));
  EXPECT_FALSE(fs::exists(b.record("10")));
  // Still running, it goes on; but neither its own line nor a recovery after a quit writes it.
  EXPECT_TRUE(app::opencli_run_for_batch(b.app, {"30", "douyin"}, kDocument, {}).error().starts_with("cvcli"));
  EXPECT_EQ(b.orphans(kDocument + 1)["records"], json::array());
  EXPECT_FALSE(fs::exists(b.record("30")));
  ASSERT_TRUE(app::batch_begin(b.app, header("31"), kDocument));
  ASSERT_TRUE(app::clear_history_and_batches(b.app, kDocument));
  ASSERT_TRUE(app::history_append_for_batch(b.app, R"({"id":"31","results":[]})", "31"));
  EXPECT_FALSE(fs::exists(b.paths.history_file));
  EXPECT_FALSE(fs::exists(b.record("31")));
  EXPECT_EQ(fs::directory_iterator(b.dir), fs::directory_iterator()) << "a mark was left behind";
}

// A second drop of the same id still succeeds; an id that fails validation is refused with its
// error text.
TEST(BatchDrop, RemovesTheRecordOnce) {
  Batches b;
  ASSERT_TRUE(app::batch_begin(b.app, header("30"), kDocument));
  ASSERT_TRUE(app::batch_drop(b.app, "30"));
  EXPECT_FALSE(fs::exists(b.record("30")));
  EXPECT_TRUE(app::batch_drop(b.app, "30"));
  EXPECT_EQ(app::batch_drop(b.app, "../30").error(), "发布批次编号不合规: ../30");
}

// Each line starting with the same {"id":"…" prefix as a complete line in the file is skipped. A
// torn last line gets a line feed before the next record and never counts as that id, even when it
// is the start of the very same record. Lines without a plain prefix ("plain", an escaped quote)
// are always written, and an id inside another line's text does not match.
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
      // What a full disk leaves of that very record is not the record.
      {"after a torn start of the same record", R"({"id":"1","at":5,"res)", {a, a_again}, R"({"id":"1","at":5,"res)" "\n" + a + "\n"},
      {"after a torn start ended by a line feed", R"({"id":"1","at":5,"res)" "\n", {a}, R"({"id":"1","at":5,"res)" "\n" + a + "\n"},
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

// The prefix is {"id":"<id>" only when the line begins exactly so, the id holds no backslash and a
// character follows the closing quote. A reordered key, a space after the brace or an unterminated
// line gives nothing.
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

namespace {

// A pid no process has now.
std::uint32_t unused_pid() {
  // kill with signal 0 only probes; ESRCH means no process has that pid (EPERM would mean one
  // exists). The scan goes down from 4,000,000, and 0 means none was found, which the sweep test
  // asserts against.
  for (std::uint32_t pid = 4'000'000; pid > 1000; --pid)
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return pid;
  return 0;
}

// Runs `body` in `count` processes started together; each must exit 0.
void in_processes(int count, const std::function<void(int)>& body) {
  // Every child blocks reading the pipe until the parent closes both ends; the children then see
  // end of file together, which maximizes their overlap.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> pids;
  for (int i = 0; i < count; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(go[1]);
      // read returns 0 at end of file; only the wakeup matters.
      char c;
      (void)!::read(go[0], &c, 1);
      body(i);
      std::_Exit(0);
    }
    pids.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);  // every waiting child starts at once
  for (pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that exits through std::_Exit with a nonzero code or dies by a signal fails here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

// Counts each place {"id":"<id>" appears, anywhere in the text, moving one byte past each match.
std::size_t lines_with_id(const std::string& text, const std::string& id) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find("{\"id\":\"" + id + "\"", at)) != std::string::npos; ++at) ++n;
  return n;
}

}  // namespace

// Each script writes megabytes to stdout and 2 MiB to stderr. The page still gets the whole stdout
// (over 2 MiB), while the record keeps at most kKeptStreamBytes plus 200 bytes of stdout ending
// with the answer. The compact lowercase "status":"failed" marker is expected in the kept text
// only in the second case, where {"status": "Failed"} sits in the middle of the output.
TEST(BatchRecord, StaysReadableAndBoundedWhateverTheRunPrints) {
  struct Case {
    const char* name;
    std::string python;  // prints a lot, then its answer
    std::string stdout_ends;
    bool failed_marker;
  } cases[] = {
      {"control bytes", "import sys\nsys.stdout.write('\\x01' * (3 << 20))\nprint('[{\"url\":\"https://x.test/1\"}]')",
       "[{\"url\":\"https://x.test/1\"}]\n", false},
      {"a failure in the middle",
       "import sys\nsys.stdout.write('a' * (1 << 20) + '{\"status\": \"Failed\"}' + 'b' * (1 << 20))\nprint('done')", "done\n", true},
  };
  for (const auto& c : cases) {
    Batches b;
    b.install_cli(c.python + "\nimport sys\nsys.stderr.write('e' * (2 << 20))\nsys.exit(0)");
    ASSERT_TRUE(app::batch_begin(b.app, header("7"), kDocument));
    auto out = app::opencli_run_for_batch(b.app, {"7", "douyin"}, kDocument, {});
    ASSERT_TRUE(out) << out.error();
    EXPECT_GT(out->stdout_text.size(), std::size_t{2} << 20) << c.name << ": the page still gets the whole answer";
    EXPECT_LT(fs::file_size(b.record("7")), 4 * app::kKeptStreamBytes * 6) << c.name;
    json site = b.stored("7")["sites"]["douyin"];
    const std::string kept = site["run"]["stdout"];
    EXPECT_TRUE(kept.ends_with(c.stdout_ends)) << c.name;
    EXPECT_LE(kept.size(), app::kKeptStreamBytes + 200) << c.name;
    EXPECT_EQ(kept.find("\"status\":\"failed\"") != std::string::npos, c.failed_marker) << c.name;
    EXPECT_EQ(site["run"]["code"], 0) << c.name;
    // The next site runs and the record is still what is handed over.
    ASSERT_TRUE(app::opencli_run_for_batch(b.app, {"7", "weibo"}, kDocument, {})) << c.name;
    json got = b.orphans(kDocument + 1);
    ASSERT_EQ(got["records"].size(), 1u) << c.name;
    EXPECT_EQ(got["records"][0]["sites"].size(), 2u) << c.name;
  }
}

// The text is kKeptStreamBytes + 1 bytes, one over the limit, filled from offset 0 with 3-byte
// characters, so a cut on a byte count could land inside one. The kept text opens with a bracketed
// label line, and the part after it must be a tail of the input that starts on a whole character.
TEST(BatchRecord, KeptStreamIsWholeWhenShortAndStartsOnACharacter) {
  EXPECT_EQ(app::kept_stream("abc"), "abc");
  std::string long_text = "x" + std::string(app::kKeptStreamBytes, '\0');
  for (std::size_t i = 0; i + 3 <= long_text.size(); i += 3) long_text.replace(i, 3, "中");
  const std::string kept = app::kept_stream(long_text);
  EXPECT_TRUE(kept.starts_with("[前面 ")) << kept.substr(0, 40);
  auto body = kept.substr(kept.find("]\n") + 2);
  EXPECT_TRUE(long_text.ends_with(body));
  EXPECT_TRUE(body.starts_with("中"));
}

// A record spoilt after batch_begin does not stop the run, and the run's answer is written over
// it.
TEST(BatchRecord, ARecordSpoiltOnDiskStopsNoSite) {
  Batches b;
  b.install_cli("print('[]')");
  ASSERT_TRUE(app::batch_begin(b.app, header("7"), kDocument));
  write_text(b.record("7"), "{");
  auto out = app::opencli_run_for_batch(b.app, {"7", "douyin"}, kDocument, {});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(b.stored("7")["sites"]["douyin"]["run"]["stdout"], "[]\n");
}

// A header id that differs from the file name, holds a quote or is a number makes the record be
// renamed with .unreadable and skipped. A second look finds nothing and raises no error.
TEST(BatchOrphans, RecordsWhoseIdsDoNotMatchTheirFileAreSetAsideOnce) {
  struct Case {
    const char* name;
    json record;
  } cases[] = {
      {"the header names another batch", {{"id", "55"}, {"batch", header("56")}, {"sites", json::object()}}},
      {"a quote in the header's id", {{"id", "55"}, {"batch", header("5\"5")}, {"sites", json::object()}}},
      {"a numeric id", {{"id", 55}, {"batch", {{"id", 55}}}, {"sites", json::object()}}},
  };
  for (const auto& c : cases) {
    Batches b;
    support::create_dirs(b.dir);
    write_text(b.record("55"), c.record.dump());
    EXPECT_EQ(b.orphans()["records"], json::array()) << c.name;
    EXPECT_FALSE(fs::exists(b.record("55"))) << c.name;
    EXPECT_TRUE(fs::exists(b.dir / "55.json.unreadable")) << c.name;
    EXPECT_EQ(b.orphans()["records"], json::array()) << c.name;
  }
}

// The header comes back unchanged. Order is by createdAt, with a missing value first: none, -7.5,
// 5, 1e30. All four are handed over, so an owner of pid 1 with start 0 does not count as running.
TEST(BatchOrphans, HandsTheHeaderBackAsWrittenAndOrdersAnyNumber) {
  Batches b;
  support::create_dirs(b.dir);
  auto plant_header = [&](const std::string& id, json h) {
    write_text(b.record(id), json({{"id", id}, {"owner", {{"pid", 1}, {"start", 0}}}, {"batch", h}, {"sites", json::object()}}).dump());
  };
  plant_header("1", {{"id", "1"}, {"createdAt", 1e30}});
  plant_header("2", {{"id", "2"}});
  plant_header("3", {{"id", "3"}, {"createdAt", 5}});
  plant_header("4", {{"id", "4"}, {"createdAt", -7.5}});
  json got = b.orphans();
  std::vector<json> headers;
  for (const auto& r : got["records"]) headers.push_back(r["batch"]);
  EXPECT_EQ(headers, (std::vector<json>{{{"id", "2"}}, {{"id", "4"}, {"createdAt", -7.5}}, {{"id", "3"}, {"createdAt", 5}},
                                        {{"id", "1"}, {"createdAt", 1e30}}}));
}

// end_all_children comes before the run, so the run must fail and sites must stay an empty object,
// with no started mark.
TEST(BatchRunDeathTest, ARunTheExitRefusedIsNotLeftStarted) {
  auto refused = [] {
    Batches b;
    b.install_cli("print('[]')");
    if (!app::batch_begin(b.app, header("8"), kDocument)) std::_Exit(10);
    platform::end_all_children();
    if (app::opencli_run_for_batch(b.app, {"8", "douyin"}, kDocument, {})) std::_Exit(11);
    std::_Exit(b.stored("8")["sites"] == json::object() ? 0 : 12);
  };
  EXPECT_EXIT(refused(), ::testing::ExitedWithCode(0), "");
}

// The script starts a helper that inherits its stdout and sleeps, prints its answer and exits. The
// test waits for the helper's file, then 150 ms for the CLI to end, before the exit. The stored
// run must still hold code 0 and the answer.
TEST(BatchRunDeathTest, ARunThatEndedByItselfKeepsItsAnswerWhenTheExitComesInTheDrain) {
  auto quits_in_drain = [] {
    Batches b;
    const fs::path helper = b.data.path() / "helper";
    // Answers, then leaves a helper holding its output, as a browser it started would.
    b.install_cli("import subprocess, sys\nsubprocess.Popen([sys.executable, '-c', 'import time; open(" + json(helper.string()).dump() +
                  ", \"w\").close(); time.sleep(30)'])\nprint('[{\"url\":\"https://x.test/9\"}]', flush=True)");
    if (!app::batch_begin(b.app, header("9"), kDocument)) std::_Exit(10);
    std::thread run([&] { (void)app::opencli_run_for_batch(b.app, {"9", "douyin"}, kDocument, {}); });
    // The CLI has ended; its answer is in, its pipe still held.
    while (!fs::exists(helper)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    platform::end_all_children();
    run.join();
    json site = b.stored("9")["sites"]["douyin"];
    std::_Exit(site.contains("run") && site["run"]["code"] == 0 && site["run"]["stdout"] == "[{\"url\":\"https://x.test/9\"}]\n" ? 0 : 11);
  };
  EXPECT_EXIT(quits_in_drain(), ::testing::ExitedWithCode(0), "");
}

// Staging files named <name>.<pid>.<n>.tmp whose pid no longer exists go, in the batches directory
// and for compose.json in the data directory. Files of this process, plain records,
// "notes.txt.1.2.tmp" and a history.jsonl staging file of the gone pid stay.
TEST(Leftovers, StagingFilesOfEndedProcessesAreSweptAtStart) {
  Batches b;
  support::create_dirs(b.dir);
  const std::uint32_t gone = unused_pid();
  ASSERT_NE(gone, 0u);
  const std::string self = std::to_string(::getpid());
  const std::string dead = std::to_string(gone);
  const std::vector<fs::path> swept = {b.dir / ("5.json." + dead + ".0.tmp"), b.dir / ("5.cleared." + dead + ".2.tmp"),
                                       b.data.path() / ("compose.json." + dead + ".7.tmp")};
  const std::vector<fs::path> kept = {b.dir / ("6.json." + self + ".0.tmp"), b.dir / "7.json", b.dir / "notes.txt.1.2.tmp",
                                      b.data.path() / ("compose.json." + self + ".1.tmp"), b.data.path() / ("history.jsonl." + dead + ".1.tmp")};
  for (const auto& p : swept) write_text(p, "{");
  for (const auto& p : kept) write_text(p, "{");
  app::sweep_leftovers(b.app);
  for (const auto& p : swept) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
}

// Fifteen rounds of six processes, each with its own FakeApp on the same data directory, hand over
// the same orphan at once. The history must gain exactly one line with id 77 and the record must
// be gone.
TEST(HistoryLock, TwoProcessesHandingOverOneOrphanWriteItOnce) {
  for (int round = 0; round < 15; ++round) {
    Batches b;
    b.plant("77", ended_process());
    const std::string line = R"({"id":"77","at":5,"results":[]})";
    in_processes(6, [&](int) {
      testing_support::FakeApp app(b.data.path());
      if (!app::history_append_for_batch(app, line, "77")) std::_Exit(3);
    });
    EXPECT_EQ(lines_with_id(read_text(b.paths.history_file), "77"), 1u) << "round " << round;
    EXPECT_FALSE(fs::exists(b.record("77")));
  }
}

// The child takes the lock, signals through the pipe, sleeps 400 ms and appends "held" while
// holding it, and its exit releases the lock. The parent's append must block until then, so "held"
// comes first.
TEST(HistoryLock, AnAppendWaitsForTheLockHeldByAnotherProcess) {
  Batches b;
  support::create_dirs(b.data.path());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t holder = ::fork();
  if (holder == 0) {
    auto lock = app::take_history_lock(b.paths);
    (void)!::write(ready[1], "x", 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // Written while the lock is held: the other append must come after it.
    std::ofstream(b.paths.history_file, std::ios::app) << "held\n";
    std::_Exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_TRUE(app::history_append(b.app, R"({"id":"1","results":[]})"));
  int status = 0;
  ::waitpid(holder, &status, 0);
  EXPECT_EQ(read_text(b.paths.history_file), "held\n{\"id\":\"1\",\"results\":[]}\n");
}

// The file holds "old" at its start, a sparse NUL hole past kHistoryReadLimit, then records 0 to
// 304. Appending "old" and "304" again writes nothing, since both already appear in the file, even
// though "old" lies beyond the read bound. The read returns the newest 300 lines, records 5 to
// 304.
TEST(HistoryOfAnySize, ShowsItsNewestRecordsAndWritesNoRecordTwice) {
  Batches b;
  support::create_dirs(b.data.path());
  // Past every read bound: a hole of NUL bytes costs no disk.
  write_text(b.paths.history_file, R"({"id":"old","results":[]})" "\n");
  ASSERT_EQ(::truncate(b.paths.history_file.c_str(), static_cast<off_t>(app::kHistoryReadLimit + (std::size_t{1} << 20))), 0);
  {
    std::ofstream out(b.paths.history_file, std::ios::app);
    out << "\n";
    for (int i = 0; i < 305; ++i) out << fmt::format(R"({{"id":"{}","results":[]}})", i) << "\n";
  }
  ASSERT_TRUE(app::history_append(b.app, R"({"id":"old","results":[1]})"));
  ASSERT_TRUE(app::history_append(b.app, R"({"id":"304","results":[1]})"));
  auto text = app::history_read(b.app);
  ASSERT_TRUE(text) << text.error();
  EXPECT_TRUE(text->starts_with(R"({"id":"5","results":[]})" "\n")) << text->substr(0, 80);
  EXPECT_TRUE(text->ends_with(R"({"id":"304","results":[]})" "\n"));
  EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 300);
}
