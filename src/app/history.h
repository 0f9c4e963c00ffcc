#pragma once
// The publish history file, history.jsonl: the page's lines stored verbatim. Lines are looked
// at only to find the records the page shows and to keep each batch in the file once.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/paths.h"
#include "shell/app_handle.h"
#include "support/fs.h"

namespace app {

// The most one read hands the page, and the most one line the duplicate check takes in.
inline constexpr std::size_t kHistoryReadLimit = std::size_t{256} << 20;
// A line longer than this is no record of a batch: reading from the end passes over it.
inline constexpr std::size_t kHistoryLineLimit = std::size_t{16} << 20;
// The page shows this many batches, the last records of the file.
inline constexpr std::size_t kHistoryShownRecords = 300;

// Held across processes (every instance, every page, vrz) for a read-check-write of the
// history or of a batch record: the lock file history.lock beside the data.
inline support::Result<support::FileLock> take_history_lock(const runtime::RuntimePaths& paths) {
  return support::FileLock::take(paths.history_lock);
}

// The end of the file holding its last kHistoryShownRecords records (whole lines of at most
// kHistoryLineLimit bytes, read from the end, at most kHistoryReadLimit bytes in all), bytes that are not UTF-8 replaced by U+FFFD; ""
// when there is none. A file of any size gives its newest records. A link or anything but a
// regular file is an error.
support::Result<std::string> history_read(const shell::AppHandle& app);
// Appends the line, with a line feed added when it lacks one, and one put before it when the
// file ends inside a line. Never through a link; the data folder is not created. A record whose
// id a complete record line of the file already has is not written again: each batch is there
// once. Takes the lock for the check and the write.
support::Status history_append(const shell::AppHandle& app, std::string line);
// The same, for a caller that holds the lock.
support::Status history_append_locked(const runtime::RuntimePaths& paths, std::string line);

// The start of a record line up to the end of its id, `{"id":"…"`, as every writer of the file
// puts it; nothing for a line of another shape.
std::optional<std::string_view> record_id_prefix(std::string_view line);
// Deletes the file; no file is fine.
support::Status history_clear(const shell::AppHandle& app);

}  // namespace app
