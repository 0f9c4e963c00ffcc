#pragma once
// The CLI package step: the prefix's two files, `bun add`, the launchers and the page patch.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/manifest.h"
#include "runtime/paths.h"
#include "shell/app_handle.h"

namespace runtime {

// "[install]" and the registry line; the registry as a TOML basic string, escaped so that no
// character of it can end the string or add a setting.
std::string bunfig_text(std::string_view trimmed_registry);
extern const std::string_view package_json_text;

// Writes bunfig.toml and package.json, runs `bun add <pkg>@<version>` in prefix_dir, checks
// cli_entry and patches the installed CLI.
support::Status install_cli_package(shell::AppHandle& app, const RuntimePaths& paths, const RuntimeManifest& manifest);

// cvcli (Bun with cli_entry), then vrz (Bun with launcher_script), both mode 0755.
support::Status write_wrappers(const RuntimePaths& paths);

// The file the patch rewrites, under a prefix.
fs::path managed_chrome_file(const fs::path& prefix_dir);
// The (sought, replacement) pairs, in the order they are applied.
std::vector<std::pair<std::string, std::string>> managed_chrome_pairs();
// The most of managed-chrome.js the patch reads (the file is some tens of KiB).
inline constexpr std::size_t kManagedChromeReadLimit = std::size_t{16} << 20;
// Rewrites the CLI's page address and domains; reports problems on standard error only.
void patch_managed_chrome(const fs::path& prefix_dir);

}  // namespace runtime
