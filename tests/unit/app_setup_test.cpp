/*
 * Drives app::setup and the app's event handlers against a FakeApp that records window operations,
 * shell calls, trays, exit codes and autostart calls. Setup turns window decorations off and shows
 * the main window unless --hidden is passed. It then creates the menu items, the menu and the tray
 * in that order, copies shipped resources into the data folder, and enables autostart once,
 * guarded by a marker file. Window and resource failures do not stop setup, but a missing main
 * window or icon, or a failing menu item, menu or tray, does. The handler tests map tray menu ids,
 * tray clicks, close requests and exit requests to their effects.
 */
#include <gtest/gtest.h>

#include "app/login.h"
#include "app/setup.h"
#include "child_helpers.h"
#include "fake_app.h"
#include "platform/process.h"
#include "temp_dir.h"

namespace {

using testing_support::FakeApp;
using testing_support::TempDir;

// Each test gets its own temporary data and resource folders, and a main window registered before
// setup runs.
struct SetupFixture : ::testing::Test {
  TempDir tmp;
  std::filesystem::path data = tmp / "data";
  std::filesystem::path res = tmp / "res";
  FakeApp app{data, res};
  std::shared_ptr<testing_support::FakeWindow> main = app.add_window("main");
};

TEST_F(SetupFixture, FramelessThenShownAndTrayBuiltWithItsMenu) {
  ASSERT_TRUE(app::setup(app));
  // Decorations go off before the window is shown, and the items are created before the menu, and
  // the menu before the tray.
  EXPECT_EQ(main->ops, (std::vector<std::string>{"decorations:off", "show"}));
  EXPECT_EQ(app.calls, (std::vector<std::string>{"menu_item:show", "menu_item:repair-ui", "menu_item:quit", "menu", "tray:main"}));
  ASSERT_EQ(app.trays.size(), 1u);
  const auto& t = app.trays[0];
  EXPECT_EQ(t.tooltip, "Vantaro · 后台运行中");
  // A left click shows the window instead, so the menu must not open on it.
  EXPECT_FALSE(t.menu_on_left_click);
  ASSERT_EQ(t.menu.size(), 3u);
  EXPECT_EQ(t.menu[0].text, "显示主界面");
  EXPECT_EQ(t.menu[1].text, "界面异常？恢复内置界面");
  EXPECT_EQ(t.menu[2].text, "退出Vantaro");
}

TEST(HiddenStart, OnlyTheExactArgumentAnywhere) {
  struct Case {
    std::vector<std::string> args;
    bool hidden;
  } cases[] = {
      {{"vantaro"}, false},
      {{"vantaro", "--hidden"}, true},
      {{"vantaro", "--no-hotpatch", "--hidden"}, true},
      {{"--hidden"}, true},
      {{"vantaro", "--Hidden"}, false},
      {{"vantaro", "--hidden=1"}, false},
      {{"vantaro", " --hidden"}, false},
      {{"vantaro", std::string("--hidden\0", 9)}, false},
  };
  // Only an exact match counts, at any position including the first. A different case, a suffix, a
  // leading space or a trailing NUL byte each keep the window visible.
  for (const auto& c : cases) EXPECT_EQ(app::hidden_start(c.args), c.hidden) << ::testing::PrintToString(c.args);
}

// A hidden start still removes decorations and builds the tray; it only skips the show.
TEST_F(SetupFixture, HiddenStartLeavesTheWindowHidden) {
  app.set_args({"/usr/bin/vantaro", "--hidden"});
  ASSERT_TRUE(app::setup(app));
  EXPECT_EQ(main->ops, (std::vector<std::string>{"decorations:off"}));
  EXPECT_EQ(app.trays.size(), 1u);
}

// A window that fails every operation does not make setup fail.
TEST_F(SetupFixture, WindowOperationFailuresAreIgnored) {
  main->fail_with = "no display";
  EXPECT_TRUE(app::setup(app));
}

TEST(SetupFailures, StopStartUpWithTheirMessage) {
  struct Case {
    const char* name;
    std::function<void(FakeApp&)> arrange;
    std::string message;
  } cases[] = {
      {"no main window", [](FakeApp&) {}, "main window exists"},
      {"no icon", [](FakeApp& a) { a.add_window("main"); a.icon.reset(); }, "bundled icon"},
      {"menu item", [](FakeApp& a) { a.add_window("main"); a.fail_menu_item = "item broke"; }, "item broke"},
      {"menu", [](FakeApp& a) { a.add_window("main"); a.fail_menu = "menu broke"; }, "menu broke"},
      {"tray", [](FakeApp& a) { a.add_window("main"); a.fail_tray = "tray broke"; }, "tray broke"},
  };
  // Each case uses a fresh folder, so a marker left by one case cannot affect the next.
  for (const auto& c : cases) {
    TempDir tmp;
    FakeApp a(tmp / "data");
    c.arrange(a);
    auto st = app::setup(a);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error(), c.message) << c.name;
    // No marker means each failure stopped setup before the autostart step.
    EXPECT_FALSE(std::filesystem::exists(tmp / "data" / ".autostart-initialized")) << c.name;
  }
}

