/*
 * Turns the main window's embedded JSON grant into the authority the shell consults before each
 * command. parse_window_grant checks the document strictly. Resolver then expands its identifiers
 * against the permission tables into allow and deny lists keyed "plugin:<plugin>|<command>", plus
 * any scopes. TableAuthority answers checks from that result. permission_authority runs these
 * three steps in order and throws on any failure, so a bad grant stops start-up instead of
 * producing a narrower authority.
 */
#include "config/permissions.h"

#include <fmt/format.h>

#include <set>
#include <stdexcept>

#include "support/json.h"

namespace config {
namespace {

using support::fail;
using support::json;

// A missing optional key gives an empty list. A non-array value, or any non-string item, fails the
// whole key; for example, ["main", 3] stops with one item against a size of two.
support::Result<std::vector<std::string>> string_list(const json& doc, const char* key, bool required) {
  if (!doc.contains(key)) {
    if (required) return fail(fmt::format("window grant: missing `{}`", key));
    return std::vector<std::string>{};
  }
  const json& v = doc[key];
  std::vector<std::string> out;
  if (v.is_array()) {
    for (const json& item : v) {
      if (!item.is_string()) break;
      out.push_back(item.get<std::string>());
    }
    if (out.size() == v.size()) return out;
  }
  return fail(fmt::format("window grant: `{}` must be a list of strings", key));
}

// "core:window:allow-close" → {"core:window", "allow-close"}.
std::pair<std::string_view, std::string_view> split_identifier(std::string_view full) {
  // rfind is used because the table key itself may contain a colon, as in "core:window".
  auto colon = full.rfind(':');
  // An identifier without a colon has an empty table key, which expand rejects as unknown.
  if (colon == std::string_view::npos) return {{}, full};
  return {full.substr(0, colon), full.substr(colon + 1)};
}

std::string_view plugin_name(std::string_view table_key) {
  constexpr std::string_view core = "core:";
  // "core:window" becomes "window" and "dialog" stays as it is; this is the plugin name used in
  // command keys.
  return table_key.starts_with(core) ? table_key.substr(core.size()) : table_key;
}

class Resolver {
 public:
  Resolver(const WindowGrant& grant, const PermissionTables& tables) : grant_(grant), tables_(tables) {}

  // Stops at the first identifier that fails, and the partial output is discarded.
  support::Result<ResolvedPermissions> run() {
    for (const std::string& id : grant_.permissions)
      if (auto st = expand(id); !st) return fail(st.error());
    return std::move(out_);
  }

 private:
  support::Status expand(const std::string& full) {
    auto [table_key, local] = split_identifier(full);
    auto table = tables_.find(std::string(table_key));
    if (table_key.empty() || table == tables_.end()) return fail(fmt::format("unknown permission `{}`", full));
    const PermissionTable& t = table->second;
    // The "default" set expands its members recursively. visiting_ holds the sets still open on
    // the current path, so reaching one again is a cycle. The same set expanded twice in sequence
    // is accepted and adds its entries twice.
    if (local == t.default_set.identifier) {
      if (!visiting_.insert(full).second) return fail(fmt::format("permission set `{}` contains itself", full));
      for (const std::string& member : t.default_set.members) {
        // Members with a colon name another table; the others are of this table.
        std::string member_full = member.find(':') != std::string::npos ? member : fmt::format("{}:{}", table_key, member);
        if (auto st = expand(member_full); !st) return st;
      }
      visiting_.erase(full);
      return {};
    }
    auto p = t.permissions.find(std::string(local));
    if (p == t.permissions.end()) return fail(fmt::format("unknown permission `{}`", full));
    add(plugin_name(table_key), p->second);
    return {};
  }

  void add(std::string_view plugin, const Permission& p) {
    ResolvedEntry entry;
    entry.windows = grant_.windows;
    entry.webviews = grant_.webviews;
    // A permission that has a scope but no commands, such as "allow-default-urls", extends the
    // plugin's global scope instead of any command's entries.
    if (p.scope && p.allow.empty() && p.deny.empty()) {
      auto& global = out_.global_scopes[std::string(plugin)];
      global.allow.insert(global.allow.end(), p.scope->allow.begin(), p.scope->allow.end());
      global.deny.insert(global.deny.end(), p.scope->deny.begin(), p.scope->deny.end());
      return;
    }
    if (p.scope) {
      // Scope ids count up from 1 within one resolve run. A scoped permission gets one id, and its
      // allow and deny entries share it.
      entry.scope_id = next_scope_id_++;
      out_.command_scopes.emplace(*entry.scope_id, *p.scope);
    }
    // Each grant of a command appends another entry, with the window and webview patterns copied
    // from the grant.
    for (const std::string& c : p.allow) out_.allowed[fmt::format("plugin:{}|{}", plugin, c)].push_back(entry);
    for (const std::string& c : p.deny) out_.denied[fmt::format("plugin:{}|{}", plugin, c)].push_back(entry);
  }

