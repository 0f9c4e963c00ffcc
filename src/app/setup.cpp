#include "app/setup.h"

#include <algorithm>

namespace app {

bool hidden_start(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--hidden"; });
}

support::Status setup(shell::AppHandle& app) {
  auto window = app.get_window("main");
  if (!window) return support::fail("main window exists");
  (void)window->set_decorations(false);
  if (!hidden_start(app.args())) (void)window->show();
  return {};
}

void on_window_event(shell::Window& window, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::close_requested) return;
  if (window.label() != "main") return;
  (void)window.hide();
  event.prevent_close = true;
}

void on_run_event(shell::AppHandle&, shell::RunEvent&) {}

}  // namespace app
