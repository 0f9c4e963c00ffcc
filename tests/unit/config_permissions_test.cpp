/*
 * Tests the permission tables, the parsing of the embedded main-window grant and its resolution
 * into per-command allow and deny lists with scopes. Fixed counts pin the size of each table and
 * of each resolved command group, naming rules tie every command to an allow and a deny
 * permission, and bad grants and unknown identifiers must fail with set messages. A hand-built
 * table then checks denials, per-command and global scopes, self-containing sets, and the checks
 * made by the authority built from the result.
 */
#include <gtest/gtest.h>

#include <set>

#include "config/permissions.h"

namespace {

using config::permission_tables;

// Commands count distinct names across all allow and deny lists of a table, so a table usually has
// twice as many permissions as commands; opener has 7 for 3 because of allow-default-urls, dialog
// 10 for 3 because ask and confirm also map to the message command.
struct TableCounts {
  const char* key;
  std::size_t permissions;
  std::size_t commands;
  std::size_t default_members;
};

// Listed in key order, because the test walks the tables alongside this array and compares keys
// one by one.
const TableCounts kTableCounts[] = {
    {"autostart", 6, 3, 3},        {"core", 0, 0, 9},        {"core:app", 30, 15, 8},
    {"core:event", 8, 4, 4},       {"core:image", 10, 5, 5}, {"core:menu", 44, 22, 22},
    {"core:path", 16, 8, 8},       {"core:resources", 2, 1, 1}, {"core:tray", 24, 12, 12},
    {"core:webview", 36, 18, 4},   {"core:window", 156, 78, 28}, {"dialog", 10, 3, 3},
    {"notification", 32, 16, 16},  {"opener", 7, 3, 3},
};

// A set, so a command named by both its allow and its deny permission is counted once.
std::set<std::string> commands_named(const config::PermissionTable& t) {
  std::set<std::string> out;
  for (const auto& [id, p] : t.permissions) {
    out.insert(p.allow.begin(), p.allow.end());
    out.insert(p.deny.begin(), p.deny.end());
  }
  return out;
}

// Permission names use dashes where command names use underscores: "is_maximized" gives
// "allow-is-maximized".
std::string dashed(std::string s) {
  for (char& c : s)
    if (c == '_') c = '-';
  return s;
}

TEST(PermissionTables, FourteenTablesInKeyOrderWithTheirCounts) {
  const auto& tables = permission_tables();
  // The table count must match before walking, or the iterator could pass the end.
  ASSERT_EQ(tables.size(), std::size(kTableCounts));
  auto it = tables.begin();
  std::size_t permissions = 0, commands = 0;
  for (const TableCounts& want : kTableCounts) {
    SCOPED_TRACE(want.key);
    ASSERT_EQ(it->first, want.key);
    const config::PermissionTable& t = it->second;
    EXPECT_EQ(t.permissions.size(), want.permissions);
    EXPECT_EQ(commands_named(t).size(), want.commands);
    EXPECT_EQ(t.default_set.identifier, "default");
    EXPECT_EQ(t.default_set.description, "");
    EXPECT_EQ(t.default_set.members.size(), want.default_members);
    permissions += t.permissions.size();
    commands += commands_named(t).size();
    ++it;
  }
  // The column sums of the table above: 381 permissions and 188 commands.
  EXPECT_EQ(permissions, 381u);
  EXPECT_EQ(commands, 188u);
}

TEST(PermissionTables, EveryCommandHasAnAllowAndADenyNamedAfterIt) {
  for (const auto& [key, t] : permission_tables()) {
    SCOPED_TRACE(key);
    for (const std::string& c : commands_named(t)) {
      // Each command found in any list must have both permissions under its dashed name, each
      // naming only that command.
      auto allow = t.permissions.find("allow-" + dashed(c));
      auto deny = t.permissions.find("deny-" + dashed(c));
      ASSERT_NE(allow, t.permissions.end()) << c;
      ASSERT_NE(deny, t.permissions.end()) << c;
      EXPECT_EQ(allow->second.allow, std::vector<std::string>{c});
      EXPECT_TRUE(allow->second.deny.empty());
      EXPECT_EQ(deny->second.deny, std::vector<std::string>{c});
      EXPECT_TRUE(deny->second.allow.empty());
    }
    for (const auto& [id, p] : t.permissions) {
      // The map key must equal the identifier stored in the permission.
      EXPECT_EQ(id, p.identifier);
      // One command each, but for the opener's address scope.
      if (id == "allow-default-urls") continue;
      EXPECT_EQ(p.allow.size() + p.deny.size(), 1u) << id;
      EXPECT_FALSE(p.scope) << id;
    }
  }
}

TEST(PermissionTables, TheSpecialPermissions) {
  const auto& dialog = permission_tables().at("dialog").permissions;
  // The ask and confirm permissions act on the message command rather than on commands of their
  // own.
  for (const char* id : {"allow-ask", "allow-confirm", "allow-message"}) EXPECT_EQ(dialog.at(id).allow, std::vector<std::string>{"message"}) << id;
  for (const char* id : {"deny-ask", "deny-confirm", "deny-message"}) EXPECT_EQ(dialog.at(id).deny, std::vector<std::string>{"message"}) << id;

  const auto& opener = permission_tables().at("opener");
  // A vector comparison, so the order of the default set's members is checked as well.
  EXPECT_EQ(opener.default_set.members, (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}));
  const config::Permission& urls = opener.permissions.at("allow-default-urls");
  EXPECT_TRUE(urls.allow.empty());
  EXPECT_TRUE(urls.deny.empty());
  ASSERT_TRUE(urls.scope);
  // The scope's allow list is compared as serialised JSON, which fixes both content and order.
  EXPECT_EQ(support::json(urls.scope->allow).dump(),
            R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])");
  EXPECT_TRUE(urls.scope->deny.empty());

  // The core default set names other tables' default sets by full identifier, which is why the
  // next test skips core when checking for local allow permissions.
  EXPECT_EQ(permission_tables().at("core").default_set.members,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
}