  const WindowGrant& grant_;
  const PermissionTables& tables_;
  ResolvedPermissions out_;
  std::set<std::string> visiting_;
  std::uint64_t next_scope_id_ = 1;
};

class TableAuthority final : public shell::PermissionAuthority {
 public:
  explicit TableAuthority(ResolvedPermissions resolved) : resolved_(std::move(resolved)) {}

  // Returns none to allow the call, otherwise an error message. Any matching denial refuses the
  // call even when an allow also matches. A match needs the exact command key, a local origin, and
  // a window or webview pattern that globs the label.
  std::optional<std::string> check(const std::string& command, const std::string& label, shell::Origin origin) const override {
    auto matches = [&](const std::map<std::string, std::vector<ResolvedEntry>>& map) {
      auto it = map.find(command);
      if (it == map.end()) return false;
      for (const ResolvedEntry& e : it->second) {
        // Entries name local pages only; a remote page matches none of them.
        if (!e.local || !shell::is_local(origin)) continue;
        for (const auto* patterns : {&e.windows, &e.webviews})
          for (const std::string& pattern : *patterns)
            if (shell::glob_match(pattern, label)) return true;
      }
      return false;
    };
    if (!matches(resolved_.denied) && matches(resolved_.allowed)) return std::nullopt;
    return fmt::format("Command {} not allowed by ACL", command);
  }

  // Counts the allow entries for the key without looking at label or origin.
  std::size_t entries_for(const std::string& command) const override {
    auto it = resolved_.allowed.find(command);
    return it == resolved_.allowed.end() ? 0 : it->second.size();
  }

  shell::Scope global_scope(std::string_view plugin) const override {
    auto it = resolved_.global_scopes.find(plugin);
    // An unknown plugin gets an empty scope.
    return it == resolved_.global_scopes.end() ? shell::Scope{} : it->second;
  }

 private:
  ResolvedPermissions resolved_;
};

}  // namespace

support::Result<WindowGrant> parse_window_grant(std::string_view json_text) {
  // Duplicate keys fail here and unknown keys fail below, so a misspelt key is reported instead of
  // being ignored.
  auto parsed = support::parse_strict(json_text, {.reject_duplicate_keys = true});
  if (!parsed) return fail("window grant: " + parsed.error());
  const json& doc = *parsed;
  if (!doc.is_object()) return fail("window grant: expected an object");
  static const std::set<std::string> known = {"identifier", "description", "windows", "webviews", "context", "permissions"};
  for (const auto& [key, value] : doc.items())
    if (!known.contains(key)) return fail(fmt::format("window grant: unknown key `{}`", key));
  for (const char* key : {"identifier", "description"})
    if (doc.contains(key) && !doc[key].is_string()) return fail(fmt::format("window grant: `{}` must be a string", key));
  // "context" must be present and equal to the string "local".
  if (!doc.contains("context") || doc["context"] != "local")
    return fail("window grant: `context` must be \"local\": remote pages are granted nothing");
  WindowGrant grant;
  auto windows = string_list(doc, "windows", true);
  if (!windows) return fail(windows.error());
  auto webviews = string_list(doc, "webviews", false);
  if (!webviews) return fail(webviews.error());
  auto permissions = string_list(doc, "permissions", true);
  if (!permissions) return fail(permissions.error());
  // At least one window or webview pattern is required. An empty permissions list passes and
  // grants nothing.
  if (windows->empty() && webviews->empty()) return fail("window grant: names no window or webview");
  grant.windows = std::move(*windows);
  grant.webviews = std::move(*webviews);
  grant.permissions = std::move(*permissions);
  return grant;
}

support::Result<ResolvedPermissions> resolve(const WindowGrant& grant, const PermissionTables& tables) {
  return Resolver(grant, tables).run();
}

std::shared_ptr<const shell::PermissionAuthority> make_authority(ResolvedPermissions resolved) {
  return std::make_shared<TableAuthority>(std::move(resolved));
}

std::shared_ptr<const shell::PermissionAuthority> permission_authority() {
  auto grant = parse_window_grant(main_window_grant_json());
  if (!grant) throw std::runtime_error(grant.error());
  auto resolved = resolve(*grant, permission_tables());
  if (!resolved) throw std::runtime_error("window grant: " + resolved.error());
  return make_authority(std::move(*resolved));
}

}  // namespace config
