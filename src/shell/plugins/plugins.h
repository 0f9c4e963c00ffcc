#pragma once
// The portable halves of the shell's plugins: commands that need no toolkit, registered with
// the router by the backend.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/autostart.h"
#include "shell/app_handle.h"
#include "shell/router.h"
#include "shell/scope.h"

namespace shell::plugins {

// The shell's own version, answered by "plugin:app|toolkit_version".
inline constexpr std::string_view kShellVersion = "1.0.0";

struct AppInfo {
  std::string name;
  std::string version;
  std::string identifier;
};

// "plugin:app|…": the application's names and versions.
void register_app(CallRouter& router, AppInfo info);
// "plugin:path|…": path text operations and the base folders (appData etc. use the identifier).
void register_path(CallRouter& router, AppHandle& app, std::string identifier);
// "plugin:resources|close". The shell hands out no native resources, so every id is unknown.
void register_resources(CallRouter& router);

// Whether the opener's scope lets it open this address: no denied value matches and an
// allowed one does. A value is {"url": pattern}; the scheme is compared without case.
bool url_in_scope(const Scope& scope, std::string_view url);
// Hands an address, or the absolute path of a folder, to the desktop's default handler, and
// calls `done` (on the main thread) once it has been started. What it starts is the user's,
// not one of the program's children: no exit ends it.
using DesktopOpener = std::function<void(const std::string& target, std::function<void(support::Status)> done)>;
// "plugin:opener|open_url" within the opener's global scope and "plugin:opener|reveal_item_in_dir",
// both through the backend's `open`.
void register_opener(CallRouter& router, DesktopOpener open);

// "plugin:autostart|enable|disable|is_enabled", through the application's Autostart.
void register_autostart(CallRouter& router, AppHandle& app);

// The start at logon as an XDG autostart entry running this program with the launch arguments.
class XdgAutostart final : public Autostart {
 public:
  // id: the entry's file name without ".desktop"; name: what session managers show.
  XdgAutostart(std::string id, std::string name, std::vector<std::string> args)
      : id_(std::move(id)), name_(std::move(name)), args_(std::move(args)) {}
  Status enable() override;
  Status disable() override;
  Result<bool> is_enabled() override;
  std::optional<std::filesystem::path> entry_path() const override;

 private:
  std::string id_, name_;
  std::vector<std::string> args_;
};

}  // namespace shell::plugins
