#pragma once
// The publish history file, history.jsonl: the page's lines stored verbatim, never parsed.
#include <optional>
#include <cstddef>
#include <string>
#include <string_view>

#include "shell/app_handle.h"

namespace app {

// Years of publishing fit many times over; past it the read fails instead of filling memory.
inline constexpr std::size_t kHistoryReadLimit = std::size_t{256} << 20;

// The whole file, bytes that are not UTF-8 replaced by U+FFFD; "" when there is none. A link,
// anything but a regular file, or a file past kHistoryReadLimit is an error.
support::Result<std::string> history_read(const shell::AppHandle& app);
// Appends the line, with a line feed added when it lacks one, and one put before it when the
// file ends inside a line. Never through a link; the data folder is not created. A record whose
// id a line of the file already starts with is not written again: each batch is there once.
support::Status history_append(const shell::AppHandle& app, std::string line);

// The start of a record line up to the end of its id, `{"id":"…"`, as every writer of the file
// puts it; nothing for a line of another shape.
std::optional<std::string_view> record_id_prefix(std::string_view line);
// Whether some line of the text starts with that record's id.
bool holds_record(std::string_view text, std::string_view id_prefix);
// Deletes the file; no file is fine.
support::Status history_clear(const shell::AppHandle& app);

}  // namespace app
