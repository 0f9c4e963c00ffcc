#pragma once
#include <optional>

#include "runtime/manifest.h"
#include "runtime/paths.h"

namespace runtime {

Installed read_installed(const fs::path& installed_file);
support::Status write_installed(const fs::path& installed_file, const Installed& installed);
support::Result<RuntimeStatus> runtime_status(const shell::AppHandle& app, const std::optional<RuntimeManifest>& manifest);

}  // namespace runtime