TEST(PermissionTables, DefaultMembersAreAllowPermissionsOfTheirTable) {
  for (const auto& [key, t] : permission_tables()) {
    if (key == "core") continue;
    for (const std::string& m : t.default_set.members) {
      EXPECT_TRUE(m.starts_with("allow-")) << key << " " << m;
      EXPECT_TRUE(t.permissions.contains(m)) << key << " " << m;
    }
  }
}

// Uses EXPECT rather than ASSERT because it returns a value; on failure it returns empty
// permissions, so later checks fail instead of dereferencing an error.
config::ResolvedPermissions resolved_main() {
  auto grant = config::parse_window_grant(config::main_window_grant_json());
  EXPECT_TRUE(grant) << grant.error();
  auto r = config::resolve(*grant, permission_tables());
  EXPECT_TRUE(r) << r.error();
  return r ? *r : config::ResolvedPermissions{};
}

TEST(WindowGrant, TheEmbeddedGrant) {
  auto grant = config::parse_window_grant(config::main_window_grant_json());
  ASSERT_TRUE(grant) << grant.error();
  EXPECT_EQ(grant->windows, std::vector<std::string>{"main"});
  EXPECT_TRUE(grant->webviews.empty());
  // Whole table defaults come first, then six single window permissions beyond the core window
  // default.
  EXPECT_EQ(grant->permissions,
            (std::vector<std::string>{"core:default", "autostart:default", "dialog:default", "notification:default",
                                      "opener:default", "core:window:allow-close", "core:window:allow-minimize",
                                      "core:window:allow-start-dragging", "core:window:allow-toggle-maximize",
                                      "core:window:allow-internal-toggle-maximize", "core:window:allow-is-maximized"}));
}

// Commands counts distinct keys of a plugin; entries counts all grant entries under them, which
// can differ when one command is granted twice.
struct GroupCounts {
  const char* plugin;
  std::size_t commands;
  std::size_t entries;
};

// Commands sum to 120 and entries to 122; window has two more entries than commands, from
// is_maximized and internal_toggle_maximize being granted twice.
const GroupCounts kGroups[] = {
    {"app", 8, 8},      {"autostart", 3, 3}, {"dialog", 3, 3},     {"event", 4, 4},  {"image", 5, 5},
    {"menu", 22, 22},   {"notification", 16, 16}, {"opener", 2, 2}, {"path", 8, 8}, {"resources", 1, 1},
    {"tray", 12, 12},   {"webview", 4, 4},   {"window", 32, 34},
};

