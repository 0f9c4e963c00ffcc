#pragma once
// The shell's plugins on GTK: URL opener, file dialog, autostart, notification, window commands.
#include <memory>
#include <string>
#include <vector>

#include "shell/app_handle.h"
#include "shell/builder.h"
#include "shell/router.h"

namespace shell::gtk {

void register_plugins(CallRouter& router, const Builder& builder, AppHandle& app);
std::unique_ptr<Autostart> make_autostart(const Builder& builder, AppHandle& app);
// Scripts the enabled plugins add to every page (after the document is parsed).
std::vector<std::string> page_scripts(const Builder& builder);

}  // namespace shell::gtk
