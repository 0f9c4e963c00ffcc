// The permission tables of the shell and its plugins. Each command of a table has an "allow-"
// and a "deny-" permission named after it with '_' written as '-'.
#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "config/permissions.h"

namespace config {
namespace {

using Names = std::vector<std::string_view>;

// One table's key, its command names and the data its "default" set is built from.
struct TableData {
  std::string_view key;
  Names commands;
  // The default set: the "allow-" permissions of these commands...
  Names default_commands;
  // ...or, when given, exactly these members.
  Names default_members = {};
};

// clang-format off
const TableData kTables[] = {
  {"autostart", {"disable", "enable", "is_enabled"},
                {"disable", "enable", "is_enabled"}},
  {"core", {}, {},
   {"core:path:default", "core:event:default", "core:window:default", "core:webview:default", "core:app:default",
    "core:image:default", "core:resources:default", "core:menu:default", "core:tray:default"}},
  {"core:app",
   {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit", "identifier", "name", "register_listener",
    "remove_listener", "restart", "set_app_name", "set_app_theme", "supports_multiple_windows", "toolkit_version",
    "version"},
   {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
    "toolkit_version", "version"}},
  {"core:event", {"emit", "emit_to", "listen", "unlisten"},
                 {"emit", "emit_to", "listen", "unlisten"}},
  {"core:image", {"from_bytes", "from_path", "new", "rgba", "size"},
                 {"from_bytes", "from_path", "new", "rgba", "size"}},
  {"core:menu",
   {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
    "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
    "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text", "text"},
   {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
    "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
    "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
  {"core:path",
   {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
   {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
  {"core:resources", {"close"}, {"close"}},
  {"core:tray",
   {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
    "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
   {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
    "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
  {"core:webview",
   {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
    "internal_toggle_devtools", "navigate", "print", "reload", "set_webview_background_color", "set_webview_focus",
    "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide",
    "webview_position", "webview_show", "webview_size"},
   {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
  {"core:window",
   {"activity_name", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
    "destroy", "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
    "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable",
    "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize", "minimize",
    "monitor_from_point", "outer_position", "outer_size", "present", "primary_monitor", "request_user_attention",
    "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top", "set_background_color",
    "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
    "set_cursor_visible", "set_decorations", "set_enabled", "set_focus", "set_focusable", "set_fullscreen",
    "set_icon", "set_ignore_cursor_events", "set_keep_below", "set_max_size", "set_maximizable", "set_min_size",
    "set_minimizable", "set_modal", "set_opacity", "set_position", "set_resizable", "set_shadow", "set_size",
    "set_skip_pager", "set_skip_taskbar", "set_theme", "set_title", "set_visible_on_all_workspaces", "show",
    "start_dragging", "start_resize_dragging", "stick", "theme", "title", "toggle_maximize", "unfullscreen",
    "unmaximize", "unminimize", "unstick"},
   {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
    "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
    "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
    "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
    "scale_factor", "scene_identifier", "theme", "title"}},
  // "allow-ask" and "allow-confirm" (and their denials) name "message" too: see below.
  {"dialog", {"message", "open", "save"}, {"message", "open", "save"}},
  {"notification",
   {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
    "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
    "register_listener", "remove_active", "request_permission", "show"},
   {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
    "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
    "register_listener", "remove_active", "request_permission", "show"}},
  {"opener", {"open_path", "open_url", "reveal_item_in_dir"}, {},
   {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
};
// clang-format on

// The addresses the opener hands to the system: web, mail and telephone links.
shell::Scope default_urls() {
  // Each pattern becomes one allow entry of the form {"url": pattern}; the scope has no deny
  // entries.
  shell::Scope s;
  for (const char* url : {"mailto:*", "tel:*", "http://*", "https://*"}) s.allow.push_back(support::json{{"url", url}});
  return s;
}

// Turns a command name into the form used in permission identifiers, for example "is_enabled" into
// "is-enabled".
std::string dashed(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// std::map::emplace keeps the first permission with a given identifier, so a later duplicate is
// dropped rather than replacing it.
void add(PermissionTable& table, Permission p) {
  std::string id = p.identifier;
  table.permissions.emplace(std::move(id), std::move(p));
}

// Each command yields two permissions: "allow-x" lists command x in allow, and "deny-x" lists it
// in deny. For example, autostart gets six permissions, and its default set is allow-disable,
// allow-enable and allow-is-enabled.
PermissionTables build() {
  PermissionTables tables;
  for (const TableData& data : kTables) {
    PermissionTable table;
    // The resolver expands a set only when the local part of an identifier equals this name.
    table.default_set.identifier = "default";
    for (std::string_view c : data.commands) {
      add(table, {"allow-" + dashed(c), {std::string(c)}, {}, std::nullopt});
      add(table, {"deny-" + dashed(c), {}, {std::string(c)}, std::nullopt});
    }
    // Members from default_commands come first as "allow-" identifiers; explicit default_members
    // follow verbatim.
    for (std::string_view c : data.default_commands) table.default_set.members.push_back("allow-" + dashed(c));
    // "core" has no commands, so its default set consists only of these members, which are full
    // identifiers of other tables. The opener members have no colon and are resolved inside the
    // opener table.
    for (std::string_view m : data.default_members) table.default_set.members.emplace_back(m);
    tables.emplace(std::string(data.key), std::move(table));
  }
  // The ask and confirm forms are added after the loop and name the command "message", so granting
  // "dialog:allow-ask" also allows the message command. at() throws if the table key is absent
  // from kTables.
  PermissionTable& dialog = tables.at("dialog");
  for (const char* form : {"ask", "confirm"}) {
    add(dialog, {fmt::format("allow-{}", form), {"message"}, {}, std::nullopt});
    add(dialog, {fmt::format("deny-{}", form), {}, {"message"}, std::nullopt});
  }
  // This permission lists no commands and carries only a scope, so the resolver merges it into the
  // opener plugin's global scope.
  add(tables.at("opener"), {"allow-default-urls", {}, {}, default_urls()});
  return tables;
}

}  // namespace

const PermissionTables& permission_tables() {
  // Built on the first call only; initialisation of a function-local static happens once, even
  // when threads race to it.
  static const PermissionTables tables = build();
  return tables;
}

}  // namespace config
