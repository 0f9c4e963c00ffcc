#include "shell/router.h"

#include <fmt/format.h>

namespace shell {

CallRouter::CallRouter(AppHandle& app, std::shared_ptr<const PermissionAuthority> authority, CommandHandler handler,
                       bool dev_build)
    : app_(app), authority_(std::move(authority)), handler_(std::move(handler)), dev_build_(dev_build) {
  add_plugin_command("plugin:event|listen", [this](Invoke& call) {
    auto event = plugin_arg(call, "event");
    auto callback = plugin_arg(call, "handler");
    if (!event || !event->is_string()) return call.responder.reject_message(fmt::format("invalid args `event` for command `listen`: {}", event ? "expected a string" : event.error()));
    if (!callback || !callback->is_number_unsigned()) return call.responder.reject_message(fmt::format("invalid args `handler` for command `listen`: {}", callback ? "expected a callback id" : callback.error()));
    auto id = events_.listen(event->get<std::string>(), call.window_label, callback->get<std::uint32_t>());
    call.responder.resolve(json(id));
  });
  add_plugin_command("plugin:event|unlisten", [this](Invoke& call) {
    auto event = plugin_arg(call, "event");
    auto id = plugin_arg(call, "eventId");
    if (!event || !event->is_string()) return call.responder.reject_message(fmt::format("invalid args `event` for command `unlisten`: {}", event ? "expected a string" : event.error()));
    if (!id || !id->is_number_unsigned()) return call.responder.reject_message(fmt::format("invalid args `eventId` for command `unlisten`: {}", id ? "expected an event id" : id.error()));
    events_.unlisten(event->get<std::string>(), id->get<std::uint32_t>());
    call.responder.resolve(json(nullptr));
  });
  add_plugin_command("plugin:event|emit", [this](Invoke& call) {
    auto event = plugin_arg(call, "event");
    if (!event || !event->is_string()) return call.responder.reject_message(fmt::format("invalid args `event` for command `emit`: {}", event ? "expected a string" : event.error()));
    auto payload = plugin_arg(call, "payload");
    app_.emit(event->get<std::string>(), payload ? *payload : json(nullptr));
    call.responder.resolve(json(nullptr));
  });
}

void CallRouter::add_plugin_command(std::string key, PluginCommand fn) { plugins_[std::move(key)] = std::move(fn); }

void CallRouter::route(Invoke call) {
  Origin origin = classify_origin(call.page_url, dev_build_);
  const bool plugin = call.command.starts_with("plugin:");
  if (plugin || !is_local(origin)) {
    if (authority_) {
      if (auto refused = authority_->check(call.command, call.window_label, origin)) return call.responder.reject_message(*refused);
    } else if (!is_local(origin)) {
      return call.responder.reject_message(fmt::format("Command {} not allowed by ACL", call.command));
    }
  }
  if (plugin) {
    auto it = plugins_.find(call.command);
    if (it == plugins_.end()) return call.responder.reject_message(fmt::format("Command {} not found", call.command));
    return it->second(call);
  }
  Responder responder = call.responder;
  std::string name = call.command;
  if (!handler_ || !handler_(app_, std::move(call))) responder.reject_message(fmt::format("Command {} not found", name));
}

Result<json> plugin_arg(const Invoke& call, const char* key) {
  const json* obj = std::get_if<json>(&call.payload);
  if (!obj) return support::fail(fmt::format("command expected a value for key {} but the IPC call used a bytes payload", key));
  if (!obj->is_object() || !obj->contains(key)) return support::fail(fmt::format("missing required key {}", key));
  return (*obj)[key];
}

}  // namespace shell
