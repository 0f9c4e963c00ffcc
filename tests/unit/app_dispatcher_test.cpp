/*
 * Tests app::dispatch_command, which looks up a shell::Invoke by command name, hands it to that
 * command's handler and answers through the invoke's responder. Call builds an invoke whose
 * responder records every answer and the thread it came on. The record is a State shared through a
 * shared_ptr, so copies of a Call all see the same answers. Dispatch gives each test a fresh
 * CliFixture app with an ActiveLogin registered. The tests cover which names are handled, the
 * exact wording of argument errors, compact JSON answers, commands answered on the calling thread,
 * commands run elsewhere in the order sent, and how run_blocking_task turns an escaping exception
 * into one failed answer.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatcher.h"
#include "app/login.h"
#include "cli_fixture.h"
#include "hotpatch/commands.h"
#include "runtime/manifest.h"
#include "runtime/status.h"
#include "support/fs.h"

namespace {

using support::json;
using testing_support::CliFixture;
using testing_support::read_text;
using testing_support::write_text;

// One recorded answer: resolved or rejected, its JSON text, and the delivering thread. Expected
// replies built in the tests leave the thread default-constructed, and expect_reply never compares
// it.
struct Reply {
  bool ok = false;
  std::string json;  // the answer's JSON text
  std::thread::id thread;
};

// One call and the answers its responder received.
class Call {
 public:
  // Builds an invoke from the main window. state_ is set by its default member initializer before
  // this body runs, so the lambda can capture it.
  Call(std::string name, shell::Payload payload) {
    invoke.command = std::move(name);
    invoke.payload = std::move(payload);
    invoke.window_label = "main";
    invoke.page_url = "app://localhost/index.html";
    // The responder holds its own shared_ptr to State. run takes a Call by value, and both copies
    // then share one reply list. notify_all wakes any wait() on it.
    invoke.responder = shell::Responder([s = state_](bool ok, std::string text) {
      std::lock_guard<std::mutex> l(s->mu);
      s->replies.push_back({ok, std::move(text), std::this_thread::get_id()});
      s->cv.notify_all();
    });
  }
  // Parses the payload text with json::parse, so malformed text throws here, before anything is
  // dispatched.
  Call(std::string name, const char* payload_json) : Call(std::move(name), json::parse(payload_json)) {}

  shell::Invoke invoke;

  // Returns a copy taken under the lock, so a caller can inspect the answers while a worker thread
  // may still append.
  std::vector<Reply> replies() const {
    std::lock_guard<std::mutex> l(state_->mu);
    return state_->replies;
  }
  // The answer, once it came; a failed reply after a minute guards against a hang.
  Reply wait() const {
    std::unique_lock<std::mutex> l(state_->mu);
    // The predicate covers answers that came before the wait began and spurious wakeups. Only the
    // first answer is returned; any later ones show up only through replies().
    if (!state_->cv.wait_for(l, std::chrono::minutes(1), [&] { return !state_->replies.empty(); }))
      return {false, "no answer", {}};
    return state_->replies.front();
  }

 private:
  // Holds a mutex, so it cannot be copied and is shared by pointer instead.
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Reply> replies;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Registering the login record is a precondition for the login commands: the death test at the end
// shows dispatch aborts without it. manage returning false fails the test.
struct Dispatch : CliFixture {
  std::shared_ptr<app::ActiveLogin> login = std::make_shared<app::ActiveLogin>();
  Dispatch() { EXPECT_TRUE(app.states().manage(login)); }

  // The result only says whether the name was handled; an asynchronous command answers later, from
  // another thread.
  bool dispatch(Call& c) { return app::dispatch_command(app, c.invoke); }
  // Dispatches and waits for the answer.
  Reply run(Call c) {
    // The command name is streamed so a failing check shows which command was not handled.
    EXPECT_TRUE(dispatch(c)) << c.invoke.command;
    return c.wait();
  }
  // Payload defaults to an empty object, which suits the commands that take no keys.
  Reply run(const char* name, const char* payload_json = "{}") { return run(Call(name, payload_json)); }
};

// JSON-encodes a string, e.g. abc becomes "abc" with its quotes, the form a rejection message
// takes in a reply.
std::string quoted(const std::string& s) { return json(s).dump(); }

// The expected failed reply: ok false, the message as a JSON string, and no thread.
Reply rejected(const std::string& message) { return {false, quoted(message), {}}; }

// Compares ok and text only. The text is printed alongside so a wrong ok shows the actual answer.
void expect_reply(const Reply& got, const Reply& want, const std::string& what) {
  EXPECT_EQ(got.ok, want.ok) << what << ": " << got.json;
  EXPECT_EQ(got.json, want.json) << what;
}

// Exact argument-error wording, e.g. key line, command history_append and reason r give "invalid
// args `line` for command `history_append`: r".
std::string invalid(const std::string& key, const std::string& command, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}
// Wording when a required key is absent, including when the payload is not an object at all.
std::string missing(const std::string& key, const std::string& command) {
  return invalid(key, command, "command " + command + " missing required key " + key);
}
// Wording when the payload arrives as bytes rather than JSON.
std::string bytes(const std::string& key, const std::string& command) {
  return invalid(key, command, "command " + command + " expected a value for key " + key + " but the IPC call used a bytes payload");
}

// The 26 command names dispatch_command handles; the first test asserts the count, so a new
// command must be added here as well.
const char* const kAllCommands[] = {
    "write_temp_text", "login_start",    "login_poll",      "login_stop",        "get_browser_foreground",
    "set_browser_foreground", "opencli_run", "install_skill", "history_read",   "history_append",
    "history_clear",   "runtime_status", "provision_runtime", "enter_hot_ui",    "hotpatch_status",
    "apply_hotpatch",  "clear_hotpatch", "import_webstate", "export_webstate", "batch_begin",
    "batch_orphans",   "batch_drop",     "compose_read",    "compose_write",   "batch_site_failed",
    "data_folders",
};

// Whether a command rejects the empty object or runs its body, exactly one answer must arrive.
// wait() lets asynchronous commands finish before the answers are counted.
TEST(Dispatcher, EveryCommandOfTheTableIsHandledAndAnsweredOnce) {
  ASSERT_EQ(std::size(kAllCommands), 26u);
  for (const char* name : kAllCommands) {
    Dispatch d;
    // An empty object: commands with keys reject it, the others run their body.
    Call c(name, "{}");
    ASSERT_TRUE(d.dispatch(c)) << name;
    c.wait();
    EXPECT_EQ(c.replies().size(), 1u) << name;
  }
}

// Matching is exact: no case folding, no trimming, no prefixes. An unhandled name returns false
// and leaves the responder unanswered.
TEST(Dispatcher, NamesOutsideTheTableAreNotHandledNorAnswered) {
  for (const char* name : {"login_Poll", "LOGIN_POLL", "login_poll ", " login_poll", "login_pol", "login_polls", "",
                           "history", "opencli_run\n", "plugin:opener|open_url"}) {
    Dispatch d;
    Call c(name, "{}");
    EXPECT_FALSE(d.dispatch(c)) << '"' << name << '"';
    EXPECT_TRUE(c.replies().empty()) << name;
    EXPECT_FALSE(c.invoke.responder.answered()) << name;
  }
}

// Each case gives a payload and the exact rejection text. Keys are matched case-sensitively, so
// Line does not count as line. A string or array payload reads as a missing key, and a bytes
// payload has its own message.
TEST(Dispatcher, InvalidArguments) {
  // The manifest messages are taken from the same parser functions the commands use, so these
  // cases follow the parsers' wording.
  const json text_manifest = "x";
  const json null_manifest = nullptr;
  struct Case {
    const char* command;
    shell::Payload payload;
    std::string message;
  } cases[] = {
      {"history_append", json::object(), missing("line", "history_append")},
      {"history_append", shell::BytesPayload{"line"}, bytes("line", "history_append")},
      {"history_append", json::array({"a"}), missing("line", "history_append")},
      {"history_append", json("line"), missing("line", "history_append")},
      {"history_append", json{{"Line", "a"}}, missing("line", "history_append")},
      {"history_append", json{{"line", 5}}, invalid("line", "history_append", "invalid type: integer `5`, expected a string")},
      {"history_append", json{{"line", nullptr}}, invalid("line", "history_append", "invalid type: null, expected a string")},
      {"compose_write", json::object(), missing("value", "compose_write")},
      {"compose_write", json{{"value", "{}"}}, invalid("value", "compose_write", "invalid type: string \"{}\", expected a map")},
      {"compose_write", json{{"value", json::array()}}, invalid("value", "compose_write", "invalid type: a sequence, expected a map")},
      {"compose_write", shell::BytesPayload{"{}"}, bytes("value", "compose_write")},
      {"write_temp_text", json{{"content", true}}, invalid("content", "write_temp_text", "invalid type: boolean `true`, expected a string")},
      {"export_webstate", json::object(), missing("data", "export_webstate")},
      {"set_browser_foreground", json{{"foreground", "true"}},
       invalid("foreground", "set_browser_foreground", "invalid type: string \"true\", expected a boolean")},
      {"set_browser_foreground", json{{"foreground", 1}}, invalid("foreground", "set_browser_foreground", "invalid type: integer `1`, expected a boolean")},
      {"set_browser_foreground", json::object(), missing("foreground", "set_browser_foreground")},
      {"login_start", json{{"args", "status"}}, invalid("args", "login_start", "invalid type: string \"status\", expected a sequence")},
      {"login_start", json{{"args", json::object()}}, invalid("args", "login_start", "invalid type: a map, expected a sequence")},
      {"login_start", shell::BytesPayload{""}, bytes("args", "login_start")},
      {"opencli_run", json{{"args", "status"}}, invalid("args", "opencli_run", "invalid type: string \"status\", expected a sequence")},
      {"opencli_run", json{{"args", json::array({"a", 1})}}, invalid("args", "opencli_run", "invalid type: integer `1`, expected a string")},
      {"opencli_run", json{{"args", json::array({json::array()})}}, invalid("args", "opencli_run", "invalid type: a sequence, expected a string")},
      {"opencli_run", json::object(), missing("args", "opencli_run")},
      {"opencli_run", shell::BytesPayload{"x"}, bytes("args", "opencli_run")},
      {"opencli_run", json{{"args", json::array()}, {"batch", "x"}}, invalid("batch", "opencli_run", "invalid type: string \"x\", expected a map")},
      {"opencli_run", json{{"args", json::array()}, {"batch", {{"id", "../x"}, {"site", "a"}}}}, invalid("batch", "opencli_run", "发布批次编号不合规: ../x")},
      {"opencli_run", json{{"args", json::array()}, {"batch", {{"id", "1"}}}}, invalid("batch", "opencli_run", "missing site")},
      {"history_append", json{{"line", "a"}, {"batch", 5}}, invalid("batch", "history_append", "invalid type: integer `5`, expected a string")},
      {"batch_begin", json::object(), missing("batch", "batch_begin")},
      {"batch_begin", json{{"batch", "x"}}, invalid("batch", "batch_begin", "invalid type: string \"x\", expected a map")},
      {"batch_drop", json::object(), missing("id", "batch_drop")},
      {"runtime_status", shell::BytesPayload{""}, bytes("manifest", "runtime_status")},
      {"runtime_status", json{{"manifest", "x"}},
       invalid("manifest", "runtime_status", runtime::runtime_manifest_from_json(text_manifest).error())},
      {"provision_runtime", json::object(), missing("manifest", "provision_runtime")},
      {"provision_runtime", json{{"manifest", nullptr}},
       invalid("manifest", "provision_runtime", runtime::runtime_manifest_from_json(null_manifest).error())},
      {"apply_hotpatch", json::object(), missing("manifest", "apply_hotpatch")},
      {"apply_hotpatch", json{{"manifest", "x"}},
       invalid("manifest", "apply_hotpatch", hotpatch::hotpatch_manifest_from_json(text_manifest).error())},
  };
  for (const auto& c : cases) {
    Dispatch d;
    // If any process ran this CLI, it would create the entry path plus ".ran", which the checks
    // below look for.
    d.install_cli("import sys\nopen(sys.argv[0] + '.ran', 'w')");
    auto got = d.run(Call(c.command, c.payload));
    expect_reply(got, rejected(c.message), c.command);
    // Nothing was written and no process started.
    EXPECT_FALSE(support::exists(d.paths.history_file)) << c.command;
    EXPECT_FALSE(support::exists(d.paths.compose_file)) << c.command;
    EXPECT_FALSE(support::exists(d.paths.settings_file)) << c.command;
    EXPECT_FALSE(support::exists(d.paths.cli_entry.string() + ".ran")) << c.command;
    // A login record without a pid means no login process was started.
    EXPECT_FALSE(d.login->lock().value()->pid) << c.command;
  }
}

// history_read and get_browser_foreground read no keys, so an object, a bytes payload and an array
// all succeed. A fresh fixture answers "" and false.
TEST(Dispatcher, CommandsWithoutKeysAcceptAnyPayload) {
  for (shell::Payload p : {shell::Payload(json::object()), shell::Payload(shell::BytesPayload{"x"}), shell::Payload(json::array())}) {
    Dispatch d;
    expect_reply(d.run(Call("history_read", p)), {true, "\"\"", {}}, "history_read");
    expect_reply(d.run(Call("get_browser_foreground", p)), {true, "false", {}}, "get_browser_foreground");
  }
}

TEST(Dispatcher, ExtraMembersAreIgnored) {
  Dispatch d;
  // Only the exact key line is read, so the file gets "a" and neither "b" nor the extra member.
  expect_reply(d.run("history_append", R"({"line":"a","extra":1,"Line":"b"})"), {true, "null", {}}, "history_append");
  EXPECT_EQ(read_text(d.paths.history_file), "a\n");
  testing_support::TempDir runtime_root;
  // XDG_RUNTIME_DIR points at a temporary folder for this scope; write_temp_text answers with the
  // written file's path as a JSON string.
  testing_support::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime_root.path().string());
  auto written = d.run("write_temp_text", R"({"content":"body","further":{"x":[1]}})");
  ASSERT_TRUE(written.ok) << written.json;
  EXPECT_EQ(read_text(json::parse(written.json).get<std::string>()), "body");
}

// Answers are compact JSON with non-ASCII text kept as UTF-8. The settings file, by contrast, is
// written indented by two spaces.
TEST(Dispatcher, AnswersAreEncodedCompact) {
  Dispatch d;
  expect_reply(d.run("history_read"), {true, "\"\"", {}}, "empty history");
  expect_reply(d.run("history_append", R"({"line":"{\"id\":\"1\",\"title\":\"标题\"}"})"), {true, "null", {}}, "append");
  expect_reply(d.run("history_read"), {true, R"("{\"id\":\"1\",\"title\":\"标题\"}\n")", {}}, "history text");
  expect_reply(d.run("history_clear"), {true, "null", {}}, "clear");
  expect_reply(d.run("get_browser_foreground"), {true, "false", {}}, "no setting");
  expect_reply(d.run("set_browser_foreground", R"({"foreground":true})"), {true, "null", {}}, "set");
  expect_reply(d.run("get_browser_foreground"), {true, "true", {}}, "set to true");
  EXPECT_EQ(read_text(d.paths.settings_file), "{\n  \"browserForeground\": true\n}");
  expect_reply(d.run("login_poll"), {true, R"({"finished":false,"code":0,"stdout":""})", {}}, "login_poll");
  expect_reply(d.run("login_stop"), {true, "null", {}}, "login_stop");
  // The expected status is computed through the same hotpatch functions, so only the dispatch and
  // the encoding are under test here.
  expect_reply(d.run("hotpatch_status"), {true, hotpatch::serialize_hotpatch_status(hotpatch::hotpatch_status(d.app)), {}}, "hotpatch_status");
}

// An absent manifest and a null manifest both reach runtime_status as std::nullopt. The expected
// reply mirrors whatever that direct call gives, success or error.
TEST(Dispatcher, RuntimeStatusWithoutManifestWhenAbsentOrNull) {
  for (const char* payload : {"{}", R"({"manifest":null})"}) {
    Dispatch d;
    auto direct = runtime::runtime_status(d.app, std::nullopt);
    Reply want = direct ? Reply{true, runtime::serialize_runtime_status(*direct), {}} : rejected(direct.error());
    expect_reply(d.run("runtime_status", payload), want, payload);
  }
}

// Errors raised inside command bodies reach the answer word for word. Three sources are tried: a
// poisoned login record, a data folder that does not exist, and an empty data path.
TEST(Dispatcher, BodyMessagesTravelUnchanged) {
  {
    Dispatch d;
    d.login->poison();
    for (const char* name : {"login_poll", "login_stop"}) expect_reply(d.run(name), rejected("login state poisoned"), name);
  }
  {
    testing_support::TempDir parent;
    // The data folder sits under a temporary parent and is never created.
    testing_support::FakeApp missing_folder(parent / "data");
    Call c("history_append", R"({"line":"a"})");
    ASSERT_TRUE(app::dispatch_command(missing_folder, c.invoke));
    expect_reply(c.wait(), rejected("打开发布记录失败: No such file or directory (os error 2)"), "history_append");
  }
  {
    // With an empty data path, every command that needs the data folder rejects with the same
    // message before doing any work.
    testing_support::FakeApp nameless{std::filesystem::path()};
    // Registering a login record lets login_start get past the lookup and fail on the data folder
    // instead.
    ASSERT_TRUE(nameless.states().manage(std::make_shared<app::ActiveLogin>()));
    for (const char* name : {"get_browser_foreground", "history_read", "history_clear", "install_skill"}) {
      Call c(name, "{}");
      ASSERT_TRUE(app::dispatch_command(nameless, c.invoke));
      expect_reply(c.wait(), rejected("no app data dir: no home folder"), name);
    }
    for (auto [name, payload] : {std::pair{"set_browser_foreground", R"({"foreground":false})"},
                                 std::pair{"opencli_run", R"({"args":[]})"}, std::pair{"login_start", R"({"args":[]})"}}) {
      Call c(name, payload);
      ASSERT_TRUE(app::dispatch_command(nameless, c.invoke));
      expect_reply(c.wait(), rejected("no app data dir: no home folder"), name);
    }
  }
}

TEST(Dispatcher, AnAppendOfABatchLetsGoOfItsRecordOnceTheLineIsWritten) {
  Dispatch d;
  // batch_begin writes the batch's record under the batches folder, named by its id.
  const auto record = d.paths.batches_dir / "42.json";
  expect_reply(d.run("batch_begin", R"({"batch":{"id":"42","tasks":[]}})"), {true, "null", {}}, "begin");
  ASSERT_TRUE(support::exists(record));
  // Refused: the record stays for a later read to retry.
  support::create_dirs(d.paths.history_file);
  const char* append = R"({"line":"{\"id\":\"42\",\"results\":[]}","batch":"42"})";
  EXPECT_FALSE(d.run("history_append", append).ok);
  EXPECT_TRUE(support::exists(record));
  std::filesystem::remove(d.paths.history_file);
  expect_reply(d.run("history_append", append), {true, "null", {}}, "append");
  EXPECT_FALSE(support::exists(record));
  // The same batch again, from a second instance or a recovery: one line.
  expect_reply(d.run("history_append", append), {true, "null", {}}, "append again");
  // The repeated append for the same batch added nothing, so the file still holds the line once.
  EXPECT_EQ(read_text(d.paths.history_file), "{\"id\":\"42\",\"results\":[]}\n");
  // No record, pending count or running entry is left once the batch's line is in the history.
  expect_reply(d.run("batch_orphans"), {true, R"({"pending":0,"records":[],"running":[]})", {}}, "nothing left");
}

// A run tagged with a batch and site has its answer stored in the record under sites, then the
// site name, then run.
TEST(Dispatcher, ATaggedRunKeepsItsAnswerWithTheBatch) {
  Dispatch d;
  d.install_cli("print('[]')");
  d.run("batch_begin", R"({"batch":{"id":"42","tasks":[]}})");
  expect_reply(d.run("opencli_run", R"({"args":[],"batch":{"id":"42","site":"douyin"}})"),
               {true, R"({"stdout":"[]\n","stderr":"","code":0})", {}}, "run");
  auto stored = json::parse(read_text(d.paths.batches_dir / "42.json"));
  EXPECT_EQ(stored["sites"]["douyin"]["run"], json({{"stdout", "[]\n"}, {"stderr", ""}, {"code", 0}}));
  // A page committed since: its calls come from a later document, which never goes on with it.
  Call later("opencli_run", R"({"args":[],"batch":{"id":"42","site":"weibo"}})");
  // Document 1 differs from the value the earlier calls were built with. A tagged run from it is
  // refused with the message below and leaves no trace in the record.
  later.invoke.document = 1;
  expect_reply(d.run(later), rejected("这一批的页面已经关闭或重新载入，这个平台没有发送"), "a later page");
  Call orphans("batch_orphans", "{}");
  // batch_orphans asked from the later document still lists the record, and the refused site is
  // absent from it.
  orphans.invoke.document = 1;
  auto got = json::parse(d.run(orphans).json);
  ASSERT_EQ(got["records"].size(), 1u);
  EXPECT_FALSE(got["records"][0]["sites"].contains("weibo"));
}

// No CLI is installed in this fixture, so the run is refused before any process starts.
TEST(Dispatcher, OpencliRunBeforeProvisioning) {
  Dispatch d;
  expect_reply(d.run("opencli_run", R"({"args":["auth","status","-f","json"]})"),
               rejected("cvcli 尚未就绪，请先完成运行环境准备"), "opencli_run");
}

// Arguments reach the CLI unchanged, including an empty one and embedded quotes. The stderr byte
// 0xff is not UTF-8 and comes back as a replacement character. Exit code 2 is reported in code
// while the answer itself stays ok.
TEST(Dispatcher, OpencliRunAnswersTheRunOutput) {
  Dispatch d;
  d.install_cli("import json, sys\nsys.stdout.write(json.dumps(sys.argv[1:]))\nsys.stderr.buffer.write(b'\\xff')\nsys.exit(2)");
  expect_reply(d.run("opencli_run", R"({"args":["a b","","\"q\""]})"),
               {true, R"({"stdout":"[\"a b\", \"\", \"\\\"q\\\"\"]","stderr":"�","code":2})", {}}, "opencli_run");
}

// These commands answer before dispatch returns, so replies() is read without waiting, and the
// answer came on this thread.
TEST(Dispatcher, SynchronousCommandsAnswerOnTheCallingThreadBeforeReturning) {
  Dispatch d;
  for (const char* name : {"login_poll", "get_browser_foreground", "hotpatch_status"}) {
    Call c(name, "{}");
    ASSERT_TRUE(d.dispatch(c));
    auto replies = c.replies();
    ASSERT_EQ(replies.size(), 1u) << name;
    EXPECT_EQ(replies[0].thread, std::this_thread::get_id()) << name;
  }
}

// Three rounds of 20 appends, each followed by a read, with a clear after round 1. So the reads
// expect the r0 lines, then the r0 and r1 lines, then only the r2 lines: 64 calls in all.
TEST(Dispatcher, HistoryCommandsRunOffTheCallingThreadInTheOrderSent) {
  Dispatch d;
  // Sent without waiting in between: each read must see exactly the appends sent before it.
  std::vector<Call> calls;
  std::vector<std::string> want;
  std::string text;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 20; ++i) {
      std::string line = "r" + std::to_string(round) + "-" + std::to_string(i);
      calls.emplace_back("history_append", json{{"line", line}});
      want.push_back("null");
      text += line + "\n";
    }
    calls.emplace_back("history_read", "{}");
    want.push_back(json(text).dump());
    if (round == 1) {
      calls.emplace_back("history_clear", "{}");
      want.push_back("null");
      text.clear();
    }
  }
  // All calls are queued before any answer is awaited, so a wrong order would show up as a read
  // with too many or too few lines.
  for (auto& c : calls) ASSERT_TRUE(d.dispatch(c));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    auto reply = calls[i].wait();
    expect_reply(reply, {true, want[i], {}}, calls[i].invoke.command + " #" + std::to_string(i));
    EXPECT_NE(reply.thread, std::this_thread::get_id()) << i;
  }
}

// Each read sees the preceding write. The read answer adds heldElsewhere and missing, and its keys
// come out sorted (files before title).
TEST(Dispatcher, ComposeCommandsRunOffTheCallingThreadInTheOrderSent) {
  Dispatch d;
  // A debounced write, a new post and a restore sent back to back must not overtake each other.
  std::vector<Call> calls;
  calls.emplace_back("compose_write", json{{"value", {{"title", "一"}}}});
  calls.emplace_back("compose_read", "{}");
  calls.emplace_back("compose_write", json{{"value", {{"title", "二"}, {"files", json::array()}}}});
  calls.emplace_back("compose_read", "{}");
  calls.emplace_back("compose_write", json{{"value", nullptr}});
  calls.emplace_back("compose_read", "{}");
  const char* want[] = {"null", R"({"heldElsewhere":false,"missing":[],"value":{"title":"一"}})", "null",
                        R"({"heldElsewhere":false,"missing":[],"value":{"files":[],"title":"二"}})", "null", "null"};
  for (auto& c : calls) ASSERT_TRUE(d.dispatch(c));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    auto reply = calls[i].wait();
    expect_reply(reply, {true, want[i], {}}, calls[i].invoke.command + " #" + std::to_string(i));
    EXPECT_NE(reply.thread, std::this_thread::get_id()) << i;
  }
  // Writing a null value leaves no compose file, and the read after it answers null.
  EXPECT_FALSE(support::exists(d.paths.compose_file));
}

TEST(Dispatcher, InstallSkillDoesNotHoldTheCallingThread) {
  Dispatch d;
  const auto go = (d.data / "go").string();
  // The launcher blocks until the go file exists, then prints " done "; the answer "done" shows
  // the output is trimmed.
  d.install_launcher("import os, time\nwhile not os.path.exists(" + quoted(go) + "): time.sleep(0.01)\nprint(' done ')");
  Call install("install_skill", "{}");
  ASSERT_TRUE(d.dispatch(install));
  // No answer yet, and login_poll still answers at once, so the install is not holding the
  // dispatching thread.
  EXPECT_TRUE(install.replies().empty());
  Call poll("login_poll", "{}");
  ASSERT_TRUE(d.dispatch(poll));
  EXPECT_EQ(poll.replies().size(), 1u);
  write_text(go, "");
  auto reply = install.wait();
  expect_reply(reply, {true, "\"done\"", {}}, "install_skill");
  EXPECT_NE(reply.thread, std::this_thread::get_id());
}

TEST(Dispatcher, OpencliRunReturnsAtOnceAndRunsBesideSynchronousCommands) {
  Dispatch d;
  const auto go = (d.data / "go").string();
  // The go path is passed as the CLI's first argument, so the test decides when the run may end.
  d.install_cli("import os, sys, time\nwhile not os.path.exists(sys.argv[1]): time.sleep(0.01)\nprint('ran')");
  Call run("opencli_run", json{{"args", json::array({go})}});
  ASSERT_TRUE(d.dispatch(run));
  // The CLI cannot end before the go file exists, so the run is still pending here.
  EXPECT_TRUE(run.replies().empty());
  Call poll("login_poll", "{}");
  ASSERT_TRUE(d.dispatch(poll));
  EXPECT_EQ(poll.replies().size(), 1u);
  write_text(go, "");
  auto reply = run.wait();
  expect_reply(reply, {true, R"({"stdout":"ran\n","stderr":"","code":0})", {}}, "opencli_run");
  EXPECT_NE(reply.thread, std::this_thread::get_id());
}

// These three check their arguments inside the task, so even the missing-key rejection comes from
// another thread.
TEST(Dispatcher, AsynchronousArgumentFailuresAreAnsweredFromTheTask) {
  Dispatch d;
  for (const char* name : {"opencli_run", "provision_runtime", "apply_hotpatch"}) {
    Call c(name, "{}");
    ASSERT_TRUE(d.dispatch(c));
    auto reply = c.wait();
    EXPECT_FALSE(reply.ok) << name;
    EXPECT_NE(reply.thread, std::this_thread::get_id()) << name;
  }
}

TEST(Dispatcher, LoginCommandsUseTheRegisteredRecord) {
  Dispatch d;
  // The CLI prints one JSON line and exits 0; login_poll later answers with it as stdout.
  d.install_cli("import sys\nsys.stdout.write('[{\"user_name\":\"x\"}]')");
  expect_reply(d.run("login_start", R"({"args":["weibo","login","--window","foreground"]})"), {true, "null", {}}, "login_start");
  // Polls the record directly until the process has finished, so the dispatched login_poll below
  // sees the final state.
  ASSERT_TRUE(testing_support::wait_until([&] { return app::login_poll(*d.login).value().finished; }));
  expect_reply(d.run("login_poll"), {true, R"({"finished":true,"code":0,"stdout":"[{\"user_name\":\"x\"}]"})", {}}, "login_poll");
  expect_reply(d.run("login_stop"), {true, "null", {}}, "login_stop");
  // After this one start and stop, the record's generation reads 2.
  EXPECT_EQ(d.login->lock().value()->generation, 2u);
}

TEST(DispatcherDeathTest, LoginCommandsWithoutARegisteredRecordAreAFaultOfTheProgram) {
  // Other tests start threads, and the threadsafe style re-runs the test binary for the death
  // check instead of forking the threaded process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing_support::TempDir data;
  testing_support::FakeApp bare(data.path());
  Call c("login_poll", "{}");
  EXPECT_DEATH(app::dispatch_command(bare, c.invoke), "ActiveLogin is not registered");
}

// A task that throws before answering produces the rejection "<task> task failed: <what>", or
// "unknown exception" when the thrown value is not a std::exception. An exception after the task
// has answered leaves that answer alone and adds none.
TEST(BlockingTask, AnEscapingExceptionIsTheTaskFailedAnswer) {
  struct Case {
    const char* task;
    std::function<void()> (*work)(shell::Responder);
    Reply want;
  } cases[] = {
      {"cvcli", [](shell::Responder) -> std::function<void()> { return [] { throw std::runtime_error("boom"); }; },
       rejected("cvcli task failed: boom")},
      {"provision", [](shell::Responder) -> std::function<void()> { return [] { throw 42; }; },
       rejected("provision task failed: unknown exception")},
      {"hotpatch", [](shell::Responder r) -> std::function<void()> { return [r] { r.resolve(json(true)); }; }, {true, "true", {}}},
      {"hotpatch",
       [](shell::Responder r) -> std::function<void()> {
         return [r] {
           r.resolve(json(false));
           throw std::logic_error("after the answer");
         };
       },
       {true, "false", {}}},
  };
  for (const auto& c : cases) {
    Call call("apply_hotpatch", "{}");
    // work receives the responder and returns the closure that run_blocking_task executes; the
    // call reports exactly one answer either way.
    app::run_blocking_task(call.invoke.responder, c.task, c.work(call.invoke.responder));
    expect_reply(call.wait(), c.want, c.task);
    EXPECT_EQ(call.replies().size(), 1u);
  }
}

}  // namespace
