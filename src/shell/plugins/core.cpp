// The app, path and resources groups.
#include <fmt/format.h>

#include <filesystem>
#include <map>

#include "platform/xdg_dirs.h"
#include "shell/plugins/plugins.h"

namespace shell::plugins {
namespace {

namespace fs = std::filesystem;

// Answers what `fn` gives: a value, or the message of its failure.
template <class Fn>
PluginCommand answering(Fn fn) {
  return [fn = std::move(fn)](Invoke& call) {
    Result<json> r = fn(call);
    if (r) call.responder.resolve(*r);
    else call.responder.reject_message(r.error());
  };
}

Result<std::vector<std::string>> string_list_arg(const Invoke& call, const char* key, std::string_view command) {
  auto value = plugin_arg(call, key);
  if (!value) return support::fail(invalid_arg(key, command, value.error()));
  std::vector<std::string> out;
  if (value->is_array())
    for (const json& item : *value)
      if (item.is_string()) out.push_back(item.get<std::string>());
  if (!value->is_array() || out.size() != value->size()) return support::fail(invalid_arg(key, command, "expected a list of strings"));
  return out;
}

std::string normalized(const fs::path& p) {
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

std::string_view without_trailing_slashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}

std::string base_name(std::string_view p) {
  p = without_trailing_slashes(p);
  if (p == "/") return "";
  auto slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string dir_name(std::string_view p) {
  p = without_trailing_slashes(p);
  auto slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return std::string(without_trailing_slashes(slash == 0 ? p.substr(0, 1) : p.substr(0, slash)));
}

}  // namespace

void register_app(CallRouter& router, AppInfo info) {
  auto constant = [&router](const char* key, json value) {
    router.add_plugin_command(key, [value = std::move(value)](Invoke& call) { call.responder.resolve(value); });
  };
  constant("plugin:app|name", info.name);
  constant("plugin:app|version", info.version);
  constant("plugin:app|identifier", info.identifier);
  constant("plugin:app|toolkit_version", std::string(kShellVersion));
  // The program runs as built, not from an installer format it could name.
  constant("plugin:app|bundle_type", nullptr);
  constant("plugin:app|supports_multiple_windows", true);
  // The shell raises no application-level events, so a listener is accepted and never called.
  router.add_plugin_command("plugin:app|register_listener", answering([](const Invoke& call) -> Result<json> {
    auto event = plugin_string_arg(call, "event", "register_listener");
    if (!event) return support::fail(event.error());
    auto handler = plugin_arg(call, "handler");
    if (!handler || !handler->is_number_unsigned())
      return support::fail(invalid_arg("handler", "register_listener", handler ? "expected a callback id" : handler.error()));
    return json(nullptr);
  }));
  router.add_plugin_command("plugin:app|remove_listener", answering([](const Invoke& call) -> Result<json> {
    auto event = plugin_string_arg(call, "event", "remove_listener");
    if (!event) return support::fail(event.error());
    return json(nullptr);
  }));
}

void register_path(CallRouter& router, AppHandle& app, std::string identifier) {
  auto on_path = [&router](const char* command, auto fn) {
    router.add_plugin_command(fmt::format("plugin:path|{}", command), answering([command, fn](const Invoke& call) -> Result<json> {
      auto path = plugin_string_arg(call, "path", command);
      if (!path) return support::fail(path.error());
      return fn(call, *path);
    }));
  };
  on_path("basename", [](const Invoke& call, const std::string& path) -> Result<json> {
    std::string name = base_name(path);
    if (auto ext = plugin_arg(call, "ext"); ext && ext->is_string()) {
      std::string e = ext->get<std::string>();
      if (name.size() > e.size() && name.ends_with(e)) name.resize(name.size() - e.size());
    }
    return json(name);
  });
  on_path("dirname", [](const Invoke&, const std::string& path) -> Result<json> { return json(dir_name(path)); });
  on_path("extname", [](const Invoke&, const std::string& path) -> Result<json> {
    std::string name = base_name(path);
    auto dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension.
    return json(dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1));
  });
  on_path("is_absolute", [](const Invoke&, const std::string& path) -> Result<json> { return json(path.starts_with('/')); });
  on_path("normalize", [](const Invoke&, const std::string& path) -> Result<json> { return json(normalized(path)); });

  router.add_plugin_command("plugin:path|join", answering([](const Invoke& call) -> Result<json> {
    auto parts = string_list_arg(call, "paths", "join");
    if (!parts) return support::fail(parts.error());
    std::string joined;
    for (const std::string& p : *parts) {
      if (p.empty()) continue;
      joined += joined.empty() ? p : "/" + p;
    }
    return json(normalized(joined));
  }));
  router.add_plugin_command("plugin:path|resolve", answering([](const Invoke& call) -> Result<json> {
    auto parts = string_list_arg(call, "paths", "resolve");
    if (!parts) return support::fail(parts.error());
    std::error_code ec;
    fs::path at = fs::current_path(ec);
    if (ec) return support::fail(fmt::format("resolve: {}", ec.message()));
    for (const std::string& p : *parts) at /= p;  // an absolute part starts over
    return json(normalized(at));
  }));
  router.add_plugin_command("plugin:path|resolve_directory", answering([&app, identifier](const Invoke& call) -> Result<json> {
    auto name = plugin_string_arg(call, "directory", "resolve_directory");
    if (!name) return support::fail(name.error());
    auto user = [](platform::UserDir d) { return platform::user_dir(d); };
    auto below = [&](platform::UserDir d) -> Result<fs::path> {
      auto base = platform::user_dir(d);
      if (!base) return base;
      return *base / identifier;
    };
    Result<fs::path> base = support::fail("");
    if (*name == "home") base = user(platform::UserDir::home);
    else if (*name == "config") base = user(platform::UserDir::config);
    else if (*name == "data") base = user(platform::UserDir::data);
    else if (*name == "cache") base = user(platform::UserDir::cache);
    else if (*name == "appConfig") base = below(platform::UserDir::config);
    else if (*name == "appCache") base = below(platform::UserDir::cache);
    else if (*name == "appData") base = app.app_data_dir();
    else if (*name == "resource") base = app.resolve_resource("");
    else if (*name == "temp") base = fs::temp_directory_path();
    else return support::fail(invalid_arg("directory", "resolve_directory", fmt::format("unknown folder {}", *name)));
    if (!base) return support::fail(fmt::format("resolve {}: {}", *name, base.error()));
    fs::path result = *base;
    if (auto rel = plugin_arg(call, "path"); rel && rel->is_string()) {
      fs::path tail(rel->get<std::string>());
      if (tail.is_absolute()) return support::fail(invalid_arg("path", "resolve_directory", "expected a relative path"));
      result /= tail;
    }
    return json(normalized(result));
  }));
}

void register_resources(CallRouter& router) {
  router.add_plugin_command("plugin:resources|close", answering([](const Invoke& call) -> Result<json> {
    auto rid = plugin_arg(call, "rid");
    if (!rid || !rid->is_number_unsigned())
      return support::fail(invalid_arg("rid", "close", rid ? "expected a resource id" : rid.error()));
    return support::fail(fmt::format("resource id {} is invalid", rid->get<std::uint64_t>()));
  }));
}

}  // namespace shell::plugins
