#pragma once
// File helpers that report the OS error text, for messages of the form "context: error".
#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.h"

namespace support {

namespace fs = std::filesystem;

// Whole file as bytes; the error is the OS text ("No such file or directory").
Result<std::string> read_file(const fs::path& path);

// Creates or truncates, writes everything, closes.
Status write_file(const fs::path& path, std::string_view bytes);

// Writes a temporary sibling, fsyncs it, renames it over the target and fsyncs the folder,
// so readers see the old or the new content, never a mix.
Status write_file_atomic(const fs::path& path, std::string_view bytes);

// True when the path's metadata can be read (links followed).
bool exists(const fs::path& path);

// Creates the folder with all missing parents; an existing folder is fine.
Status create_dirs(const fs::path& path);

// The error text of the last OS failure (errno).
std::string errno_text(int err);

}  // namespace support
