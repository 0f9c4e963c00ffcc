#pragma once
// What the system's own code may ask of the shell. Tests give it a fake.
#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.h"
#include "shell/state.h"
#include "support/json.h"
#include "support/result.h"

namespace shell {

using support::json;
using support::Result;
using support::Status;

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  virtual Status set_decorations(bool on) = 0;
  virtual Status navigate(const std::string& url) = 0;
  virtual bool is_visible() const = 0;
};

// The autostart plugin: start at logon with the launch arguments given at registration.
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
  virtual Result<bool> is_enabled() = 0;
  // Where the entry that starts the program at logon lies (or would lie); none without one.
  virtual std::optional<std::filesystem::path> entry_path() const { return std::nullopt; }
};

// A tray menu item as created for the application.
struct MenuItem {
  std::string id;
  std::string text;
};

enum class MouseButton { left, right, middle };
enum class ButtonState { up, down };

struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave } kind = Kind::click;
  MouseButton button = MouseButton::left;
  ButtonState state = ButtonState::up;
};

class AppHandle;

struct TrayOptions {
  std::string id;
  Icon icon;
  std::string tooltip;
  std::vector<MenuItem> menu;
  bool menu_on_left_click = true;
  std::function<void(AppHandle&, const std::string& item_id)> on_menu_event;
  std::function<void(AppHandle&, const TrayIconEvent&)> on_icon_event;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Per-user data folder joined with the identifier; the error is the shell's text.
  virtual Result<std::filesystem::path> app_data_dir() const = 0;
  // A path of the application's resource folder.
  virtual Result<std::filesystem::path> resolve_resource(std::string_view relative) const = 0;
  // The process arguments, program path first, as the OS gave them.
  virtual const std::vector<std::string>& args() const = 0;
  virtual std::shared_ptr<Window> get_window(std::string_view label) const = 0;
  // Sends an event to every window; callable from any thread.
  virtual void emit(const std::string& event, const support::ordered_json& payload) = 0;
  virtual StateRegistry& states() = 0;
  virtual Autostart& autostart() = 0;
  // The built-in UI files.
  virtual const AssetResolver* assets() const = 0;
  // The configuration's default window icon, when it has one.
  virtual std::optional<Icon> default_window_icon() const = 0;
  // Tray: items, then the menu from them, then the icon; each step can fail.
  virtual Result<MenuItem> create_menu_item(const std::string& id, const std::string& text) = 0;
  virtual Result<std::vector<MenuItem>> create_menu(std::vector<MenuItem> items) = 0;
  virtual Status build_tray(TrayOptions options) = 0;
  // Asks the event loop to end with this exit code.
  virtual void exit(int code) = 0;
};

}  // namespace shell
