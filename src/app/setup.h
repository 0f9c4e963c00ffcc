#pragma once
// Start-up work once the event loop is ready, and the window and run event handlers.
#include "shell/app_handle.h"
#include "shell/builder.h"

namespace app {

support::Status setup(shell::AppHandle& app);
void on_window_event(shell::Window& window, shell::WindowEvent& event);
void on_run_event(shell::AppHandle& app, shell::RunEvent& event);

// True when any argument equals "--hidden" exactly.
bool hidden_start(const std::vector<std::string>& args);

}  // namespace app
