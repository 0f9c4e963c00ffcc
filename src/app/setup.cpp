/*
 * Wires up the main window, the tray and the exit path. setup runs once at start-up: it prepares
 * the window, builds the tray menu, installs the CLI resources and enables autostart on first run.
 * The event handlers hide the main window instead of closing it and route tray clicks and menu ids
 * to showing, repairing or quitting. run_exit_steps runs on exit-requested and ends every child
 * before body files are removed.
 */
#include "app/setup.h"

#include <algorithm>
#include <cstdio>

#include "app/batches.h"
#include "app/body_files.h"
#include "app/login.h"
#include "hotpatch/commands.h"
#include "platform/automation_windows.h"
#include "platform/process.h"
#include "runtime/cli_package.h"
#include "runtime/paths.h"
#include "runtime/resources.h"
#include "support/fs.h"

namespace app {

// Exact match only: an argument such as --hidden=1 does not count.
bool hidden_start(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--hidden"; });
}

support::Status setup(shell::AppHandle& app) {
  hotpatch::drop_outdated_hotpatch(app);

  auto window = app.get_window("main");
  if (!window) return support::fail("main window exists");
  (void)window->set_decorations(false);
  if (hotpatch::webstate_exists(app)) (void)window->navigate(hotpatch::kHotUiUrl);
  // When started with --hidden, as autostart passes it, the window stays hidden and only the tray
  // shows.
  if (!hidden_start(app.args())) (void)window->show();

  std::vector<shell::MenuItem> items;
  for (const auto& [id, text] : kTrayMenu) {
    auto item = app.create_menu_item(id, text);
    if (!item) return support::fail(item.error());
    items.push_back(std::move(*item));
  }
  auto menu = app.create_menu(std::move(items));
  if (!menu) return support::fail(menu.error());

  auto icon = app.default_window_icon();
  if (!icon) return support::fail("bundled icon");
  shell::TrayOptions tray;
  tray.id = "main";
  tray.icon = *icon;
  tray.tooltip = "Vantaro · 后台运行中";
  tray.menu = std::move(*menu);
  tray.menu_on_left_click = false;
  tray.on_menu_event = on_tray_menu_event;
  tray.on_icon_event = on_tray_icon_event;
  if (auto st = app.build_tray(std::move(tray)); !st) return st;

  // A failed resource install is only logged, so the window and tray stay usable; without runtime
  // paths both steps are skipped.
  if (auto paths = runtime::runtime_paths(app)) {
    if (auto st = runtime::install_resources(app, *paths); !st) std::fprintf(stderr, "铺命令行版失败: %s\n", st.error().c_str());
    runtime::patch_managed_chrome(paths->prefix_dir);
  }
  app::sweep_leftovers(app);

  if (auto dir = app.app_data_dir()) {
    // The marker makes autostart be enabled only once, so later disabling it sticks. The marker is
    // written even if enabling or creating the folder failed.
    auto marker = *dir / ".autostart-initialized";
    if (!support::exists(marker)) {
      (void)app.autostart().enable();
      (void)support::create_dirs(*dir);
      (void)support::write_file_atomic(marker, "1");
    }
  }
  return {};
}

void on_window_event(shell::Window& window, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::close_requested) return;
  if (window.label() != "main") return;
  (void)window.hide();
  // Closing the main window only hides it and the program keeps running in the tray; other windows
  // close normally.
  event.prevent_close = true;
}

void show_main_window(shell::AppHandle& app) {
  auto window = app.get_window("main");
  if (!window) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

void on_tray_icon_event(shell::AppHandle& app, const shell::TrayIconEvent& event) {
  // Only the release of a left click shows the window; a left click does not open the menu because
  // menu_on_left_click is false.
  if (event.kind == shell::TrayIconEvent::Kind::click && event.button == shell::MouseButton::left &&
      event.state == shell::ButtonState::up)
    show_main_window(app);
}

void close_automation_windows() { platform::close_automation_windows(kAutomationWindowTitle); }

// Clears the hotpatch, ignoring failure, then reloads the hot UI URL and brings the window
// forward.
void repair_ui(shell::AppHandle& app) {
  (void)hotpatch::clear_hotpatch(app);
  if (auto window = app.get_window("main")) (void)window->navigate(hotpatch::kHotUiUrl);
  show_main_window(app);
}

void on_tray_menu_event(shell::AppHandle& app, const std::string& id) {
  if (id == "show") {
    show_main_window(app);
  } else if (id == "repair-ui") {
    repair_ui(app);
  } else if (id == "quit") {
    // The exit-requested event that follows runs the exit steps.
    app.exit(0);
  }
}

void run_exit_steps(shell::AppHandle& app) {
  close_automation_windows();
  kill_active_login(app);
  // CLI runs, installs, version checks: no child of ours outlives the program.
  platform::end_all_children();
  // A run that answered just before the exit is recorded with its answer, not as under way.
  wait_for_batch_runs(platform::kExitDrainGrace + std::chrono::seconds(1));
  // Only after every child has ended: a CLI run may still have been reading its body file.
  remove_own_body_files();
}

void on_run_event(shell::AppHandle& app, shell::RunEvent& event) {
  // The page shown after repeated crashes offers the tray's repair.
  if (event.kind == shell::RunEventKind::repair_requested && event.window_label == "main") repair_ui(app);
  if (event.kind != shell::RunEventKind::exit_requested) return;
  run_exit_steps(app);
}

}  // namespace app
