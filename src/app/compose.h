#pragma once
// The post being written, kept in compose.json so that a quit, a crash or a restart does not
// lose it. The page owns its shape; this side only bounds it and checks the files it names.
#include <cstddef>
#include <string>

#include "shell/app_handle.h"
#include "support/json.h"

namespace app {

// Larger posts are refused rather than written: the file is read whole at every start.
inline constexpr std::size_t kComposeMaxBytes = 4u << 20;

// {"value": the stored value, "missing": the paths of its "files" list that no longer exist};
// null when nothing is kept. A file that is not JSON is an error and is left as it is.
support::Result<support::json> compose_read(const shell::AppHandle& app);
// Replaces the kept value atomically; null removes it. The data folder is not created.
support::Status compose_write(const shell::AppHandle& app, const support::json& value);

}  // namespace app
