#pragma once
// Hands an address or a path to the desktop's default handler.
#include <string>

#include "support/result.h"

namespace platform {

// Runs `xdg-open <target>` (found on PATH, no shell) and waits for it; fails when it cannot
// be started or reports failure.
support::Status open_with_default_handler(const std::string& target);

}  // namespace platform
