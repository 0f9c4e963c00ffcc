#pragma once
// The shell's plugins on GTK: URL opener, file dialog, autostart, notification, window commands.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_handle.h"
#include "shell/builder.h"
#include "shell/router.h"

namespace shell::gtk {

// What the plugins need of the GTK application beyond the application handle.
class PluginHost {
 public:
  virtual ~PluginHost() = default;
  virtual AppHandle& app() = 0;
  virtual const AppContext& context() const = 0;
  // The toplevel of the window with this label; null when there is none or it is gone.
  virtual GtkWindow* gtk_window(std::string_view label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;
};

void register_plugins(CallRouter& router, const Builder& builder, PluginHost& host);
std::unique_ptr<Autostart> make_autostart(const Builder& builder, PluginHost& host);
// Scripts the enabled plugins add to every page (after the document is parsed).
std::vector<std::string> page_scripts(const Builder& builder);

// Parts of register_plugins, one file each.
void register_dialog(CallRouter& router, PluginHost& host);
void register_window_commands(CallRouter& router, PluginHost& host);
// The desktop's default handler for an address or a folder (plugins::DesktopOpener).
void open_with_desktop(const std::string& target, std::function<void(support::Status)> done);
// The opener's link-click hook.
const std::string& link_hook_script();

}  // namespace shell::gtk
