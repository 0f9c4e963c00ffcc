#pragma once
// Routes one page call: permission check, then a plugin command or the program's dispatcher.
#include <functional>
#include <map>
#include <set>
#include <string>

#include "shell/app_handle.h"
#include "shell/args.h"
#include "shell/builder.h"
#include "shell/context.h"
#include "shell/events.h"

namespace shell {

using PluginCommand = std::function<void(Invoke&)>;
// Delivers an event to the pages of the windows with this label.
using TargetedEmitter = std::function<void(const std::string& event, const support::ordered_json& payload, const std::string& window_label)>;

class CallRouter {
 public:
  CallRouter(AppHandle& app, std::shared_ptr<const PermissionAuthority> authority, CommandHandler handler, bool dev_build);

  void add_plugin_command(std::string key, PluginCommand fn);
  // Commands of this plugin that pass the check but have no handler answer that the shell
  // does not carry them out, rather than "not found".
  void add_unsupported_plugin(std::string plugin);
  void set_targeted_emitter(TargetedEmitter emitter) { targeted_emitter_ = std::move(emitter); }
  // Answers every call exactly once, a rejection when its body throws.
  void route(Invoke call);
  // The program's exit has begun: from now on every call is refused, none runs.
  void refuse_calls() { refusing_ = true; }
  EventRegistry& events() { return events_; }
  const PermissionAuthority* authority() const { return authority_.get(); }

 private:
  void route_unguarded(Invoke call);
  AppHandle& app_;
  std::shared_ptr<const PermissionAuthority> authority_;
  CommandHandler handler_;
  bool dev_build_;
  EventRegistry events_;
  std::map<std::string, PluginCommand, std::less<>> plugins_;
  std::set<std::string, std::less<>> unsupported_;
  TargetedEmitter targeted_emitter_;
  bool refusing_ = false;
};

}  // namespace shell
