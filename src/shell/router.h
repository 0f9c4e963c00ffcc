#pragma once
// Routes one page call: permission check, then a plugin command or the program's dispatcher.
#include <functional>
#include <map>
#include <string>

#include "shell/app_handle.h"
#include "shell/builder.h"
#include "shell/context.h"
#include "shell/events.h"

namespace shell {

using PluginCommand = std::function<void(Invoke&)>;

class CallRouter {
 public:
  CallRouter(AppHandle& app, std::shared_ptr<const PermissionAuthority> authority, CommandHandler handler, bool dev_build);

  void add_plugin_command(std::string key, PluginCommand fn);
  void route(Invoke call);
  EventRegistry& events() { return events_; }

 private:
  AppHandle& app_;
  std::shared_ptr<const PermissionAuthority> authority_;
  CommandHandler handler_;
  bool dev_build_;
  EventRegistry events_;
  std::map<std::string, PluginCommand, std::less<>> plugins_;
};

// Reads a member of a plugin command's argument object; the error names the key.
Result<json> plugin_arg(const Invoke& call, const char* key);

}  // namespace shell