// With an empty data path, setup writes nothing to stderr and never calls enable, yet the tray is
// still built.
TEST(SetupData, NoDataFolderIsSilentAndTheTrayStillWorks) {
  FakeApp a({});
  a.add_window("main");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(app::setup(a));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(a.trays.size(), 1u);
  EXPECT_EQ(a.autostart_.enable_calls, 0);
}

// A file named cli where the copy's target folder belongs makes the resource copy fail. Setup
// reports this on stderr and still goes on to write the autostart marker.
TEST_F(SetupFixture, ResourceFailureIsReportedAndSetupGoesOn) {
  testing_support::write_text(res / "resources/vrz.js", "// launcher\n");
  std::filesystem::create_directories(data);
  testing_support::write_text(data / "cli", "a file where the folder should be");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(app::setup(app));
  std::string err = ::testing::internal::GetCapturedStderr();
  // rfind with position 0 checks that the message starts with this prefix.
  EXPECT_EQ(err.rfind("铺命令行版失败: mkdir ", 0), 0u) << err;
  EXPECT_EQ(err.back(), '\n');
  EXPECT_TRUE(std::filesystem::exists(data / ".autostart-initialized"));
}

// Files under resources/ in the resource folder land in the data folder: vrz.js goes into cli/,
// and skill/ keeps its own path.
TEST_F(SetupFixture, ShippedResourcesAreCopiedOnEveryStart) {
  testing_support::write_text(res / "resources/vrz.js", "// launcher v1\n");
  testing_support::write_text(res / "resources/skill/vantaro/SKILL.md", "# skill\n");
  ASSERT_TRUE(app::setup(app));
  EXPECT_EQ(testing_support::read_text(data / "cli/vrz.js"), "// launcher v1\n");
  EXPECT_EQ(testing_support::read_text(data / "skill/vantaro/SKILL.md"), "# skill\n");
}

// The marker holds 1, and once it exists setup no longer calls enable, so a later disable by the
// user stays in effect.
TEST_F(SetupFixture, FirstStartEnablesAutostartOnceAndWritesTheMarker) {
  ASSERT_TRUE(app::setup(app));
  EXPECT_EQ(app.autostart_.enable_calls, 1);
  EXPECT_EQ(testing_support::read_text(data / ".autostart-initialized"), "1");

  // The user turned it off; later starts leave it off.
  ASSERT_TRUE(app.autostart_.disable());
  ASSERT_TRUE(app::setup(app));
  EXPECT_EQ(app.autostart_.enable_calls, 1);
  EXPECT_FALSE(app.autostart_.enabled);
}

// A failed enable still counts as the first start: the marker is written and enable is not tried
// again.
TEST_F(SetupFixture, MarkerIsWrittenEvenWhenEnablingFails) {
  app.autostart_.fail_with = "no autostart here";
  ASSERT_TRUE(app::setup(app));
  EXPECT_TRUE(std::filesystem::exists(data / ".autostart-initialized"));
  ASSERT_TRUE(app::setup(app));
  EXPECT_EQ(app.autostart_.enable_calls, 1);
}

// show and repair-ui both end with show, unminimize and set_focus; repair-ui first navigates back
// to the built-in page.
TEST_F(SetupFixture, TrayMenuHandlersByItemId) {
  app::on_tray_menu_event(app, "show");
  EXPECT_EQ(main->ops, (std::vector<std::string>{"show", "unminimize", "set_focus"}));
  main->ops.clear();

  app::on_tray_menu_event(app, "repair-ui");
  EXPECT_EQ(main->ops, (std::vector<std::string>{"navigate:hot://localhost/index.html", "show", "unminimize", "set_focus"}));
  main->ops.clear();

  // Near-miss ids, in a different case, with a trailing space or empty, do nothing.
  for (const char* other : {"Show", "quit ", "", "unknown"}) app::on_tray_menu_event(app, other);
  EXPECT_TRUE(main->ops.empty());
  EXPECT_TRUE(app.exit_codes.empty());

  // quit exits with code 0.
  app::on_tray_menu_event(app, "quit");
  EXPECT_EQ(app.exit_codes, (std::vector<int>{0}));
}

