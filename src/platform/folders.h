#pragma once
#include <filesystem>
#include <functional>
#include <string_view>

#include "support/result.h"

namespace platform {

// $XDG_DATA_HOME (else ~/.local/share) joined with the identifier. Creates nothing.
support::Result<std::filesystem::path> app_data_dir(std::string_view identifier);

// The folder holding the running executable.
support::Result<std::filesystem::path> executable_dir();

// A folder private to the user for temporary files: mode 0700, owned by the user, not a link:
// $XDG_RUNTIME_DIR/<name>, else <$TMPDIR or /tmp>/<name>-<uid>, made with all missing parents.
// A usual name held by another user or by a link is never used: a fresh folder of our own
// beside it takes its place; when no place works, the error says why for each.
support::Result<std::filesystem::path> private_temp_dir(std::string_view name);

// The first of those places, in the same order, for which `use` succeeds: a folder that is
// full or cannot be written gives way to the next. The error names each place's failure.
support::Result<std::filesystem::path> private_temp_dir_where(std::string_view name,
                                                              const std::function<support::Status(const std::filesystem::path&)>& use);

}  // namespace platform
