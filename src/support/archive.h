#pragma once
// gzip-compressed tar archives held in memory, over libarchive.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/fs.h"
#include "support/result.h"

namespace support {

enum class TarEntryType { file, directory, symlink, hardlink, other };

struct TarEntry {
  std::string path;         // as stored in the archive, no normalisation
  TarEntryType type = TarEntryType::other;
  std::string link_target;  // symlink and hardlink entries only
  std::int64_t mtime = 0;   // seconds since the epoch
  long mtime_nsec = 0;
  std::int64_t size = 0;
};

// Walks the entries of a gzip-compressed tar (ustar, pax or GNU) in archive order, through a
// 32 KiB read buffer over the bytes, which must outlive the reader. Error texts are
// libarchive's own.
class TarReader {
 public:
  static Result<TarReader> open_gzip_tar(std::string_view bytes);

  TarReader(TarReader&&) noexcept;
  TarReader& operator=(TarReader&&) noexcept;
  ~TarReader();

  // The next entry's header, or nothing at the archive's end marker. The data of an entry
  // that was not read is skipped.
  Result<std::optional<TarEntry>> next();

  // The current entry's data in pieces of at most 64 KiB; the sink's error stops the read
  // and is returned.
  Status read_data(const std::function<Status(std::string_view)>& sink);
  Result<std::string> read_data();

 private:
  struct State;
  explicit TarReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Unpacks a gzip-compressed tar into dest, which must exist. Each path is rebuilt from its
// components ("/" and "\" separate them): root, a leading drive prefix ("C:") and "."
// components are dropped; entries with a ".." component, or with no component left, are
// skipped. Every file's parent folder, links resolved, must lie inside dest, else the error
// begins "trying to unpack outside of destination path: ". Files replace earlier entries of
// the same path and take the archive's mtime; folder entries create folders; link and
// special entries are skipped, so nothing is ever written through a link.
Status unpack_tar_gz_into(std::string_view bytes, const fs::path& dest);

// Caps on what one unpack may produce, checked entry by entry while it runs.
struct UnpackLimits {
  std::uint64_t max_bytes = UINT64_MAX;    // file data of all entries together
  std::uint64_t max_entries = UINT64_MAX;  // entries read, skipped ones included
  // Folders created, the missing parents of every entry included: a tiny archive of a few
  // deeply nested files would otherwise make millions of them within the other caps.
  std::uint64_t max_folders = UINT64_MAX;
  // Components of an entry's rebuilt path, its own name included.
  std::size_t max_depth = SIZE_MAX;
};

struct UnpackError {
  enum class Cap { none, bytes, entries, folders, depth };
  Cap cap = Cap::none;  // which cap stopped the unpack, if one did
  std::string text;
};

// unpack_tar_gz_into within the limits: past one, it stops before writing the entry that
// would cross it. What was written until then stays.
std::expected<void, UnpackError> unpack_tar_gz_into(std::string_view bytes, const fs::path& dest, const UnpackLimits& limits);

}  // namespace support
