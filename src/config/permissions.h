#pragma once
// The page's command permissions: the shell's and its plugins' permission tables, the main
// window's grant, what the grant resolves to, and the authority the shell checks calls with.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.h"
#include "support/result.h"

namespace config {

struct Permission {
  std::string identifier;
  std::vector<std::string> allow;  // command names
  std::vector<std::string> deny;
  std::optional<shell::Scope> scope;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  // Identifiers within the same table, except in "core", whose members are full identifiers.
  std::vector<std::string> members;
};

struct PermissionTable {
  PermissionSet default_set;
  std::map<std::string, Permission> permissions;  // by identifier
};

// The fourteen tables, by table key ("core:window", "dialog", ...).
using PermissionTables = std::map<std::string, PermissionTable>;
const PermissionTables& permission_tables();

// What the program grants the pages of some windows. Only local pages can be granted.
struct WindowGrant {
  std::vector<std::string> windows;   // label patterns
  std::vector<std::string> webviews;  // label patterns
  std::vector<std::string> permissions;
};

// The grant file permissions/main.json, embedded when the program is built.
std::string_view main_window_grant_json();
support::Result<WindowGrant> parse_window_grant(std::string_view json_text);

struct ResolvedEntry {
  bool local = true;  // the only execution context a grant can name
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::optional<std::uint64_t> scope_id;
};

struct ResolvedPermissions {
  // Keys "plugin:<plugin>|<command>", in byte order.
  std::map<std::string, std::vector<ResolvedEntry>> allowed;
  std::map<std::string, std::vector<ResolvedEntry>> denied;
  std::map<std::uint64_t, shell::Scope> command_scopes;
  std::map<std::string, shell::Scope, std::less<>> global_scopes;  // by plugin name
  bool has_app_acl = false;  // the program's own commands have no table
};

// Expands the grant's sets and permissions against the tables. Fails on an identifier that
// names nothing and on a set that contains itself.
support::Result<ResolvedPermissions> resolve(const WindowGrant& grant, const PermissionTables& tables);

std::shared_ptr<const shell::PermissionAuthority> make_authority(ResolvedPermissions resolved);

// The authority for window "main", from the embedded grant. Throws when the grant does not
// resolve, which stops start-up.
std::shared_ptr<const shell::PermissionAuthority> permission_authority();

}  // namespace config
