#pragma once
// Start-up work once the event loop is ready; the tray, window-close and exit handlers.
#include <string>
#include <utility>
#include <vector>

#include "shell/app_handle.h"
#include "shell/builder.h"

namespace app {

inline const std::pair<const char*, const char*> kTrayMenu[] = {
    {"show", "显示主界面"},
    {"repair-ui", "界面异常？恢复内置界面"},
    {"quit", "退出Vantaro"},
};

// The managed browser's windows carry this in their title.
inline constexpr const char* kAutomationWindowTitle = "Vantaro 自动化窗口";

support::Status setup(shell::AppHandle& app);
void on_window_event(shell::Window& window, shell::WindowEvent& event);
void on_run_event(shell::AppHandle& app, shell::RunEvent& event);
// The one way out, whatever asked for it (the tray's quit, a signal, the page under
// automation): every step the program takes before it ends, in order.
void run_exit_steps(shell::AppHandle& app);
void on_tray_icon_event(shell::AppHandle& app, const shell::TrayIconEvent& event);
void on_tray_menu_event(shell::AppHandle& app, const std::string& id);
void show_main_window(shell::AppHandle& app);
// Drops the UI package and shows the built-in page in the main window.
void repair_ui(shell::AppHandle& app);
void close_automation_windows();

// True when any argument equals "--hidden" exactly.
bool hidden_start(const std::vector<std::string>& args);

}  // namespace app
