#pragma once
// settings.json: the one native setting, browserForeground; every other key is kept as it is.
#include "runtime/paths.h"

namespace runtime {

// False on a missing, unreadable or malformed file, or a value that is not a JSON boolean.
bool read_browser_foreground(const RuntimePaths& paths);
support::Status write_browser_foreground(const RuntimePaths& paths, bool foreground);

}  // namespace runtime