TEST(ResolvedPermissions, CommandsAndEntriesByGroup) {
  auto r = resolved_main();
  std::map<std::string, GroupCounts> seen;
  std::size_t entries = 0;
  for (const auto& [key, list] : r.allowed) {
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    auto bar = key.find('|');
    ASSERT_NE(bar, std::string::npos) << key;
    // Skips the 7 characters of "plugin:": for "plugin:window|close" the bar is at 13, giving
    // substr(7, 6) = "window".
    std::string plugin = key.substr(7, bar - 7);
    auto& g = seen[plugin];
    g.commands += 1;
    g.entries += list.size();
    entries += list.size();
    for (const auto& e : list) {
      // Every entry comes from the local, main-window-only grant, with no webview and no command
      // scope.
      EXPECT_TRUE(e.local) << key;
      EXPECT_EQ(e.windows, std::vector<std::string>{"main"}) << key;
      EXPECT_TRUE(e.webviews.empty()) << key;
      EXPECT_FALSE(e.scope_id) << key;
    }
  }
  EXPECT_EQ(r.allowed.size(), 120u);
  EXPECT_EQ(entries, 122u);
  ASSERT_EQ(seen.size(), std::size(kGroups));
  for (const GroupCounts& want : kGroups) {
    SCOPED_TRACE(want.plugin);
    EXPECT_EQ(seen[want.plugin].commands, want.commands);
    EXPECT_EQ(seen[want.plugin].entries, want.entries);
  }
  EXPECT_TRUE(r.denied.empty());
  EXPECT_TRUE(r.command_scopes.empty());
  EXPECT_FALSE(r.has_app_acl);
  ASSERT_EQ(r.global_scopes.size(), 1u);
  // The opener's default-urls scope, which names no command, ends up as that plugin's global
  // scope.
  const shell::Scope& opener = r.global_scopes.at("opener");
  EXPECT_EQ(support::json(opener.allow).dump(),
            R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])");
  EXPECT_TRUE(opener.deny.empty());
}

std::vector<std::string> group_keys(const config::ResolvedPermissions& r, const std::string& plugin) {
  std::vector<std::string> out;
  std::string prefix = "plugin:" + plugin + "|";
  // The expected lists below are alphabetical, so they rely on allowed iterating in key order.
  for (const auto& [key, list] : r.allowed)
    if (key.starts_with(prefix)) out.push_back(key.substr(prefix.size()));
  return out;
}

