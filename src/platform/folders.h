#pragma once
#include <filesystem>
#include <string_view>

#include "support/result.h"

namespace platform {

// $XDG_DATA_HOME (else ~/.local/share) joined with the identifier. Creates nothing.
support::Result<std::filesystem::path> app_data_dir(std::string_view identifier);

// The folder holding the running executable.
support::Result<std::filesystem::path> executable_dir();

// A folder private to the user for temporary files: mode 0700, owned by the user, not a link.
// Created when missing; an existing one that fails those checks is refused.
support::Result<std::filesystem::path> private_temp_dir(std::string_view name);

}  // namespace platform
