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
  // Any failing Result turns into a rejection with its message, so the command functions only
  // return values and never touch the responder.
  return [fn = std::move(fn)](Invoke& call) {
    Result<json> r = fn(call);
    if (r) call.responder.resolve(*r);
    else call.responder.reject_message(r.error());
  };
}

std::string normalized(const fs::path& p) {
  // For "a/b/../c/", lexically_normal gives "a/c/" and the loop strips the slash to "a/c". A lone
  // "/" is kept, and an empty path becomes ".".
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

std::string_view without_trailing_slashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}

std::string base_name(std::string_view p) {
  // "/usr/lib/" gives "lib", a bare "file" gives "file", and the root gives an empty name.
  p = without_trailing_slashes(p);
  if (p == "/") return "";
  auto slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string dir_name(std::string_view p) {
  // "/usr/lib" gives "/usr", "/usr" gives "/" (the slash is at 0), "file" gives ".", and "a//b"
  // cuts to "a/" and strips to "a".
  p = without_trailing_slashes(p);
  auto slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return std::string(without_trailing_slashes(slash == 0 ? p.substr(0, 1) : p.substr(0, slash)));
}

// TMPDIR naming a missing folder is an ordinary condition: an error to answer, not a throw.
Result<fs::path> temp_dir() {
  std::error_code ec;
  // The error_code overload reports the failure through ec instead of throwing.
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) return support::fail(ec.message());
  return dir;
}

}  // namespace

void register_app(CallRouter& router, AppInfo info) {
  auto constant = [&router](const char* key, json value) {
    // Each constant is captured once at registration and sent unchanged on every call.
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
    // Both arguments are checked, so a malformed call is still rejected even though nothing is
    // stored.
    Args args(call, "register_listener");
    auto event = args.string("event");
    if (!event) return support::fail(event.error());
    auto handler = args.required("handler", Args::read_id("a callback id"));
    if (!handler) return support::fail(handler.error());
    return json(nullptr);
  }));
  router.add_plugin_command("plugin:app|remove_listener", answering([](const Invoke& call) -> Result<json> {
    // Only the event name is checked; any handler argument is not read.
    auto event = Args(call, "remove_listener").string("event");
    if (!event) return support::fail(event.error());
    return json(nullptr);
  }));
}

void register_path(CallRouter& router, AppHandle& app, std::string identifier) {
  auto on_path = [&router](const char* command, auto fn) {
    // Every path command first requires a string "path" argument and rejects before its function
    // runs if it is missing or of the wrong type.
    router.add_plugin_command(fmt::format("plugin:path|{}", command), answering([command, fn](const Invoke& call) -> Result<json> {
      Args args(call, command);
      auto path = args.string("path");
      if (!path) return support::fail(path.error());
      return fn(args, *path);
    }));
  };
  on_path("basename", [](const Args& args, const std::string& path) -> Result<json> {
    std::string name = base_name(path);
    auto ext = args.optional_string("ext");
    if (!ext) return support::fail(ext.error());
    // The extension is removed only when the name is longer than it: "a.txt" with ".txt" gives
    // "a", while ".txt" with ".txt" stays ".txt".
    if (const auto& e = *ext; e && name.size() > e->size() && name.ends_with(*e)) name.resize(name.size() - e->size());
    return json(name);
  });
  on_path("dirname", [](const Args&, const std::string& path) -> Result<json> { return json(dir_name(path)); });
  on_path("extname", [](const Args&, const std::string& path) -> Result<json> {
    std::string name = base_name(path);
    // The last dot counts, so "archive.tar.gz" gives "gz", and "notes" gives an empty string.
    auto dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension.
    return json(dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1));
  });
  // Only a leading slash makes a path absolute; no other form is recognised.
  on_path("is_absolute", [](const Args&, const std::string& path) -> Result<json> { return json(path.starts_with('/')); });
  on_path("normalize", [](const Args&, const std::string& path) -> Result<json> { return json(normalized(path)); });

  router.add_plugin_command("plugin:path|join", answering([](const Invoke& call) -> Result<json> {
    auto parts = Args(call, "join").strings("paths");
    if (!parts) return support::fail(parts.error());
    std::string joined;
    for (const std::string& p : *parts) {
      // Empty parts are skipped. An absolute later part does not restart: "a" and "/b" make
      // "a//b", which lexically_normal collapses to "a/b".
      if (p.empty()) continue;
      joined += joined.empty() ? p : "/" + p;
    }
    return json(normalized(joined));
  }));
  router.add_plugin_command("plugin:path|resolve", answering([](const Invoke& call) -> Result<json> {
    auto parts = Args(call, "resolve").strings("paths");
    if (!parts) return support::fail(parts.error());
    std::error_code ec;
    // Resolution starts at the process's working directory, so the same relative parts can give
    // different answers after a directory change.
    fs::path at = fs::current_path(ec);
    if (ec) return support::fail(fmt::format("resolve: {}", ec.message()));
    // For ["x", "/etc", "y"] the result is "/etc/y".
    for (const std::string& p : *parts) at /= p;  // an absolute part starts over
    return json(normalized(at));
  }));
  router.add_plugin_command("plugin:path|resolve_directory", answering([&app, identifier](const Invoke& call) -> Result<json> {
    Args args(call, "resolve_directory");
    auto name = args.string("directory");
    if (!name) return support::fail(name.error());
    auto user = [](platform::UserDir d) { return platform::user_dir(d); };
    // App-specific folders are the user folder with the identifier appended; a failure to find the
    // base folder passes through unchanged.
    auto below = [&](platform::UserDir d) -> Result<fs::path> {
      auto base = platform::user_dir(d);
      if (!base) return base;
      return *base / identifier;
    };
    // The placeholder failure is overwritten by every known name, and an unknown name returns
    // before it is read.
    Result<fs::path> base = support::fail("");
    if (*name == "home") base = user(platform::UserDir::home);
    else if (*name == "config") base = user(platform::UserDir::config);
    else if (*name == "data") base = user(platform::UserDir::data);
    else if (*name == "cache") base = user(platform::UserDir::cache);
    else if (*name == "appConfig") base = below(platform::UserDir::config);
    else if (*name == "appCache") base = below(platform::UserDir::cache);
    else if (*name == "appData") base = app.app_data_dir();
    else if (*name == "resource") base = app.resolve_resource("");
    else if (*name == "temp") base = temp_dir();
    else return support::fail(args.invalid("directory", fmt::format("unknown folder {}", *name)));
    // The failure message names the requested folder, for example "resolve temp: ..." when the
    // temporary folder cannot be found.
    if (!base) return support::fail(fmt::format("resolve {}: {}", *name, base.error()));
    fs::path result = *base;
    auto rel = args.optional_string("path");
    if (!rel) return support::fail(rel.error());
    if (*rel) {
      fs::path tail(**rel);
      // The optional tail must be relative, so an absolute tail cannot replace the resolved base
      // folder.
      if (tail.is_absolute()) return support::fail(args.invalid("path", "expected a relative path"));
      result /= tail;
    }
    return json(normalized(result));
  }));
}

void register_resources(CallRouter& router) {
  router.add_plugin_command("plugin:resources|close", answering([](const Invoke& call) -> Result<json> {
    auto rid = Args(call, "close").required("rid", Args::read_id("a resource id"));
    if (!rid) return support::fail(rid.error());
    // Every well-formed id is rejected as invalid; a missing or malformed id gets the argument
    // error instead.
    return support::fail(fmt::format("resource id {} is invalid", *rid));
  }));
}

}  // namespace shell::plugins
