/*
 * Routes each page call through a permission check to a plugin command or the program's handler,
 * and gives every call exactly one answer. The constructor registers the event plugin's listen,
 * unlisten, emit and emit_to commands, which share the router's EventRegistry and AppHandle.
 * Backends add more commands with add_plugin_command and name plugins they do not carry with
 * add_plugin_unsupported. route wraps route_unguarded, so that refuse_calls and thrown exceptions
 * still produce a rejection.
 */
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
  // An empty optional means "every window"; emit_to turns it into a broadcast.
  if (kind == "Any") return std::optional<std::string>{};
  // The four labelled kinds are treated alike: only the label is kept. For example
  // {"kind":"Window","label":"main"} yields "main".
  if (kind == "Window" || kind == "Webview" || kind == "WebviewWindow" || kind == "AnyLabel") {
    if (!target.contains("label") || !target["label"].is_string()) return support::fail(fmt::format("target kind {} needs a `label`", kind));
    return target["label"].get<std::string>();
  }
  return support::fail(fmt::format("unknown target kind {}", kind));
}

}  // namespace

namespace {
// What a page sends to emit, as the event's payload (null when it sent none).
support::ordered_json page_payload(const Result<std::optional<json>>& payload) {
  // The payload is converted to ordered_json by dumping and parsing it. A payload that is absent,
  // or fails to read, is sent as null rather than rejected.
  return payload && *payload ? support::ordered_json::parse((*payload)->dump()) : support::ordered_json(nullptr);
}
}  // namespace

CallRouter::CallRouter(AppHandle& app, std::shared_ptr<const PermissionAuthority> authority, CommandHandler handler,
                       bool dev_build)
    : app_(app), authority_(std::move(authority)), handler_(std::move(handler)), dev_build_(dev_build) {
  add_plugin_command("plugin:event|listen", [this](Invoke& call) {
    Args args(call, "listen");
    auto event = args.string("event");
    if (!event) return call.responder.reject_message(event.error());
    auto callback = args.required("handler", Args::read_id("a callback id"));
    if (!callback) return call.responder.reject_message(callback.error());
    // The listener is tied to the calling window's label, and the id returned is what unlisten
    // later takes as "eventId".
    auto id = events_.listen(*event, call.window_label, static_cast<std::uint32_t>(*callback));
    call.responder.resolve(json(id));
  });
  add_plugin_command("plugin:event|unlisten", [this](Invoke& call) {
    Args args(call, "unlisten");
    auto event = args.string("event");
    if (!event) return call.responder.reject_message(event.error());
    auto id = args.required("eventId", Args::read_id("an event id"));
    if (!id) return call.responder.reject_message(id.error());
    events_.unlisten(*event, static_cast<std::uint32_t>(*id));
    call.responder.resolve(json(nullptr));
  });
  add_plugin_command("plugin:event|emit", [this](Invoke& call) {
    Args args(call, "emit");
    auto event = args.string("event");
    if (!event) return call.responder.reject_message(event.error());
    app_.emit(*event, page_payload(args.any("payload")));
    call.responder.resolve(json(nullptr));
  });
  add_plugin_command("plugin:event|emit_to", [this](Invoke& call) {
    Args args(call, "emit_to");
    auto event = args.string("event");
    if (!event) return call.responder.reject_message(event.error());
    auto label = args.required("target", target_label);
    if (!label) return call.responder.reject_message(label.error());
    auto value = page_payload(args.any("payload"));
    // A broadcast goes through app_. One labelled window needs an emitter from
    // set_targeted_emitter, and without one the call is rejected.
    if (!*label) app_.emit(*event, value);
    else if (targeted_emitter_) targeted_emitter_(*event, value, **label);
    else return call.responder.reject_message("events cannot be sent to one window here");
    call.responder.resolve(json(nullptr));
  });
}

void CallRouter::add_unsupported_plugin(std::string plugin) { unsupported_.insert(std::move(plugin)); }

void CallRouter::add_plugin_command(std::string key, PluginCommand fn) { plugins_[std::move(key)] = std::move(fn); }

void CallRouter::route(Invoke call) {
  // Every call is answered once: a body that throws still rejects, naming the command.
  Responder responder = call.responder;
  std::string name = call.command;
  // Checked before the try, so once the exit has begun no command body runs at all.
  if (refusing_) return responder.reject_message(fmt::format("the program is exiting: {} was not run", name));
  try {
    route_unguarded(std::move(call));
  } catch (const std::exception& e) {
    responder.reject_message(fmt::format("{} failed: {}", name, e.what()));
  } catch (...) {
    responder.reject_message(fmt::format("{} failed: {}", name, "unknown exception"));
  }
}

void CallRouter::route_unguarded(Invoke call) {
  Origin origin = classify_caller(call.page_url, call.main_frame, dev_build_);
  const bool plugin = call.command.starts_with("plugin:");
  // Plugin commands, and any command from a non-local origin, go through the authority. A local
  // call to a program command skips it. With no authority, only non-local origins are refused.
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
    // 7 is the length of "plugin:". For example "plugin:fs|read" gives "fs", and a name without
    // '|' is kept whole.
    std::string_view plugin_name = std::string_view(call.command).substr(7);
    plugin_name = plugin_name.substr(0, plugin_name.find('|'));
    if (unsupported_.contains(plugin_name))
      return call.responder.reject_message(fmt::format("{} is not available in this shell", call.command));
    return call.responder.reject_message(fmt::format("Command {} not found", call.command));
  }
  Responder responder = call.responder;
  std::string name = call.command;
  // The handler returns false for commands it does not know, which are answered as not found. The
  // responder and name are copied because call is moved into it.
  if (!handler_ || !handler_(app_, std::move(call))) responder.reject_message(fmt::format("Command {} not found", name));
}

}  // namespace shell
