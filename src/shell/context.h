#pragma once
// The fixed configuration the shell is built from.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/bridge.h"
#include "shell/scope.h"

namespace shell {

struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;  // borrowed constant data, straight alpha, rows top to bottom
};

struct WindowSettings {
  std::string label;
  std::string url;  // page of the app origin, e.g. "index.html"
  std::string title;
  double width = 800, height = 600;
  double min_width = 0, min_height = 0;
  bool visible = true;
  bool decorations = true;
  bool resizable = true;
};

struct ShellConfig {
  std::string product_name;
  std::string main_binary_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  std::string dev_url;  // development server; only a development build loads from it
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
};

struct PackageMetadata {
  SemVer version;
};

struct ResolvedAsset {
  std::string bytes;
  std::string mime;
  std::optional<std::string> csp;
};

// The built-in UI files, served at the app origin and as the hot protocol's fallback.
class AssetResolver {
 public:
  virtual ~AssetResolver() = default;
  virtual std::optional<ResolvedAsset> resolve_asset(std::string_view path) const = 0;
};

// Decides whether a page call may run. Empty: allowed; otherwise the rejection text.
class PermissionAuthority {
 public:
  virtual ~PermissionAuthority() = default;
  virtual std::optional<std::string> check(const std::string& command, const std::string& window_label, Origin origin) const = 0;
  // Whether a granted command key holds several resolved entries (for tests and diagnostics).
  virtual std::size_t entries_for(const std::string& command) const = 0;
  // The scope a plugin applies to every call of its commands ("opener": the addresses it opens).
  virtual Scope global_scope(std::string_view plugin) const {
    (void)plugin;
    return {};
  }
};

struct AppContext {
  ShellConfig config;
  PackageMetadata package;
  std::optional<Icon> default_window_icon;
  std::shared_ptr<const PermissionAuthority> authority;
  std::unique_ptr<const AssetResolver> assets;
};

}  // namespace shell
