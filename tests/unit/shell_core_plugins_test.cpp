/*
 * Checks what the page receives from the app, path and resources commands. Each case sends one
 * command with JSON arguments through a CallRouter, waits for the answer, and compares either the
 * JSON text or the error text. The fixture sets HOME and XDG_CONFIG_HOME and unsets XDG_CACHE_HOME
 * before registering the plugins, so folder lookups give fixed paths. Two more tests cover a
 * FakeApp built with an empty folder, and a temp folder taken from TMPDIR, which is restored
 * afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "fake_app.h"
#include "page_call.h"
#include "shell/plugins/plugins.h"

namespace {

using shell::json;
using testing_support::error_text;
using testing_support::PageCall;

// One command, its arguments, whether it should succeed, and the exact text expected back.
struct CoreCase {
  const char* command;
  json args;
  bool ok;
  const char* answer;  // the JSON answer, or the error text
};

class CorePlugins : public ::testing::TestWithParam<CoreCase> {
 protected:
  // setenv with overwrite 1 replaces any inherited value. With XDG_CACHE_HOME unset, appCache
  // falls back to HOME plus ".cache", as the table expects.
  void SetUp() override {
    ::setenv("HOME", "/home/u", 1);
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    ::unsetenv("XDG_CACHE_HOME");
    // The name, version and identifier given here are what the app commands answer with.
    shell::plugins::register_app(router_, {"Vantaro", "0.1.1", "cn.vantaro.desktop"});
    // The identifier passed here is the last folder of the appConfig and appCache answers.
    shell::plugins::register_path(router_, app_, "cn.vantaro.desktop");
    shell::plugins::register_resources(router_);
  }
  // The appData answer is the first folder, and resource paths are joined to the second.
  testing_support::FakeApp app_{"/data/cn.vantaro.desktop", "/opt/vantaro"};
  shell::CallRouter router_{app_, nullptr, nullptr, false};
};

TEST_P(CorePlugins, Answers) {
  const CoreCase& c = GetParam();
  PageCall call(c.command, c.args);
  router_.route(call.invoke());
  auto answer = call.wait();
  EXPECT_EQ(answer.ok, c.ok);
  // On success the JSON text must match exactly; on failure the error wording is compared word for
  // word.
  EXPECT_EQ(c.ok ? answer.json_text : error_text(answer), c.answer);
}

// Path rules the table pins. Trailing and repeated slashes are ignored ("/a//b//" has dirname
// "/a"), and "/" has an empty basename. extname takes only the last dot and none for a leading-dot
// name. normalize and join give "." for nothing, and join skips empty parts ("a", "b/../c", "",
// "d" give "a/c/d"). resolve restarts at each absolute part, so "/z" wins. resolve_directory
// refuses an absolute path or unknown folder name.
const CoreCase kCore[] = {
    {"plugin:app|name", json::object(), true, R"("Vantaro")"},
    {"plugin:app|version", json::object(), true, R"("0.1.1")"},
    {"plugin:app|identifier", json::object(), true, R"("cn.vantaro.desktop")"},
    {"plugin:app|toolkit_version", json::object(), true, R"("1.0.0")"},
    {"plugin:app|bundle_type", json::object(), true, "null"},
    {"plugin:app|supports_multiple_windows", json::object(), true, "true"},
    {"plugin:app|register_listener", json{{"event", "back"}, {"handler", 3u}}, true, "null"},
    {"plugin:app|register_listener", json{{"event", "back"}}, false, "invalid args `handler` for command `register_listener`: command register_listener missing required key handler"},
    {"plugin:app|remove_listener", json{{"event", "back"}, {"id", 3u}}, true, "null"},
    {"plugin:path|basename", json{{"path", "/a/b/photo.jpg"}}, true, R"("photo.jpg")"},
    {"plugin:path|basename", json{{"path", "/a/b/photo.jpg"}, {"ext", ".jpg"}}, true, R"("photo")"},
    {"plugin:path|basename", json{{"path", "/a/b/"}}, true, R"("b")"},
    {"plugin:path|basename", json{{"path", "/"}}, true, R"("")"},
    {"plugin:path|basename", json{{"path", 1}}, false, "invalid args `path` for command `basename`: invalid type: integer `1`, expected a string"},
    {"plugin:path|basename", json{{"path", "/a/b.jpg"}, {"ext", 3}}, false, "invalid args `ext` for command `basename`: invalid type: integer `3`, expected a string"},
    {"plugin:path|dirname", json{{"path", "/a/b/c.txt"}}, true, R"("/a/b")"},
    {"plugin:path|dirname", json{{"path", "/a"}}, true, R"("/")"},
    {"plugin:path|dirname", json{{"path", "a"}}, true, R"(".")"},
    {"plugin:path|dirname", json{{"path", "/a//b//"}}, true, R"("/a")"},
    {"plugin:path|extname", json{{"path", "/a/b.tar.gz"}}, true, R"("gz")"},
    {"plugin:path|extname", json{{"path", "/a/.bashrc"}}, true, R"("")"},
    {"plugin:path|extname", json{{"path", "/a/b"}}, true, R"("")"},
    {"plugin:path|is_absolute", json{{"path", "/a"}}, true, "true"},
    {"plugin:path|is_absolute", json{{"path", "a/b"}}, true, "false"},
    {"plugin:path|normalize", json{{"path", "/a/./b/../c/"}}, true, R"("/a/c")"},
    {"plugin:path|normalize", json{{"path", ""}}, true, R"(".")"},
    {"plugin:path|join", json{{"paths", {"a", "b/../c", "", "d"}}}, true, R"("a/c/d")"},
    {"plugin:path|join", json{{"paths", json::array()}}, true, R"(".")"},
    {"plugin:path|join", json{{"paths", {"a", 2}}}, false, "invalid args `paths` for command `join`: invalid type: integer `2`, expected a string"},
    {"plugin:path|resolve", json{{"paths", {"/x", "y", "/z", "w/.."}}}, true, R"("/z")"},
    {"plugin:path|resolve_directory", json{{"directory", "home"}}, true, R"("/home/u")"},
    {"plugin:path|resolve_directory", json{{"directory", "appConfig"}, {"path", "a.json"}}, true, R"("/cfg/cn.vantaro.desktop/a.json")"},
    {"plugin:path|resolve_directory", json{{"directory", "appCache"}}, true, R"("/home/u/.cache/cn.vantaro.desktop")"},
    {"plugin:path|resolve_directory", json{{"directory", "appData"}}, true, R"("/data/cn.vantaro.desktop")"},
    {"plugin:path|resolve_directory", json{{"directory", "resource"}, {"path", "resources/vrz.js"}}, true, R"("/opt/vantaro/resources/vrz.js")"},
    {"plugin:path|resolve_directory", json{{"directory", "appData"}, {"path", "/etc"}}, false,
     "invalid args `path` for command `resolve_directory`: expected a relative path"},
    {"plugin:path|resolve_directory", json{{"directory", "moon"}}, false,
     "invalid args `directory` for command `resolve_directory`: unknown folder moon"},
    {"plugin:resources|close", json{{"rid", 4u}}, false, "resource id 4 is invalid"},
    {"plugin:resources|close", json{{"rid", "x"}}, false, R"(invalid args `rid` for command `close`: invalid type: string "x", expected a resource id)"},
};

// Each row runs as its own test with a fresh fixture and router.
INSTANTIATE_TEST_SUITE_P(Commands, CorePlugins, ::testing::ValuesIn(kCore));

// With a FakeApp given an empty folder, appData cannot be resolved, and the call fails with this
// text instead of answering a path.
TEST(CorePluginsWithoutFolders, AFolderThatCannotBeNamedIsAnError) {
  testing_support::FakeApp app{""};
  shell::CallRouter router{app, nullptr, nullptr, false};
  shell::plugins::register_path(router, app, "cn.vantaro.desktop");
  PageCall call("plugin:path|resolve_directory", json{{"directory", "appData"}});
  router.route(call.invoke());
  EXPECT_EQ(error_text(call.wait()), "resolve appData: no home folder");
}

// A TMPDIR that names a missing folder is an ordinary condition: the call is answered with a
// rejection, and a TMPDIR that exists is answered with it.
TEST(CorePluginsTemp, TheTempFolderComesFromTmpdirOrIsARejection) {
  struct Case {
    const char* tmpdir;
    bool ok;
    const char* answer;
  } cases[] = {
      {"/", true, R"("/")"},
      {"/no/such/folder/of/vantaro", false, "resolve temp: No such file or directory"},
  };
  // Saves TMPDIR, keeping unset apart from empty, so the environment can be restored after the
  // cases.
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpdir);
    ::setenv("TMPDIR", c.tmpdir, 1);
    testing_support::FakeApp app{""};
    shell::CallRouter router{app, nullptr, nullptr, false};
    shell::plugins::register_path(router, app, "cn.vantaro.desktop");
    PageCall call("plugin:path|resolve_directory", json{{"directory", "temp"}});
    router.route(call.invoke());
    auto answer = call.wait();
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(c.ok ? answer.json_text : error_text(answer), c.answer);
  }
  // Restores the saved value, or unsets TMPDIR if it was not set before.
  if (old) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
}

}  // namespace