TEST(ResolvedPermissions, CommandNamesOfSomeGroups) {
  auto r = resolved_main();
  using V = std::vector<std::string>;
  EXPECT_EQ(group_keys(r, "app"), (V{"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                                     "supports_multiple_windows", "toolkit_version", "version"}));
  EXPECT_EQ(group_keys(r, "autostart"), (V{"disable", "enable", "is_enabled"}));
  EXPECT_EQ(group_keys(r, "dialog"), (V{"message", "open", "save"}));
  EXPECT_EQ(group_keys(r, "event"), (V{"emit", "emit_to", "listen", "unlisten"}));
  EXPECT_EQ(group_keys(r, "opener"), (V{"open_url", "reveal_item_in_dir"}));
  EXPECT_EQ(group_keys(r, "path"), (V{"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                                      "resolve_directory"}));
  EXPECT_EQ(group_keys(r, "resources"), (V{"close"}));
  EXPECT_EQ(group_keys(r, "webview"), (V{"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}));
  EXPECT_EQ(group_keys(r, "window"),
            (V{"activity_name", "available_monitors", "close", "current_monitor", "cursor_position", "get_all_windows",
               "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
               "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
               "is_minimizable", "is_minimized", "is_resizable", "is_visible", "minimize", "monitor_from_point",
               "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "start_dragging",
               "theme", "title", "toggle_maximize"}));
  // Granted both through the core window default and explicitly, so each keeps two entries.
  EXPECT_EQ(r.allowed.at("plugin:window|is_maximized").size(), 2u);
  EXPECT_EQ(r.allowed.at("plugin:window|internal_toggle_maximize").size(), 2u);
  // Window and opener commands outside the grant must stay absent from the allowed map.
  for (const char* refused : {"plugin:window|set_title", "plugin:window|set_size", "plugin:window|hide",
                              "plugin:window|show", "plugin:opener|open_path"})
    EXPECT_FALSE(r.allowed.contains(refused)) << refused;
}

struct BadGrant {
  const char* name;
  const char* json;
  const char* error;
};

// A null message means only the "window grant: " prefix is checked, for JSON parse failures and
// duplicate keys whose wording is not pinned; a missing context is refused with the same message
// as a remote one.
const BadGrant kBadGrants[] = {
    {"not_json", "{", nullptr},
    {"not_an_object", "[]", "window grant: expected an object"},
    {"remote_context", R"({"windows":["main"],"context":"remote","permissions":[]})",
     "window grant: `context` must be \"local\": remote pages are granted nothing"},
    {"no_context", R"({"windows":["main"],"permissions":[]})",
     "window grant: `context` must be \"local\": remote pages are granted nothing"},
    {"no_windows", R"({"context":"local","permissions":[]})", "window grant: missing `windows`"},
    {"empty_windows", R"({"windows":[],"context":"local","permissions":[]})", "window grant: names no window or webview"},
    {"window_not_string", R"({"windows":["main",1],"context":"local","permissions":[]})",
     "window grant: `windows` must be a list of strings"},
    {"no_permissions", R"({"windows":["main"],"context":"local"})", "window grant: missing `permissions`"},
    {"misspelt_key", R"({"windows":["main"],"context":"local","permisions":[]})", "window grant: unknown key `permisions`"},
    {"duplicate_key", R"({"windows":["main"],"windows":["x"],"context":"local","permissions":[]})", nullptr},
};

class BadGrantTest : public ::testing::TestWithParam<BadGrant> {};

TEST_P(BadGrantTest, IsRefused) {
  auto grant = config::parse_window_grant(GetParam().json);
  ASSERT_FALSE(grant);
  if (GetParam().error) EXPECT_EQ(grant.error(), GetParam().error);
  else EXPECT_TRUE(grant.error().starts_with("window grant: ")) << grant.error();
}

// Names each instance after its case, so a failure shows e.g.
// "Grants/BadGrantTest.IsRefused/misspelt_key".
INSTANTIATE_TEST_SUITE_P(Grants, BadGrantTest, ::testing::ValuesIn(kBadGrants),
                         [](const auto& p) { return std::string(p.param.name); });

struct BadIdentifier {
  const char* id;
  const char* error;
};

TEST(ResolvedPermissions, UnknownIdentifiersAreErrors) {
  // Refused: a table key without its core prefix, an unknown command, a bare set name with no
  // table, and a trailing colon.
  const BadIdentifier cases[] = {
      {"window:allow-close", "unknown permission `window:allow-close`"},
      {"core:window:allow-fly", "unknown permission `core:window:allow-fly`"},
      {"default", "unknown permission `default`"},
      {"opener:allow-open-url:", "unknown permission `opener:allow-open-url:`"},
  };
  for (const auto& c : cases) {
    // The fields are windows, webviews and permission identifiers in that order.
    config::WindowGrant g{{"main"}, {}, {c.id}};
    auto r = config::resolve(g, permission_tables());
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(ResolvedPermissions, DenialsScopesAndCyclesOfOtherTables) {
  config::PermissionTables tables;
  auto& t = tables["core:thing"];
  // The default set lists itself by full name as its last member, which resolution must report as
  // a cycle.
  t.default_set = {"default", "", {"allow-a", "deny-b", "scoped", "core:thing:default"}};
  t.permissions["allow-a"] = {"allow-a", {"a"}, {}, std::nullopt};
  t.permissions["deny-b"] = {"deny-b", {}, {"b"}, std::nullopt};
  t.permissions["scoped"] = {"scoped", {"c"}, {}, shell::Scope{{support::json("x")}, {}}};
  t.permissions["global"] = {"global", {}, {}, shell::Scope{{support::json("y")}, {support::json("z")}}};

  auto cyclic = config::resolve({{"main"}, {}, {"core:thing:default"}}, tables);
  ASSERT_FALSE(cyclic);
  EXPECT_EQ(cyclic.error(), "permission set `core:thing:default` contains itself");

  // Dropping the self-reference lets the same tables resolve.
  t.default_set.members.pop_back();
  auto r = config::resolve({{"w*"}, {"v"}, {"core:thing:default", "core:thing:global"}}, tables);
  ASSERT_TRUE(r) << r.error();
  // Only a and c are allowed: b is denied, and global names no command, so it adds a scope but no
  // entry.
  ASSERT_EQ(r->allowed.size(), 2u);
  EXPECT_EQ(r->denied.at("plugin:thing|b").size(), 1u);
  const auto& scoped = r->allowed.at("plugin:thing|c").at(0);
  ASSERT_TRUE(scoped.scope_id);
  // A scoped permission gives its entry a scope id that looks up the scope in command_scopes.
  EXPECT_EQ(r->command_scopes.at(*scoped.scope_id).allow.at(0), "x");
  // The global scope is stored under the plugin name, here the table key without "core:".
  EXPECT_EQ(r->global_scopes.at("thing").deny.at(0), "z");
  EXPECT_EQ(r->allowed.at("plugin:thing|a").at(0).windows, std::vector<std::string>{"w*"});
  EXPECT_EQ(r->allowed.at("plugin:thing|a").at(0).webviews, std::vector<std::string>{"v"});

  // check gives no value when the call is let through and the refusal text otherwise: w2 passes
  // through the w* window pattern and v through the webview list, while x matches neither and b is
  // only denied.
  auto authority = config::make_authority(*r);
  EXPECT_FALSE(authority->check("plugin:thing|a", "w2", shell::Origin::app));
  EXPECT_FALSE(authority->check("plugin:thing|a", "v", shell::Origin::hot));
  EXPECT_EQ(authority->check("plugin:thing|a", "x", shell::Origin::app), "Command plugin:thing|a not allowed by ACL");
  EXPECT_EQ(authority->check("plugin:thing|b", "w", shell::Origin::app), "Command plugin:thing|b not allowed by ACL");
}

}  // namespace
