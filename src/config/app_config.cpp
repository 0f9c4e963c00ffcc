/*
 * Builds the program's fixed shell settings and its application context from compile-time
 * constants and the built-in asset store. app_context calls shell_config, package_metadata,
 * default_window_icon and permission_authority in that order. If the version string does not
 * parse, or the window grant does not resolve, an exception leaves app_context and start-up stops
 * before any window exists.
 */
#include "config/app_config.h"

#include <charconv>
#include <stdexcept>

#include "config/permissions.h"

namespace config {

shell::ShellConfig shell_config() {
  shell::ShellConfig c;
  c.product_name = std::string(kProductName);
  c.main_binary_name = "vantaro";
  c.version = std::string(kPackageVersion);
  c.identifier = std::string(kIdentifier);
  shell::WindowSettings w;
  w.label = "main";
  w.url = "index.html";
  w.title = "Vantaro";
  w.width = 1180;
  w.height = 760;
  w.min_width = 960;
  w.min_height = 640;
  // The main window is created hidden and appears only when other code shows it.
  w.visible = false;
  c.windows.push_back(w);
  c.dev_url = std::string(kDevServerUrl);
  return c;
}

// Strips build metadata after the first '+', then a pre-release after the first '-' of the rest,
// then reads exactly three dot-separated decimals. For example, "1.2.3-rc.1+abc" gives build
// "abc", pre "rc.1", then 1, 2 and 3.
std::optional<shell::SemVer> parse_semver(std::string_view text) {
  shell::SemVer v;
  auto build_at = text.find('+');
  if (build_at != std::string_view::npos) {
    v.build = std::string(text.substr(build_at + 1));
    text = text.substr(0, build_at);
  }
  auto pre_at = text.find('-');
  if (pre_at != std::string_view::npos) {
    v.pre = std::string(text.substr(pre_at + 1));
    text = text.substr(0, pre_at);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    auto piece = text.substr(0, i < 2 ? dot : text.size());
    // Empty parts and leading zeros are rejected: "01.2.3" fails, while "0.1.1" passes.
    if (piece.empty() || (piece.size() > 1 && piece[0] == '0')) return std::nullopt;
    auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), *parts[i]);
    if (ec != std::errc() || p != piece.data() + piece.size()) return std::nullopt;
    if (i < 2) {
      if (dot == std::string_view::npos) return std::nullopt;
      text = text.substr(dot + 1);
    }
  }
  return v;
}

shell::PackageMetadata package_metadata() {
  shell::PackageMetadata m;
  auto v = parse_semver(kPackageVersion);
  if (!v) throw std::logic_error("package version does not parse");
  m.version = *v;
  return m;
}

// A 32×32 RGBA image uses four bytes per pixel, which is exactly the 4096 bytes of the table.
shell::Icon default_window_icon() { return shell::Icon{32, 32, std::span<const std::uint8_t>(kDefaultIconRgba, 4096)}; }

shell::AppContext app_context(EmbeddedAssetStore assets) {
  shell::AppContext ctx;
  ctx.config = shell_config();
  ctx.assets = std::make_unique<EmbeddedAssetStore>(std::move(assets));
  ctx.package = package_metadata();
  ctx.default_window_icon = default_window_icon();
  ctx.authority = permission_authority();
  return ctx;
}

}  // namespace config
