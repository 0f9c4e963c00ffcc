#pragma once
// File helpers that report the OS error text, for messages of the form "context: error".
// Every file the program writes goes through here: a new file is always created exclusively and
// never through a link, so a name planted beforehand cannot redirect a write.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace support {

namespace fs = std::filesystem;

// Whole file as bytes; the error is the OS text ("No such file or directory").
Result<std::string> read_file(const fs::path& path);

// One of the program's own state files, whole: nothing when no file has the name (or a folder
// on the way is missing). Never follows a link at the name and never waits on the open, so a
// FIFO or a device there is refused at once; anything but a regular file is refused, and so is
// a file of more than max_bytes (checked on the size and again while reading). The error is
// "<name> is a link, not read", "<name> is not a regular file", "<name> is larger than N
// bytes" or the OS text (a folder's is "Is a directory"); each caller decides what an
// unreadable file means to it.
Result<std::optional<std::string>> read_state_file(const fs::path& path, std::size_t max_bytes);

// read_state_file, but a link at the name is followed (a dangling one reads as no file): for
// files a user or another program may place as a link. What the name leads to must still be
// a regular file of at most max_bytes, and a FIFO or a device there is refused at once.
Result<std::optional<std::string>> read_regular_file(const fs::path& path, std::size_t max_bytes);

// One of the program's own state files open for reading, as read_state_file opens it (never
// through a link, never waiting on the open, only a regular file): read piece by piece, from
// anywhere, so that a file of any size can be looked through with bounded memory.
class InFile {
 public:
  // Nothing when no file has the name (or a folder on the way is missing).
  // follow_links: a link at the name is followed (read_regular_file's rule).
  static Result<std::optional<InFile>> open(const fs::path& path, bool follow_links = false);
  InFile(InFile&& o) noexcept : fd_(o.fd_), size_(o.size_) { o.fd_ = -1; }
  InFile& operator=(InFile&&) = delete;
  ~InFile();
  // The size when it was opened.
  std::uint64_t size() const { return size_; }
  // Up to `count` bytes from `offset`; fewer only at the end of the file.
  Result<std::string> read_at(std::uint64_t offset, std::size_t count) const;

 private:
  friend Result<std::optional<std::string>> read_bounded(const fs::path& path, std::size_t max_bytes, bool follow_links);
  InFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Why open_append gave no file: the text, and whether the name itself was refused (a link,
// dangling or not, or something other than a regular file) rather than failing to open.
struct AppendError {
  std::string text;
  bool refused = false;
};

// A file open for writing: one this process has just created with O_CREAT|O_EXCL|O_NOFOLLOW,
// or one opened for appending. Closing it does not remove it; a caller that must not leave a
// new file behind calls discard().
class OutFile {
 public:
  // Opens a regular file for appending, creating it (mode 0644) when missing, never through a
  // link; every write lands at the end of the file as it is then, also after another
  // program's append.
  static std::expected<OutFile, AppendError> open_append(const fs::path& path);
  // Removes whatever has the name (a file or a link, never followed), then creates the file.
  static Result<OutFile> create_fresh(const fs::path& path, unsigned mode = 0644);
  // Creates the file, or gives nothing when the name is already taken.
  static Result<std::optional<OutFile>> claim(const fs::path& path, unsigned mode = 0644);

  OutFile(OutFile&& o) noexcept : path_(std::move(o.path_)), fd_(o.fd_) { o.fd_ = -1; }
  OutFile& operator=(OutFile&&) = delete;
  ~OutFile();

  const fs::path& path() const { return path_; }
  Status write(std::string_view bytes);
  // The file's last byte, or nothing when it is empty; only for a file opened for appending.
  Result<std::optional<char>> last_byte() const;
  Status close();
  // Flushes, closes, renames over the target and flushes the folder.
  Status commit(const fs::path& target);
  // Closes and removes the file.
  void discard();

 private:
  OutFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  fs::path path_;
  int fd_ = -1;
};

// Writes a fresh temporary sibling, fsyncs it, renames it over the target and fsyncs the folder,
// so readers see the old or the new content, never a mix. A failure leaves no temporary behind.
// An empty staging name gives a temporary sibling of this process's own.
Status write_file_atomic(const fs::path& path, std::string_view bytes, unsigned mode = 0644, const fs::path& staging = {});

// The process whose write_file_atomic of `target` left the staging file of that name; nothing
// for any other name.
std::optional<std::uint32_t> staging_owner(std::string_view name, std::string_view target);

// write_file_atomic, unless the name already is a regular file (not a link) with exactly these
// bytes and this mode: files rewritten at every start then cost a read, not two flushes.
Status write_file_atomic_if_changed(const fs::path& path, std::string_view bytes, unsigned mode = 0644);

// True when the path's metadata can be read (links followed).
bool exists(const fs::path& path);

// Removes the name (a file or a link, never followed); a missing name is fine.
Status remove_file(const fs::path& path);

// Creates the folder with all missing parents; an existing folder is fine.
Status create_dirs(const fs::path& path);

// Creates one folder with mode 0700 (its parent must exist); an existing one is fine only
// when it is a real folder (not a link) of this user.
Status create_private_dir(const fs::path& path);

// An exclusive flock on a lock file beside data that several processes share, held for as
// long as the value lives and released when its process dies, so a killed holder never
// leaves it held. The file is made when missing, never through a link.
class FileLock {
 public:
  // Waits for the lock. With no folder for the file, or no room to make it, nothing is held:
  // what the lock guards cannot be written there either, and that write says why.
  static Result<FileLock> take(const fs::path& file);

  FileLock(FileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileLock& operator=(FileLock&&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A folder held by this process (an exclusive flock on the folder itself) for as long as the
// value lives, so that another process tells a folder in use from one left behind. The lock
// ends with the process, however it ends.
class FolderLock {
 public:
  // Creates the folder (with its parents) and holds it; the folder held is the one at the
  // name, not one another process removed in between.
  static Result<FolderLock> create_and_hold(const fs::path& dir);
  // Holds the folder when no process does; nothing when one does or it cannot be opened.
  static std::optional<FolderLock> try_hold(const fs::path& dir);

  FolderLock(FolderLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FolderLock& operator=(FolderLock&&) = delete;
  ~FolderLock();

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The error text of the last OS failure (errno).
std::string errno_text(int err);

}  // namespace support
