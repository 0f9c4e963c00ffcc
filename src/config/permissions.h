#pragma once
// The page's command permissions for window "main".
#include <memory>

#include "shell/context.h"

namespace config {

std::shared_ptr<const shell::PermissionAuthority> permission_authority();

}  // namespace config
