/*
 * Tests the XDG autostart entry. enable_autostart writes a desktop file into an autostart folder
 * under XDG_CONFIG_HOME or HOME, and the tests read it back the way a session manager would:
 * GLib's key file and shell parser, and GIO's desktop app info. The Autostart fixture points both
 * variables into a temp folder and restores their old values in TearDown, so no test touches the
 * real user config. The later tests cover the folder choice, refused inputs, the shell's
 * XdgAutostart plugin, and the page commands routed to the FakeApp's autostart.
 */
#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "fake_app.h"
#include "page_call.h"
#include "platform/autostart.h"
#include "shell/plugins/plugins.h"
#include "temp_dir.h"

namespace {

using shell::json;
using testing_support::error_text;
using testing_support::PageCall;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;
namespace fs = std::filesystem;

// A string value of the entry as GLib reads it (escapes undone); empty when it is missing.
std::string entry_value(const fs::path& desktop_file, const char* key) {
  GKeyFile* kf = g_key_file_new();
  std::string out;
  if (g_key_file_load_from_file(kf, desktop_file.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* value = g_key_file_get_string(kf, "Desktop Entry", key, nullptr);
    out = value ? value : "";
    g_free(value);
  }
  g_key_file_free(kf);
  return out;
}

// The argument vector a session manager gets from the Exec line, read by GLib's own rules:
// string escapes, then "%%" as "%", then shell-like quoting.
std::vector<std::string> exec_argv(const fs::path& desktop_file) {
  std::string line = entry_value(desktop_file, "Exec");
  std::string expanded;
  // Collapses each "%%" to "%": the first '%' is appended, then i skips the second. For example
  // "/tmp/100%%/vantaro" becomes "/tmp/100%/vantaro". Any other '%' is left as it is.
  for (std::size_t i = 0; i < line.size(); ++i) {
    expanded += line[i];
    if (line[i] == '%' && i + 1 < line.size() && line[i + 1] == '%') ++i;
  }
  std::vector<std::string> out;
  gchar** argv = nullptr;
  // If parsing fails, argv stays null and the result is empty. g_strfreev does nothing on null.
  if (g_shell_parse_argv(expanded.c_str(), nullptr, &argv, nullptr))
    for (gchar** a = argv; *a; ++a) out.emplace_back(*a);
  g_strfreev(argv);
  return out;
}

// Returns the Exec value exactly as written in the file, with no escapes undone. 6 is the length
// of "\nExec="; if the line has no trailing newline, find gives npos and substr takes the rest.
std::string exec_line(const std::string& text) {
  auto at = text.find("\nExec=");
  if (at == std::string::npos) return {};
  at += 6;
  return text.substr(at, text.find('\n', at) - at);
}

class Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    // An unset variable is saved as nullopt so that TearDown unsets it again rather than setting
    // it to an empty string.
    for (const char* v : {"XDG_CONFIG_HOME", "HOME"}) saved_.emplace_back(v, std::getenv(v) ? std::optional<std::string>(std::getenv(v)) : std::nullopt);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [k, v] : saved_) v ? ::setenv(k, v->c_str(), 1) : ::unsetenv(k);
  }
  // The expected location while XDG_CONFIG_HOME is dir_/config, as SetUp leaves it.
  fs::path entry() const { return dir_ / "config" / "autostart" / "vantaro.desktop"; }

  TempDir dir_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

struct ExecCase {
  const char* program;
  const char* exec;
};

