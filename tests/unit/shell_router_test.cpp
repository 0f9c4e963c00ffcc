/*
 * Tests that CallRouter answers each page call exactly once. Plugin commands run only when the
 * permission authority grants them to the calling window label and page address. The program's own
 * commands go to the dispatcher, and throwing bodies and calls made after refuse_calls are turned
 * into rejections. Fixture wires the real authority to a router, records which plugin keys ran in
 * `ran` and which commands the dispatcher took in `dispatched`, and route() builds one PageCall,
 * routes it and checks the answer count. Parameterised tables cover routing outcomes and emit_to
 * targets, and single tests cover events, a missing authority, exceptions and shutdown.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "config/permissions.h"
#include "fake_app.h"
#include "page_call.h"
#include "shell/router.h"

namespace {

using shell::json;
using testing_support::error_text;
using testing_support::FakeApp;
using testing_support::PageCall;

// Page origins used by the tables: app and hot pages pass, the dev server passes only when
// dev_build is true, and the https page is refused.
constexpr const char* kApp = "app://localhost/index.html";
constexpr const char* kHot = "hot://localhost/index.html";
constexpr const char* kDev = "http://127.0.0.1:1420/";
constexpr const char* kRemote = "https://example.com/index.html";

// A router with the real permission authority, recording plugin commands and a recording
// dispatcher that knows the program's own commands.
struct Fixture {
  // `router` is built after `app`, `ran` and `dispatched` because members are initialised in
  // declaration order, so the dispatcher lambda and the router's reference see constructed
  // objects.
  explicit Fixture(bool dev_build = false)
      : router(app, config::permission_authority(), dispatcher(), dev_build) {
    // set_title and open_path get handlers here yet are refused by the table, showing a handler
    // alone grants nothing; plugin:dialog|save gets none, so a granted call to it answers "not
    // found".
    for (const char* key : {"plugin:window|close", "plugin:window|minimize", "plugin:window|start_dragging",
                            "plugin:window|toggle_maximize", "plugin:window|is_maximized", "plugin:window|set_title",
                            "plugin:opener|open_path", "plugin:opener|open_url"})
      router.add_plugin_command(key, [this, key](shell::Invoke& call) {
        // `key` points at a string literal from the braced list, so it stays valid after the
        // constructor returns.
        ran.push_back(key);
        call.responder.resolve(json("ran"));
      });
    // Calls into this plugin are answered "<command> is not available in this shell" instead of
    // running.
    router.add_unsupported_plugin("menu");
  }

  // Returning false tells the router the command is not the program's own, which it answers as
  // "Command <name> not found"; only history_read and login_poll are taken.
  shell::CommandHandler dispatcher() {
    return [this](shell::AppHandle&, shell::Invoke call) {
      if (call.command != "history_read" && call.command != "login_poll") return false;
      dispatched.push_back(call.command);
      call.responder.resolve(json("dispatched"));
      return true;
    };
  }

  // Arguments are always an empty object; the answer count is checked before wait() so a second
  // answer would fail the test.
  testing_support::Answer route(const std::string& command, const std::string& label, const std::string& url) {
    PageCall call(command, json::object(), label, url);
    router.route(call.invoke());
    EXPECT_EQ(call.answers(), 1u) << command;
    return call.wait();
  }

  FakeApp app{""};
  std::vector<std::string> ran, dispatched;
  shell::CallRouter router;
};

// One routing scenario: command, calling window label, page URL, expected outcome, and whether the
// router is built for a dev build.
struct RouteCase {
  const char* name;
  const char* command;
  const char* label;
  const char* url;
  // "ran": the plugin command ran; "dispatched": the program's dispatcher got it; else the error.
  const char* outcome;
  bool dev_build = false;
};

// Unknown plugin commands are refused by the ACL rather than reported missing, while unknown own
// commands are "not found", so the ACL check for plugin keys comes first; a look-alike host and an
// empty URL count as remote.
const RouteCase kRoutes[] = {
    {"close_from_main", "plugin:window|close", "main", kApp, "ran"},
    {"minimize_from_main", "plugin:window|minimize", "main", kApp, "ran"},
    {"start_dragging_from_main", "plugin:window|start_dragging", "main", kApp, "ran"},
    {"toggle_maximize_from_main", "plugin:window|toggle_maximize", "main", kApp, "ran"},
    {"toggle_maximize_from_hot_page", "plugin:window|toggle_maximize", "main", kHot, "ran"},
    {"set_title_refused", "plugin:window|set_title", "main", kApp, "Command plugin:window|set_title not allowed by ACL"},
    {"open_path_refused", "plugin:opener|open_path", "main", kApp, "Command plugin:opener|open_path not allowed by ACL"},
    {"open_url_from_main", "plugin:opener|open_url", "main", kApp, "ran"},
    {"granted_command_from_other_window", "plugin:window|close", "settings", kApp,
     "Command plugin:window|close not allowed by ACL"},
    {"granted_command_from_remote_page", "plugin:opener|open_url", "main", kRemote,
     "Command plugin:opener|open_url not allowed by ACL"},
    {"look_alike_app_host_is_remote", "plugin:window|close", "main", "app://localhost.example.com/",
     "Command plugin:window|close not allowed by ACL"},
    {"dev_server_outside_a_dev_build", "plugin:window|close", "main", kDev, "Command plugin:window|close not allowed by ACL"},
    {"dev_server_in_a_dev_build", "plugin:window|close", "main", kDev, "ran", true},
    {"own_command_from_app", "history_read", "main", kApp, "dispatched"},
    {"own_command_from_hot", "history_read", "main", kHot, "dispatched"},
    {"own_command_from_any_window", "login_poll", "settings", kApp, "dispatched"},
    {"own_command_from_dev_server", "history_read", "main", kDev, "dispatched", true},
    {"own_command_from_remote_page", "history_read", "main", kRemote, "Command history_read not allowed by ACL"},
    {"own_command_from_page_without_address", "history_read", "main", "", "Command history_read not allowed by ACL"},
    {"unknown_own_command", "no_such_command", "main", kApp, "Command no_such_command not found"},
    {"unknown_plugin_command", "plugin:nothing|here", "main", kApp, "Command plugin:nothing|here not allowed by ACL"},
    {"granted_without_handler", "plugin:dialog|save", "main", kApp, "Command plugin:dialog|save not found"},
    {"granted_but_not_carried_out", "plugin:menu|new", "main", kApp, "plugin:menu|new is not available in this shell"},
};

class RouteTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RouteTest, Outcome) {
  const RouteCase& c = GetParam();
  Fixture f(c.dev_build);
  auto answer = f.route(c.command, c.label, c.url);
  const std::string outcome = c.outcome;
  // Each branch also checks the other recorder is empty, so a call must reach exactly one of
  // plugin handler or dispatcher, and a refusal reaches neither.
  if (outcome == "ran") {
    EXPECT_TRUE(answer.ok) << answer.json_text;
    EXPECT_EQ(f.ran, std::vector<std::string>{c.command});
    EXPECT_TRUE(f.dispatched.empty());
  } else if (outcome == "dispatched") {
    EXPECT_TRUE(answer.ok) << answer.json_text;
    EXPECT_EQ(f.dispatched, std::vector<std::string>{c.command});
    EXPECT_TRUE(f.ran.empty());
  } else {
    EXPECT_EQ(error_text(answer), outcome);
    EXPECT_TRUE(f.ran.empty());
    EXPECT_TRUE(f.dispatched.empty());
  }
}

// Test names come from the case `name`, which is why names use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Calls, RouteTest, ::testing::ValuesIn(kRoutes), [](const auto& p) { return std::string(p.param.name); });

// is_maximized appears in two authority entries; the call must still run its handler once and
// answer once.
TEST(Route, ACommandWithTwoEntriesRunsOnceAndAnswersOnce) {
  Fixture f;
  EXPECT_EQ(f.router.authority()->entries_for("plugin:window|is_maximized"), 2u);
  // Default label and URL give a call from the main window on a page the authority accepts.
  PageCall call("plugin:window|is_maximized", json::object());
  f.router.route(call.invoke());
  EXPECT_EQ(f.ran, std::vector<std::string>{"plugin:window|is_maximized"});
  EXPECT_EQ(call.answers(), 1u);
  EXPECT_TRUE(call.wait().ok);
}

TEST(Route, EventCommandsListenUnlistenAndEmit) {
  Fixture f;
  // Listen registers handler 7 for the calling window and answers with the new subscription id as
  // JSON.
  PageCall listen("plugin:event|listen", json{{"event", "runtime-progress"}, {"target", {{"kind", "Any"}}}, {"handler", 7u}});
  f.router.route(listen.invoke());
  auto id = listen.wait();
  ASSERT_TRUE(id.ok) << id.json_text;
  auto subs = f.router.events().listeners_of("runtime-progress");
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(subs[0].handler, 7u);
  EXPECT_EQ(subs[0].window_label, "main");
  // The answer text equals the decimal id, e.g. id 3 gives json_text "3".
  EXPECT_EQ(std::to_string(subs[0].id), id.json_text);

  // A plain emit goes to FakeApp's broadcast list as an (event, payload) pair.
  PageCall emit("plugin:event|emit", json{{"event", "x"}, {"payload", {{"a", 1}}}});
  f.router.route(emit.invoke());
  ASSERT_TRUE(emit.wait().ok);
  ASSERT_EQ(f.app.events().size(), 1u);
  EXPECT_EQ(f.app.events()[0].first, "x");
  EXPECT_EQ(f.app.events()[0].second, (json{{"a", 1}}));

  // Unlisten takes the id from listen under the key "eventId"; afterwards no listener remains.
  PageCall unlisten("plugin:event|unlisten", json{{"event", "runtime-progress"}, {"eventId", subs[0].id}});
  f.router.route(unlisten.invoke());
  ASSERT_TRUE(unlisten.wait().ok);
  EXPECT_TRUE(f.router.events().listeners_of("runtime-progress").empty());
}

struct EmitToCase {
  const char* name;
  json target;
  // An expected value with a space is an error message; a single word is a label.
  const char* delivered_to;  // window label, "*" for every window, or the error
};

class EmitToTest : public ::testing::TestWithParam<EmitToCase> {};

TEST_P(EmitToTest, Target) {
  const EmitToCase& c = GetParam();
  Fixture f;
  std::vector<std::string> targeted;
  // The targeted emitter receives only emits to one label; "Any" goes to the app's broadcast list
  // instead.
  f.router.set_targeted_emitter([&](const std::string& event, const json& payload, const std::string& label) {
    EXPECT_EQ(event, "done");
    EXPECT_EQ(payload, json(5));
    targeted.push_back(label);
  });
  PageCall call("plugin:event|emit_to", json{{"target", c.target}, {"event", "done"}, {"payload", 5}});
  f.router.route(call.invoke());
  auto answer = call.wait();
  const std::string want = c.delivered_to;
  if (want == "*") {
    EXPECT_TRUE(answer.ok);
    EXPECT_TRUE(targeted.empty());
    ASSERT_EQ(f.app.events().size(), 1u);
    EXPECT_EQ(f.app.events()[0].first, "done");
  } else if (want.find(' ') == std::string::npos) {
    EXPECT_TRUE(answer.ok) << answer.json_text;
    EXPECT_EQ(targeted, std::vector<std::string>{want});
    EXPECT_TRUE(f.app.events().empty());
  } else {
    EXPECT_EQ(error_text(answer), want);
    EXPECT_TRUE(targeted.empty());
    EXPECT_TRUE(f.app.events().empty());
  }
}

// A bare string target is a label; an object needs a known kind and, for Window, a label; anything
// else is rejected with the argument name and command.
const EmitToCase kEmitTo[] = {
    {"any", json{{"kind", "Any"}}, "*"},
    {"window", json{{"kind", "Window"}, {"label", "main"}}, "main"},
    {"webview_window", json{{"kind", "WebviewWindow"}, {"label", "other"}}, "other"},
    {"bare_label", json("main"), "main"},
    {"label_missing", json{{"kind", "Window"}},
     "invalid args `target` for command `emit_to`: target kind Window needs a `label`"},
    {"unknown_kind", json{{"kind", "Planet"}, {"label", "x"}},
     "invalid args `target` for command `emit_to`: unknown target kind Planet"},
    {"not_a_target", json(3), "invalid args `target` for command `emit_to`: expected a window label or an object with `kind`"},
};

INSTANTIATE_TEST_SUITE_P(Targets, EmitToTest, ::testing::ValuesIn(kEmitTo), [](const auto& p) { return std::string(p.param.name); });

// With a null authority and null dispatcher, the default local page may call the plugin command
// but the remote page is refused with the usual ACL text.
TEST(Route, WithoutAuthorityOnlyLocalPagesPass) {
  FakeApp app{""};
  shell::CallRouter router(app, nullptr, nullptr, false);
  router.add_plugin_command("plugin:window|close", [](shell::Invoke& call) { call.responder.resolve(json(nullptr)); });
  PageCall local("plugin:window|close", json::object());
  router.route(local.invoke());
  EXPECT_TRUE(local.wait().ok);
  PageCall remote("plugin:window|close", json::object(), "main", kRemote);
  router.route(remote.invoke());
  EXPECT_EQ(error_text(remote.wait()), "Command plugin:window|close not allowed by ACL");
}

// A body that throws on the main thread still answers its call, once, naming the command.
TEST(Route, ABodyThatThrowsIsAnsweredOnceWithARejection) {
  // A body that throws a non-exception value is reported as "unknown exception"; one that answered
  // before throwing keeps its first answer.
  struct Case {
    const char* name;
    const char* command;
    bool answered_first;  // the body answered before it threw
    const char* answer;
  } cases[] = {
      {"plugin command", "plugin:window|close", false, "plugin:window|close failed: no such folder"},
      {"plugin command, not an exception", "plugin:window|minimize", false, "plugin:window|minimize failed: unknown exception"},
      {"the program's command", "history_read", false, "history_read failed: no such folder"},
      {"answered, then threw", "plugin:window|set_title", true, "\"first\""},
  };
  FakeApp app{""};
  // The dispatcher throws too, so the program's own command also gets the "<command> failed:
  // <what>" rejection.
  auto handler = [](shell::AppHandle&, shell::Invoke) -> bool { throw std::runtime_error("no such folder"); };
  shell::CallRouter router(app, nullptr, handler, false);
  router.add_plugin_command("plugin:window|close", [](shell::Invoke&) { throw std::runtime_error("no such folder"); });
  router.add_plugin_command("plugin:window|minimize", [](shell::Invoke&) { throw 7; });
  // Resolves "first" and then throws; the router must not send a second, failing answer.
  router.add_plugin_command("plugin:window|set_title", [](shell::Invoke& call) {
    call.responder.resolve(json("first"));
    throw std::runtime_error("late");
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageCall call(c.command, json::object());
    router.route(call.invoke());
    auto answer = call.wait();
    // Exactly one answer per call, whether the body threw before or after answering.
    EXPECT_EQ(call.answers(), 1u);
    EXPECT_EQ(answer.ok, c.answered_first);
    EXPECT_EQ(c.answered_first ? answer.json_text : error_text(answer), c.answer);
  }
}

// Once the exit has begun, a call still waiting in the loop runs nothing: the exit steps have
// removed the body files and ended the children it would re-create or start.
TEST(Route, OnceTheExitHasBegunEveryCallIsRefusedAndNoneRuns) {
  // One call before refusal shows the dispatcher works, so the later refusals come from
  // refuse_calls alone.
  Fixture f;
  EXPECT_TRUE(f.route("history_read", "main", kApp).ok);
  f.router.refuse_calls();
  // write_temp_text is not known to the dispatcher, yet gets the exiting message, so refusal
  // precedes any lookup or ACL check.
  for (const char* command : {"history_read", "write_temp_text", "plugin:opener|open_url", "plugin:window|close"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(error_text(f.route(command, "main", kApp)), fmt::format("the program is exiting: {} was not run", command));
  }
  EXPECT_EQ(f.dispatched, std::vector<std::string>{"history_read"});
  EXPECT_TRUE(f.ran.empty());
}

}  // namespace
