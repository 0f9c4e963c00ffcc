#pragma once
// The user's base folders by the XDG rules.
#include <filesystem>

#include "support/result.h"

namespace platform {

enum class UserDir { home, config, data, cache };

// $HOME, or $XDG_CONFIG_HOME / $XDG_DATA_HOME / $XDG_CACHE_HOME, else their defaults under
// $HOME. Relative values are invalid by those rules and are ignored.
support::Result<std::filesystem::path> user_dir(UserDir which);

}  // namespace platform
