#pragma once
#include <cstddef>
#include <optional>

#include "runtime/manifest.h"
#include "runtime/paths.h"

namespace runtime {

// Two version strings; a larger file is as good as unreadable.
inline constexpr std::size_t kInstalledReadLimit = std::size_t{1} << 20;

// Both versions empty when the file is missing, unreadable (a link, a FIFO, a device, too
// large included) or malformed.
Installed read_installed(const fs::path& installed_file);
support::Status write_installed(const fs::path& installed_file, const Installed& installed);

// What is on disk under the layout, compared with the manifest when there is one.
RuntimeStatus status_of(const RuntimePaths& paths, const std::optional<RuntimeManifest>& manifest);
support::Result<RuntimeStatus> runtime_status(const shell::AppHandle& app, const std::optional<RuntimeManifest>& manifest);

}  // namespace runtime