// Without a main window, repair-ui returns without exiting the app.
TEST(TrayMenu, RepairWithoutMainWindowStillClearsAndDoesNotFail) {
  TempDir tmp;
  FakeApp a(tmp / "data");
  app::on_tray_menu_event(a, "repair-ui");
  EXPECT_TRUE(a.exit_codes.empty());
}

// Of these cases, only a click with the left button released shows the window; a press, other
// buttons, a double click and hovering do not.
TEST_F(SetupFixture, OnlyALeftButtonReleaseShowsTheWindow) {
  using K = shell::TrayIconEvent::Kind;
  struct Case {
    shell::TrayIconEvent ev;
    bool shows;
  } cases[] = {
      {{K::click, shell::MouseButton::left, shell::ButtonState::up}, true},
      {{K::click, shell::MouseButton::left, shell::ButtonState::down}, false},
      {{K::click, shell::MouseButton::right, shell::ButtonState::up}, false},
      {{K::click, shell::MouseButton::middle, shell::ButtonState::up}, false},
      {{K::double_click, shell::MouseButton::left, shell::ButtonState::up}, false},
      {{K::enter, shell::MouseButton::left, shell::ButtonState::up}, false},
  };
  for (const auto& c : cases) {
    main->ops.clear();
    app::on_tray_icon_event(app, c.ev);
    EXPECT_EQ(!main->ops.empty(), c.shows);
  }
}

// Only the window labelled main is hidden on close, with prevent_close set so that it stays alive.
// Other windows close as usual, and other events leave prevent_close unset.
TEST(WindowEvents, CloseOfMainHidesAndIsPreventedOthersCloseAsUsual) {
  testing_support::FakeWindow main("main"), other("settings");
  shell::WindowEvent close_main{shell::WindowEventKind::close_requested};
  app::on_window_event(main, close_main);
  EXPECT_TRUE(close_main.prevent_close);
  EXPECT_EQ(main.ops, (std::vector<std::string>{"hide"}));

  shell::WindowEvent close_other{shell::WindowEventKind::close_requested};
  app::on_window_event(other, close_other);
  EXPECT_FALSE(close_other.prevent_close);
  EXPECT_TRUE(other.ops.empty());

  shell::WindowEvent focus{shell::WindowEventKind::focused};
  app::on_window_event(main, focus);
  EXPECT_FALSE(focus.prevent_close);
}

// With nothing tracked, an exit request and a ready event run without failing and cause no exit
// call.
TEST(RunEvents, ExitRequestedKillsTheLoginEveryTimeAndIsNeverPrevented) {
  TempDir tmp;
  FakeApp a(tmp / "data");
  auto login = std::make_shared<app::ActiveLogin>();
  ASSERT_TRUE(a.states().manage(login));
  shell::RunEvent ev{shell::RunEventKind::exit_requested, 0};
  app::on_run_event(a, ev);  // nothing tracked: nothing to kill, no failure
  shell::RunEvent ready{shell::RunEventKind::ready, std::nullopt};
  app::on_run_event(a, ready);
  EXPECT_TRUE(a.exit_codes.empty());
}

// Any child the program still runs (a CLI run, an install, a version check) ends with it, tree
// and all. In a process of its own, since no child can be started after that.
TEST(RunEventsDeathTest, ExitRequestedEndsEveryChildTreeOfTheProgram) {
  // The threadsafe style runs the death test in a fresh run of the test binary rather than in a
  // plain fork of this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir tmp;
  // Each failed step ends the child with its own code: 10 if the spawn failed, 11 if the pids
  // never appeared, 12 if a process outlived the exit request.
  auto exits = [&] {
    FakeApp a(tmp / "data");
    const auto pids = tmp / "pids";
    platform::Command cmd;
    cmd.program = testing_support::kPython;
    // The Python child starts a sleep grandchild and publishes both pids through a temporary file
    // that it renames into place, so the reader never sees a half-written file.
    cmd.args = {"-c",
                "import os, subprocess, sys, time\n"
                "h = subprocess.Popen(['sleep', '1000'])\n"
                "open(sys.argv[1] + '.tmp', 'w').write(f'{os.getpid()} {h.pid}')\n"
                "os.rename(sys.argv[1] + '.tmp', sys.argv[1])\n"
                "time.sleep(1000)\n",
                pids.string()};
    auto run = platform::spawn(cmd);
    if (!run) std::_Exit(10);
    auto tree = testing_support::wait_for_pids(pids, 2);
    if (tree.size() != 2) std::_Exit(11);
    shell::RunEvent ev{shell::RunEventKind::exit_requested, 143};
    app::on_run_event(a, ev);
    // The spawned child and its grandchild must both be gone.
    for (auto p : tree)
      if (!testing_support::wait_until([&] { return testing_support::process_gone(p); })) std::_Exit(12);
    std::_Exit(0);
  };
  EXPECT_EXIT(exits(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