const ExecCase kExec[] = {
    {"/opt/vantaro/vantaro", R"("/opt/vantaro/vantaro" --hidden)"},
    {"/opt/My Apps/vantaro", R"("/opt/My Apps/vantaro" --hidden)"},
    {"/tmp/it's here/van taro", R"("/tmp/it's here/van taro" --hidden)"},
    {"/tmp/100%/vantaro", R"("/tmp/100%%/vantaro" --hidden)"},
    {"/home/u/a\"b$c`d\\e/vantaro", R"("/home/u/a\\"b\\$c\\`d\\\\e/vantaro" --hidden)"},
    {"/tmp/tab\there/vantaro", R"("/tmp/tab\there/vantaro" --hidden)"},
    {"/tmp/中文 目录/vantaro", R"("/tmp/中文 目录/vantaro" --hidden)"},
};

class ExecLine : public Autostart, public ::testing::WithParamInterface<ExecCase> {};

TEST_P(ExecLine, RunsTheProgramWithTheLaunchArguments) {
  // The fields are the entry id, display name, program path and launch arguments.
  auto st = platform::enable_autostart({"vantaro", "Vantaro", GetParam().program, {"--hidden"}});
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(exec_line(read_text(entry())), GetParam().exec);
  // Reading the written line back through GLib must give exactly the original program and
  // arguments, whatever characters the path holds.
  EXPECT_EQ(exec_argv(entry()), (std::vector<std::string>{GetParam().program, "--hidden"}));
  // A session manager skips the entry once this file is gone (the package removed).
  EXPECT_EQ(entry_value(entry(), "TryExec"), GetParam().program);
}

INSTANTIATE_TEST_SUITE_P(Programs, ExecLine, ::testing::ValuesIn(kExec));

TEST_F(Autostart, ArgumentsAreQuotedOnlyWhenTheyMustBe) {
  // The program is always quoted. An argument is quoted only if it is empty or holds a space. '%'
  // is doubled even outside quotes, so "50%" becomes 50%%.
  EXPECT_EQ(platform::desktop_exec_value("/a/b", {"--hidden", "two words", "", "50%"}), R"("/a/b" --hidden "two words" "" 50%%)");
}

TEST_F(Autostart, EnableWritesTheEntryDisableRemovesIt) {
  auto on = platform::autostart_enabled("vantaro");
  ASSERT_TRUE(on) << on.error();
  EXPECT_FALSE(*on);
  ASSERT_TRUE(platform::enable_autostart({"vantaro", "Vantaro", "/opt/vantaro/vantaro", {"--hidden"}}));
  EXPECT_EQ(read_text(entry()),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=Vantaro\n"
            "Exec=\"/opt/vantaro/vantaro\" --hidden\n"
            "TryExec=/opt/vantaro/vantaro\n"
            "Terminal=false\n"
            "StartupNotify=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  // Written under a temporary name and moved into place: nothing else is left in the folder.
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(entry().parent_path())) files.push_back(e.path());
  // Only the entry remains in the autostart folder.
  EXPECT_EQ(files, std::vector<fs::path>{entry()});
  EXPECT_EQ(platform::autostart_enabled("vantaro"), true);
  // Enabling again replaces the entry.
  ASSERT_TRUE(platform::enable_autostart({"vantaro", "Vantaro", "/opt/other/vantaro", {"--hidden"}}));
  EXPECT_EQ(exec_argv(entry()), (std::vector<std::string>{"/opt/other/vantaro", "--hidden"}));

  ASSERT_TRUE(platform::disable_autostart("vantaro"));
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(platform::autostart_enabled("vantaro"), false);
  // Disabling when no entry exists still succeeds.
  EXPECT_TRUE(platform::disable_autostart("vantaro")) << "a missing entry is already disabled";
}

TEST_F(Autostart, ASessionManagerSkipsTheEntryOnceTheProgramIsGone) {
  const fs::path program = dir_ / "opt" / "vantaro";
  write_text(program, "#!/bin/sh\n", true);
  ASSERT_TRUE(platform::enable_autostart({"vantaro", "Vantaro", program, {"--hidden"}}));
  // GIO's reader of desktop entries, as session managers use it: no info for a missing TryExec.
  auto loads = [&] {
    // GIO returns null for an entry whose TryExec program does not exist.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry().c_str());
    if (info) g_object_unref(info);
    return info != nullptr;
  };
  EXPECT_TRUE(loads());
  fs::remove(program);
  EXPECT_FALSE(loads());
}

TEST_F(Autostart, AnEntryMarkedHiddenIsNotEnabled) {
  // An entry with Hidden=true counts as disabled even though its file is present.
  write_text(entry(), "[Desktop Entry]\nType=Application\nExec=vantaro\nHidden=true\n");
  EXPECT_EQ(platform::autostart_enabled("vantaro"), false);
}

TEST_F(Autostart, WhereTheEntryGoes) {
  struct Case {
    const char* xdg;   // nullptr: unset; "@x": the folder x in the temp folder; else as written
    const char* home;
    const char* path;  // in the temp folder; empty: no place for it
  };
  const Case cases[] = {
      {"@config", "@home", "config/autostart/vantaro.desktop"},
      {nullptr, "@home", "home/.config/autostart/vantaro.desktop"},
      {"relative/dir", "@home", "home/.config/autostart/vantaro.desktop"},
      {nullptr, nullptr, ""},
      {"", "relative", ""},
  };
  const std::string none = "neither XDG_CONFIG_HOME nor HOME names an absolute folder";
  for (const auto& c : cases) {
    // "@x" is resolved inside the temp folder so that the valid cases stay under dir_.
    auto set = [&](const char* name, const char* value) {
      if (!value) ::unsetenv(name);
      else if (value[0] == '@') ::setenv(name, (dir_ / (value + 1)).c_str(), 1);
      else ::setenv(name, value, 1);
    };
    set("XDG_CONFIG_HOME", c.xdg);
    set("HOME", c.home);
    auto path = platform::autostart_entry_path("vantaro");
    // An empty expected path means every entry point fails with the same reason. enable_autostart
    // and autostart_enabled add the "autostart: " prefix to it.
    if (!*c.path) {
      ASSERT_FALSE(path);
      EXPECT_EQ(path.error(), none);
      EXPECT_EQ(platform::enable_autostart({"vantaro", "Vantaro", "/a/b", {}}).error(), "autostart: " + none);
      EXPECT_EQ(platform::autostart_enabled("vantaro").error(), "autostart: " + none);
    } else {
      ASSERT_TRUE(path) << path.error();
      EXPECT_EQ(*path, dir_ / c.path);
    }
  }
}

TEST_F(Autostart, RefusedEntries) {
  // Three refusals: a relative program, a program path that is not UTF-8, and a control character
  // in the name. The final check shows none of them wrote an entry.
  EXPECT_EQ(platform::enable_autostart({"vantaro", "Vantaro", "vantaro", {}}).error(), "autostart: vantaro is not an absolute path");
  EXPECT_EQ(platform::enable_autostart({"vantaro", "Vantaro", "/opt/\xff/vantaro", {}}).error(),
            "autostart: the program path is not valid UTF-8");
  EXPECT_EQ(platform::enable_autostart({"vantaro", "Van\ntaro", "/opt/v", {}}).error(), "autostart: the name holds a control character");
  EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(Autostart, TheShellsAutostartRunsThisProgramHidden) {
  shell::plugins::XdgAutostart autostart("vantaro", "Vantaro", {"--hidden"});
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(autostart.is_enabled(), true);
  // The plugin's entry runs the test binary itself, as /proc/self/exe names it.
  EXPECT_EQ(exec_argv(entry()), (std::vector<std::string>{fs::read_symlink("/proc/self/exe").string(), "--hidden"}));
  ASSERT_TRUE(autostart.disable());
  EXPECT_EQ(autostart.is_enabled(), false);
}

TEST_F(Autostart, PageCommandsGoThroughTheApplicationsAutostart) {
  testing_support::FakeApp app{""};
  // The router gets nullptr in place of the permission authority and the handler that CallRouter
  // takes in the bridge test.
  shell::CallRouter router(app, nullptr, nullptr, false);
  shell::plugins::register_autostart(router, app);
  auto route = [&](const char* command) {
    PageCall call(command, json::object());
    router.route(call.invoke());
    return call.wait();
  };
  // Results come back as JSON text: is_enabled gives a boolean, enable and disable give null.
  EXPECT_EQ(route("plugin:autostart|is_enabled").json_text, "false");
  EXPECT_EQ(route("plugin:autostart|enable").json_text, "null");
  EXPECT_TRUE(app.autostart_.enabled);
  EXPECT_EQ(route("plugin:autostart|is_enabled").json_text, "true");
  EXPECT_EQ(route("plugin:autostart|disable").json_text, "null");
  EXPECT_FALSE(app.autostart_.enabled);
  app.autostart_.fail_with = "write x: Permission denied";
  // An error from the application's autostart reaches the page word for word.
  EXPECT_EQ(error_text(route("plugin:autostart|enable")), "write x: Permission denied");
}

}  // namespace
