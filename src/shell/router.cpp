#include "shell/router.h"

#include <fmt/format.h>

namespace shell {
namespace {

// An event target: a window label, {"kind": "Any"} (every window, none returned) or
// {"kind": "Window" | "Webview" | "WebviewWindow" | "AnyLabel", "label": ...}.
Result<std::optional<std::string>> target_label(const json& target) {
  if (target.is_string()) return target.get<std::string>();
  if (!target.is_object() || !target.contains("kind") || !target["kind"].is_string())
    return support::fail("expected a window label or an object with `kind`");
  const std::string kind = target["kind"].get<std::string>();
  if (kind == "Any") return std::optional<std::string>{};
  if (kind == "Window" || kind == "Webview" || kind == "WebviewWindow" || kind == "AnyLabel") {
    if (!target.contains("label") || !target["label"].is_string()) return support::fail(fmt::format("target kind {} needs a `label`", kind));
    return target["label"].get<std::string>();
  }
  return support::fail(fmt::format("unknown target kind {}", kind));
}

}  // namespace

namespace {
// What a page sends to emit, as the event's payload (null when it sent none).
support::ordered_json page_payload(const Result<json>& payload) {
  return payload ? support::ordered_json::parse(payload->dump()) : support::ordered_json(nullptr);
}
}  // namespace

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
    app_.emit(event->get<std::string>(), page_payload(payload));
    call.responder.resolve(json(nullptr));
  });
  add_plugin_command("plugin:event|emit_to", [this](Invoke& call) {
    auto event = plugin_string_arg(call, "event", "emit_to");
    if (!event) return call.responder.reject_message(event.error());
    auto target = plugin_arg(call, "target");
    auto label = target ? target_label(*target) : support::fail(target.error());
    if (!label) return call.responder.reject_message(invalid_arg("target", "emit_to", label.error()));
    auto payload = plugin_arg(call, "payload");
    auto value = page_payload(payload);
    if (!*label) app_.emit(*event, value);
    else if (targeted_emitter_) targeted_emitter_(*event, value, **label);
    else return call.responder.reject_message("events cannot be sent to one window here");
    call.responder.resolve(json(nullptr));
  });
}

void CallRouter::add_unsupported_plugin(std::string plugin) { unsupported_.insert(std::move(plugin)); }

void CallRouter::add_plugin_command(std::string key, PluginCommand fn) { plugins_[std::move(key)] = std::move(fn); }

void CallRouter::route(Invoke call) {
  Origin origin = classify_caller(call.page_url, call.main_frame, dev_build_);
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
    if (it != plugins_.end()) return it->second(call);
    std::string_view plugin_name = std::string_view(call.command).substr(7);
    plugin_name = plugin_name.substr(0, plugin_name.find('|'));
    if (unsupported_.contains(plugin_name))
      return call.responder.reject_message(fmt::format("{} is not available in this shell", call.command));
    return call.responder.reject_message(fmt::format("Command {} not found", call.command));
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

std::string invalid_arg(const char* key, std::string_view command, std::string_view why) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, why);
}

Result<std::string> plugin_string_arg(const Invoke& call, const char* key, std::string_view command) {
  auto value = plugin_arg(call, key);
  if (!value) return support::fail(invalid_arg(key, command, value.error()));
  if (!value->is_string()) return support::fail(invalid_arg(key, command, "expected a string"));
  return value->get<std::string>();
}

}  // namespace shell
