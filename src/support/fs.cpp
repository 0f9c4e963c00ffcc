/*
 * Implements the file helpers over raw POSIX calls: every open carries O_CLOEXEC, and every error
 * comes back as OS text through errno_text. New files are created exclusively by open_new; a
 * finished write is committed by fsync, close, rename and a folder fsync. Descriptors are owned by
 * small wrappers whose moves leave -1 behind, so each descriptor is closed once. Locks use flock,
 * which the kernel drops when the holding process dies.
 */
#include "support/fs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fmt/format.h>

namespace support {

// E.g. ENOENT gives "No such file or directory (os error 2)".
std::string errno_text(int err) {
  // std::system_category gives strerror's text plus nothing else; keep the OS wording.
  return std::system_category().message(err) + fmt::format(" (os error {})", err);
}

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Status write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // write may take fewer bytes than asked, so the loop advances by n and retries; EINTR retries
    // without advancing.
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

namespace {

// Appends the rest of the file to out; false once out would pass max_bytes.
Result<bool> read_rest(int fd, std::string& out, std::size_t max_bytes) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (n == 0) return true;
    // Compared as n against the room left rather than out.size()+n against max_bytes, so a max of
    // SIZE_MAX cannot overflow; e.g. max 100, out at 90 and a read of 20 returns false without
    // appending.
    if (static_cast<std::size_t>(n) > max_bytes - out.size()) return false;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

Result<std::string> read_file(const fs::path& path) {
  // Unlike read_state_file, this follows a link at the name and would wait on a FIFO.
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return fail(errno_text(errno));
  std::string out;
  if (auto st = read_rest(f.fd, out, SIZE_MAX); !st) return fail(st.error());
  return out;
}

Result<std::optional<InFile>> InFile::open(const fs::path& path, bool follow_links) {
  const std::string name = path.filename().string();
  // O_NONBLOCK keeps the open from waiting on a FIFO with no writer; the file type is then checked
  // on the descriptor, not the name, so a swap between check and open cannot slip through.
  Fd f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW))};
  if (f.fd < 0) {
    int err = errno;
    // ENOTDIR means something on the way is not a folder, counted like a missing one.
    if (err == ENOENT || err == ENOTDIR) return std::optional<InFile>();
    struct stat st{};
    // With O_NOFOLLOW, ELOOP hints at a link at the name; lstat confirms it, since ELOOP can also
    // come from too many links on the way.
    if (err == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return fail(fmt::format("{} is a link, not read", name));
    return fail(errno_text(err));
  }
  struct stat st{};
  if (::fstat(f.fd, &st) != 0) return fail(errno_text(errno));
  // A folder gets the text reading one gives.
  if (S_ISDIR(st.st_mode)) return fail(errno_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(fmt::format("{} is not a regular file", name));
  InFile file(f.fd, static_cast<std::uint64_t>(st.st_size));
  // Ownership moves to the InFile; clearing fd keeps Fd's destructor from closing it.
  f.fd = -1;
  return std::optional<InFile>(std::move(file));
}

InFile::~InFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::string> InFile::read_at(std::uint64_t offset, std::size_t count) const {
  std::string out(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    ssize_t n = ::pread(fd_, out.data() + got, count - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

Result<std::optional<std::string>> read_bounded(const fs::path& path, std::size_t max_bytes, bool follow_links) {
  auto file = InFile::open(path, follow_links);
  if (!file) return fail(file.error());
  if (!*file) return std::optional<std::string>();
  const std::string name = path.filename().string();
  auto too_large = [&] { return fail(fmt::format("{} is larger than {} bytes", name, max_bytes)); };
  // The size check refuses an oversized file before any read; read_rest then applies the same cap
  // while reading.
  if ((*file)->size() > max_bytes) return too_large();
  std::string out;
  out.reserve(static_cast<std::size_t>((*file)->size()));
  auto whole = read_rest((*file)->fd_, out, max_bytes);
  if (!whole) return fail(whole.error());
  // It may have grown since the size was looked at.
  if (!*whole) return too_large();
  return std::optional<std::string>(std::move(out));
}

Result<std::optional<std::string>> read_state_file(const fs::path& path, std::size_t max_bytes) {
  return read_bounded(path, max_bytes, false);
}

Result<std::optional<std::string>> read_regular_file(const fs::path& path, std::size_t max_bytes) {
  return read_bounded(path, max_bytes, true);
}

Status remove_file(const fs::path& path) {
  // unlink never follows a link: a planted link is dropped, its target left alone.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(errno_text(errno));
  return {};
}

namespace {

int open_new(const fs::path& path, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  // The mode asked for, whatever the umask: launchers and bun must come out executable.
  if (fd >= 0 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    errno = err;
    return -1;
  }
  return fd;
}

void sync_folder(const fs::path& file) {
  fs::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  // A failed open or fsync of the folder is ignored: the rename has already happened.
  if (d.fd >= 0) ::fsync(d.fd);
}

}  // namespace

Result<OutFile> OutFile::create_fresh(const fs::path& path, unsigned mode) {
  // Removing first lets O_EXCL succeed over a leftover file or a planted link.
  if (auto st = remove_file(path); !st) return fail(st.error());
  int fd = open_new(path, mode);
  if (fd < 0) return fail(errno_text(errno));
  return OutFile(path, fd);
}

Result<std::optional<OutFile>> OutFile::claim(const fs::path& path, unsigned mode) {
  int fd = open_new(path, mode);
  // EEXIST means the name is already taken, which is no error here.
  if (fd < 0 && errno == EEXIST) return std::optional<OutFile>();
  if (fd < 0) return fail(errno_text(errno));
  return std::optional<OutFile>(OutFile(path, fd));
}

std::expected<OutFile, AppendError> OutFile::open_append(const fs::path& path) {
  // Read access too, so that the caller can look at the last byte. O_NOFOLLOW refuses a link
  // at the name, so a dangling one creates nothing where it points; O_NONBLOCK keeps a FIFO
  // there from holding the open.
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    int err = errno;
    struct stat st{};
    if (err == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return std::unexpected(AppendError{fmt::format("{} is a link, not written through", path.filename().string()), true});
    return std::unexpected(AppendError{errno_text(err)});
  }
  OutFile file(path, fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(AppendError{errno_text(errno)});
  if (!S_ISREG(st.st_mode))
    return std::unexpected(AppendError{fmt::format("{} is not a regular file", path.filename().string()), true});
  // F_SETFL with only O_APPEND clears O_NONBLOCK, which was needed only for the open, while
  // keeping appends at the end.
  if (::fcntl(fd, F_SETFL, O_APPEND) != 0) return std::unexpected(AppendError{errno_text(errno)});
  return file;
}

Result<std::optional<char>> OutFile::last_byte() const {
  struct stat st{};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return fail(errno_text(fd_ < 0 ? EBADF : errno));
  if (st.st_size == 0) return std::optional<char>();
  char c = 0;
  for (;;) {
    // pread at st_size-1 leaves the descriptor's position untouched.
    ssize_t n = ::pread(fd_, &c, 1, st.st_size - 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_text(errno));
    // Cut shorter meanwhile by another program: as good as unknown, so a line feed goes first.
    if (n == 0) return std::optional<char>('\0');
    return std::optional<char>(c);
  }
}

OutFile::~OutFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status OutFile::write(std::string_view bytes) {
  if (fd_ < 0) return fail(errno_text(EBADF));
  return write_all(fd_, bytes);
}

Status OutFile::close() {
  if (fd_ < 0) return fail(errno_text(EBADF));
  int fd = fd_;
  // fd_ is cleared before close so that the destructor does not close it again after a failed
  // close.
  fd_ = -1;
  if (::close(fd) != 0) return fail(errno_text(errno));
  return {};
}

Status OutFile::commit(const fs::path& target) {
  if (fd_ < 0) return fail(errno_text(EBADF));
  // fsync before the rename, so that after a crash the target holds either the old bytes or the
  // complete new ones.
  if (::fsync(fd_) != 0) return fail(errno_text(errno));
  if (auto st = close(); !st) return st;
  if (::rename(path_.c_str(), target.c_str()) != 0) return fail(errno_text(errno));
  // The folder fsync makes the rename itself durable; its failure is not reported.
  sync_folder(target);
  return {};
}

void OutFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ::unlink(path_.c_str());
}

std::optional<std::uint32_t> staging_owner(std::string_view name, std::string_view target) {
  // <target>.<pid>.<n>.tmp
  if (!name.starts_with(target) || !name.ends_with(".tmp") || name.size() <= target.size() + 4) return std::nullopt;
  // mid is what lies between target and ".tmp"; e.g. name "a.json.123.4.tmp" with target "a.json"
  // gives ".123.4", and owner 123.
  std::string_view mid = name.substr(target.size(), name.size() - target.size() - 4);
  // At most ten digits keeps the value within 64 bits, so stoull cannot throw; the check below
  // then refuses 0 and anything above 32 bits.
  auto digits = [](std::string_view d) { return !d.empty() && d.size() <= 10 && d.find_first_not_of("0123456789") == std::string_view::npos; };
  if (mid.size() < 4 || mid[0] != '.') return std::nullopt;
  auto dot = mid.find('.', 1);
  if (dot == std::string_view::npos || !digits(mid.substr(1, dot - 1)) || !digits(mid.substr(dot + 1))) return std::nullopt;
  const std::uint64_t pid = std::stoull(std::string(mid.substr(1, dot - 1)));
  if (pid == 0 || pid > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(pid);
}

Status write_file_atomic(const fs::path& path, std::string_view bytes, unsigned mode, const fs::path& staging) {
  // The atomic counter gives two writes of the same path by one process, even from different
  // threads, different temporary names.
  static std::atomic<unsigned> counter{0};
  fs::path tmp = staging;
  if (tmp.empty()) {
    tmp = path;
    // E.g. config.json becomes config.json.4242.0.tmp, the form staging_owner parses.
    tmp += fmt::format(".{}.{}.tmp", ::getpid(), counter++);
  }
  auto file = OutFile::create_fresh(tmp, mode);
  if (!file) return fail(file.error());
  auto st = file->write(bytes);
  if (st) st = file->commit(path);
  // discard closes and unlinks the temporary after a failed write, fsync or rename, so none is
  // left behind.
  if (!st) file->discard();
  return st;
}

namespace {

bool holds_exactly(const fs::path& path, std::string_view bytes, unsigned mode) {
  // Not kept waiting by a FIFO at the name: that is no match, and gets replaced.
  Fd f{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  struct stat st{};
  if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The permission bits, setuid, setgid and sticky included, must equal mode exactly; a size
  // mismatch ends the check before any byte is read.
  if ((st.st_mode & 07777) != mode || static_cast<std::size_t>(st.st_size) != bytes.size()) return false;
  char buf[65536];
  std::size_t at = 0;
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return at == bytes.size();
    auto got = static_cast<std::size_t>(n);
    // A file that grew after the fstat shows up as more bytes than expected and counts as no
    // match.
    if (got > bytes.size() - at || std::memcmp(buf, bytes.data() + at, got) != 0) return false;
    at += got;
  }
}

}  // namespace

Status write_file_atomic_if_changed(const fs::path& path, std::string_view bytes, unsigned mode) {
  if (holds_exactly(path, bytes, mode)) return {};
  return write_file_atomic(path, bytes, mode);
}

bool exists(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

Status create_dirs(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return fail(ec.message() + fmt::format(" (os error {})", ec.value()));
  return {};
}

Result<FileLock> FileLock::take(const fs::path& file) {
  const std::string name = file.filename().string();
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    // These errors mean the lock file cannot be made here, so a FileLock holding -1 is returned,
    // which locks nothing.
    if (errno == ENOENT || errno == ENOTDIR || errno == ENOSPC || errno == EDQUOT || errno == EROFS) return FileLock(-1);
    return fail(fmt::format("{}: {}", name, errno_text(errno)));
  }
  FileLock lock(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(fmt::format("{}: {}", name, errno_text(errno)));
  if (!S_ISREG(st.st_mode)) return fail(fmt::format("{} is not a regular file", name));
  // Blocks until no other process holds the lock; a signal that interrupts the wait retries it.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return fail(fmt::format("{}: {}", name, errno_text(errno)));
  }
  return lock;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<FolderLock> FolderLock::create_and_hold(const fs::path& dir) {
  // Each round creates, opens and locks the folder, then checks that the name still leads to the
  // locked folder; there are at most six rounds.
  for (int attempt = 0;; ++attempt) {
    if (auto st = create_dirs(dir); !st) return fail(st.error());
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      // Removed by another process between the two steps: made again.
      if (errno == ENOENT && attempt < 5) continue;
      return fail(errno_text(errno));
    }
    FolderLock held(fd);
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) return fail(errno_text(errno));
    }
    struct stat mine{}, named{};
    if (::fstat(fd, &mine) != 0) return fail(errno_text(errno));
    // The same device and inode means the folder at the name is the one locked; anything else
    // means it was removed, and perhaps remade, while this process waited for the lock.
    if (::lstat(dir.c_str(), &named) == 0 && named.st_dev == mine.st_dev && named.st_ino == mine.st_ino) return held;
    if (attempt >= 5) return fail(fmt::format("{} keeps being removed", dir.string()));
  }
}

std::optional<FolderLock> FolderLock::try_hold(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  FolderLock held(fd);
  // LOCK_NB fails at once when another process holds the lock; returning then destroys held, which
  // closes the descriptor.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  return held;
}

Status create_private_dir(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail(fmt::format("create {}: {}", path.string(), errno_text(errno)));
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return fail(fmt::format("{}: {}", path.string(), errno_text(errno)));
  // lstat, not stat, so a link at the name is refused even when it leads to a folder of this user.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return fail(fmt::format("{} is not a folder of this user", path.string()));
  return {};
}

}  // namespace support
