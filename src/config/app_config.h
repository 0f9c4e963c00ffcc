#pragma once
// The program's fixed configuration, assembled once per process.
#include <cstdint>
#include <string_view>

#include "config/assets.h"
#include "shell/context.h"

namespace config {

inline constexpr std::string_view kProductName = "Vantaro";
inline constexpr std::string_view kIdentifier = "cn.vantaro.desktop";
inline constexpr std::string_view kPackageVersion = "0.1.1";
// The bundle's description; the Debian package takes its synopsis from it.
inline constexpr std::string_view kDescription = "Vantaro — 多平台内容分发客户端";
inline constexpr std::string_view kDevServerUrl = "http://127.0.0.1:1420/";

extern const std::uint8_t kDefaultIconRgba[4096];

shell::ShellConfig shell_config();
shell::PackageMetadata package_metadata();
shell::Icon default_window_icon();

// Builds the context from the built-in UI store; reads no file, variable or setting.
shell::AppContext app_context(EmbeddedAssetStore assets);

// "0.1.1" → {0, 1, 1}; none for text that is not a semantic version.
std::optional<shell::SemVer> parse_semver(std::string_view text);

}  // namespace config
