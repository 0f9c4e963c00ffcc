#pragma once
// The publish history file, history.jsonl: the page's lines stored verbatim, never parsed.
#include <cstddef>
#include <string>

#include "shell/app_handle.h"

namespace app {

// Years of publishing fit many times over; past it the read fails instead of filling memory.
inline constexpr std::size_t kHistoryReadLimit = std::size_t{256} << 20;

// The whole file, bytes that are not UTF-8 replaced by U+FFFD; "" when there is none. A link,
// anything but a regular file, or a file past kHistoryReadLimit is an error.
support::Result<std::string> history_read(const shell::AppHandle& app);
// Appends the line, with a line feed added when it lacks one, and one put before it when the
// file ends inside a line. Never through a link; the data folder is not created.
support::Status history_append(const shell::AppHandle& app, std::string line);
// Deletes the file; no file is fine.
support::Status history_clear(const shell::AppHandle& app);

}  // namespace app
