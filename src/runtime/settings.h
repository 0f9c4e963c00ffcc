#pragma once
// settings.json: the one native setting, browserForeground; every other key is kept as it is.
#include "runtime/paths.h"

namespace runtime {

// A few keys of JSON; a larger file is as good as unreadable.
inline constexpr std::size_t kSettingsReadLimit = std::size_t{1} << 20;

// False on a missing, unreadable or malformed file (a FIFO, a device, too large included,
// or a link to one), or a value that is not a JSON boolean; a link to a regular file is read.
// Never waits: the main thread calls it.
bool read_browser_foreground(const RuntimePaths& paths);
// Keeps every other key; a link to a regular file is written through (the file it names is
// replaced atomically, the link stays).
support::Status write_browser_foreground(const RuntimePaths& paths, bool foreground);

}  // namespace runtime
