#include "support/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <fmt/format.h>
#include <vector>

#include "platform/shared_library.h"
#include "support/handle.h"

namespace support {

namespace {

// libarchive is loaded on the first archive opened, not linked, so that a normal start maps
// neither it nor the libraries it needs. The functions used, called only through this table:
#define VANTARO_ARCHIVE_FUNCTIONS(X)                                                                   \
  X(archive_read_new) X(archive_read_free) X(archive_error_string) X(archive_errno)                  \
  X(archive_read_support_filter_gzip) X(archive_read_support_format_tar) X(archive_read_open_memory2) \
  X(archive_filter_code) X(archive_read_next_header) X(archive_read_data) X(archive_entry_pathname)   \
  X(archive_entry_pathname_utf8) X(archive_entry_hardlink) X(archive_entry_symlink)                  \
  X(archive_entry_filetype) X(archive_entry_mtime) X(archive_entry_mtime_nsec) X(archive_entry_size)

struct Archive {
  VANTARO_ARCHIVE_FUNCTIONS(VANTARO_FUNCTION_SLOT)
  template <class Visit>
  void each(Visit visit) {
    VANTARO_ARCHIVE_FUNCTIONS(VANTARO_FUNCTION_VISIT)
  }
};

const Result<Archive>& loaded_archive() { return platform::loaded_functions<Archive>("libarchive.so.13", "libarchive"); }

// Only where a reader exists, so the library is loaded.
const Archive& libarchive() { return *loaded_archive(); }

void read_free(archive* a) noexcept { libarchive().archive_read_free(a); }

using archive_handle = handle<archive*, read_free>;

constexpr std::size_t read_block = 32 * 1024;
constexpr std::size_t data_piece = 64 * 1024;

std::string archive_error_text(archive* a) {
  const char* text = libarchive().archive_error_string(a);
  if (text != nullptr && *text != '\0') return text;
  if (int err = libarchive().archive_errno(a); err != 0) return errno_text(err);
  return "unknown archive error";
}

TarEntryType entry_type(archive_entry* e) {
  // A hard link keeps the file type of its target, so its link field decides.
  if (libarchive().archive_entry_hardlink(e) != nullptr) return TarEntryType::hardlink;
  switch (libarchive().archive_entry_filetype(e)) {
    case AE_IFREG: return TarEntryType::file;
    case AE_IFDIR: return TarEntryType::directory;
    case AE_IFLNK: return TarEntryType::symlink;
    default: return TarEntryType::other;
  }
}

}  // namespace

struct TarReader::State {
  archive_handle archive;
  std::vector<char> buffer = std::vector<char>(data_piece);
  std::optional<std::string> fatal;  // libarchive allows no further calls after ARCHIVE_FATAL
  bool at_end = false;

  template <class T>
  Result<T> failure(int status) {
    std::string text = archive_error_text(archive.get());
    if (status == ARCHIVE_FATAL) fatal = text;
    return fail(std::move(text));
  }
};

TarReader::TarReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
TarReader::TarReader(TarReader&&) noexcept = default;
TarReader& TarReader::operator=(TarReader&&) noexcept = default;
TarReader::~TarReader() = default;

Result<TarReader> TarReader::open_gzip_tar(std::string_view bytes) {
  if (const auto& api = loaded_archive(); !api) return fail(api.error());
  auto state = std::make_unique<State>();
  state->archive.reset(libarchive().archive_read_new());
  archive* a = state->archive.get();
  if (a == nullptr) return fail("cannot create archive reader");
  // Anything but ARCHIVE_OK would mean an external gzip program or no tar support.
  if (libarchive().archive_read_support_filter_gzip(a) != ARCHIVE_OK || libarchive().archive_read_support_format_tar(a) != ARCHIVE_OK)
    return fail(archive_error_text(a));
  if (libarchive().archive_read_open_memory2(a, bytes.data(), bytes.size(), read_block) != ARCHIVE_OK)
    return fail(archive_error_text(a));
  // Without this check a plain tar would pass: libarchive always accepts uncompressed input.
  if (libarchive().archive_filter_code(a, 0) != ARCHIVE_FILTER_GZIP) return fail("not in gzip format");
  return TarReader(std::move(state));
}

Result<std::optional<TarEntry>> TarReader::next() {
  State& s = *state_;
  if (s.fatal) return fail(*s.fatal);
  if (s.at_end) return std::optional<TarEntry>();
  archive_entry* e = nullptr;
  int r = libarchive().archive_read_next_header(s.archive.get(), &e);
  if (r == ARCHIVE_EOF) {
    s.at_end = true;
    return std::optional<TarEntry>();
  }
  if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return s.failure<std::optional<TarEntry>>(r);
  const char* path = libarchive().archive_entry_pathname(e);
  // A pax path that the locale cannot represent has no native form; keep its UTF-8 text.
  if (path == nullptr) path = libarchive().archive_entry_pathname_utf8(e);
  if (path == nullptr) {
    if (r == ARCHIVE_WARN) return fail(archive_error_text(s.archive.get()));
    return fail("entry has no path");
  }
  TarEntry entry;
  entry.path = path;
  entry.type = entry_type(e);
  const char* link = entry.type == TarEntryType::hardlink  ? libarchive().archive_entry_hardlink(e)
                     : entry.type == TarEntryType::symlink ? libarchive().archive_entry_symlink(e)
                                                           : nullptr;
  if (link != nullptr) entry.link_target = link;
  entry.mtime = libarchive().archive_entry_mtime(e);
  entry.mtime_nsec = libarchive().archive_entry_mtime_nsec(e);
  entry.size = libarchive().archive_entry_size(e);
  return std::optional<TarEntry>(std::move(entry));
}

Status TarReader::read_data(const std::function<Status(std::string_view)>& sink) {
  State& s = *state_;
  if (s.fatal) return fail(*s.fatal);
  for (;;) {
    la_ssize_t n = libarchive().archive_read_data(s.archive.get(), s.buffer.data(), s.buffer.size());
    if (n < 0) return s.failure<void>(static_cast<int>(n));
    if (n == 0) return {};
    if (auto st = sink(std::string_view(s.buffer.data(), static_cast<std::size_t>(n))); !st) return st;
  }
}

Result<std::string> TarReader::read_data() {
  std::string out;
  auto st = read_data([&](std::string_view piece) -> Status {
    out.append(piece);
    return {};
  });
  if (!st) return fail(st.error());
  return out;
}

namespace {

// Rebuilds an entry path from its components; nothing when the entry is to be skipped.
std::optional<fs::path> rebuild_path(std::string_view raw) {
  // A drive prefix only counts at the very start, as it would on Windows.
  if (raw.size() >= 2 && raw[1] == ':' &&
      ((raw[0] >= 'A' && raw[0] <= 'Z') || (raw[0] >= 'a' && raw[0] <= 'z')))
    raw.remove_prefix(2);
  fs::path out;
  while (!raw.empty()) {
    std::size_t cut = raw.find_first_of("/\\");
    std::string_view part = raw.substr(0, cut);
    raw = cut == std::string_view::npos ? std::string_view() : raw.substr(cut + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    out /= fs::path(std::string(part));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

bool is_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

std::unexpected<std::string> outside(const fs::path& root) {
  return fail(fmt::format("trying to unpack outside of destination path: {}", root.string()));
}

// How many folders creating `folder` makes: the missing ones at its end.
std::uint64_t missing_folders(fs::path folder, const fs::path& root) {
  std::uint64_t missing = 0;
  struct stat st{};
  while (folder != root && folder.has_relative_path() && ::lstat(folder.c_str(), &st) != 0 && errno == ENOENT) {
    ++missing;
    folder = folder.parent_path();
  }
  return missing;
}

// Creates the folder and gives it with links resolved, refusing any place outside root.
// Checked before creating, so that no folder appears outside through a link, and after,
// in case a link appeared meanwhile. Each folder made is first offered to `made`, which may
// refuse it.
Result<fs::path> inside_folder(const fs::path& root, const fs::path& folder, const fs::path& rel,
                               const std::function<Status(std::uint64_t)>& made) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(folder, ec);
  if (ec) return fail(fmt::format("{}: {}", rel.string(), ec.message()));
  if (!is_within(resolved, root)) return outside(root);
  if (auto st = made(missing_folders(resolved, root)); !st) return fail(st.error());
  fs::create_directories(resolved, ec);
  if (ec) return fail(fmt::format("create folder {}: {}", rel.string(), ec.message()));
  resolved = fs::canonical(resolved, ec);
  if (ec) return fail(fmt::format("{}: {}", rel.string(), ec.message()));
  if (!is_within(resolved, root)) return outside(root);
  return resolved;
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_text(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status write_entry(TarReader& reader, const TarEntry& entry, const fs::path& folder, const fs::path& rel,
                   const std::function<Status(std::size_t)>& count) {
  auto context = [&](std::string_view what, int err) {
    return fail(fmt::format("{} {}: {}", what, rel.string(), errno_text(err)));
  };
  unique_fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return context("open folder of", errno);
  const fs::path name_path = rel.filename();
  const char* name = name_path.c_str();
  // Replacing means a new file: whatever stood there, a link included, is not written through.
  if (::unlinkat(dir.get(), name, 0) != 0 && errno != ENOENT) return context("replace", errno);
  unique_fd file(::openat(dir.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file) return context("create", errno);
  auto st = reader.read_data([&](std::string_view piece) -> Status {
    if (auto c = count(piece.size()); !c) return c;
    if (auto w = write_all(file.get(), piece); !w) return fail(fmt::format("write {}: {}", rel.string(), w.error()));
    return {};
  });
  if (!st) return st;
  const timespec times[2] = {{entry.mtime, entry.mtime_nsec}, {entry.mtime, entry.mtime_nsec}};
  if (::futimens(file.get(), times) != 0) return context("set time of", errno);
  if (::close(file.release()) != 0) return context("write", errno);
  return {};
}

}  // namespace

std::expected<void, UnpackError> unpack_tar_gz_into(std::string_view bytes, const fs::path& dest, const UnpackLimits& limits) {
  using Cap = UnpackError::Cap;
  auto failed = [](std::string text, Cap cap = Cap::none) { return std::unexpected(UnpackError{cap, std::move(text)}); };
  std::error_code ec;
  fs::path root = fs::canonical(dest, ec);
  if (ec) return failed(fmt::format("{}: {}", dest.string(), ec.message()));
  auto reader = TarReader::open_gzip_tar(bytes);
  if (!reader) return failed(reader.error());
  std::uint64_t entries = 0, written = 0, folders = 0;
  std::optional<UnpackError> stopped;
  auto over_bytes = [&](std::uint64_t more) {
    if (more <= limits.max_bytes - written) return false;
    stopped = UnpackError{Cap::bytes, fmt::format("unpacked files exceed {} bytes", limits.max_bytes)};
    return true;
  };
  // The header's size is checked first, so an oversized entry writes nothing; its data is
  // counted too, since the data read need not match the header (sparse entries grow).
  auto count = [&](std::size_t n) -> Status {
    if (over_bytes(n)) return fail(stopped->text);
    written += n;
    return {};
  };
  auto made = [&](std::uint64_t more) -> Status {
    if (more <= limits.max_folders - folders) {
      folders += more;
      return {};
    }
    stopped = UnpackError{Cap::folders, fmt::format("unpacking creates more than {} folders", limits.max_folders)};
    return fail(stopped->text);
  };
  for (;;) {
    auto entry = reader->next();
    if (!entry) return failed(entry.error());
    if (!*entry) return {};
    if (++entries > limits.max_entries)
      return failed(fmt::format("archive holds more than {} entries", limits.max_entries), Cap::entries);
    const TarEntry& e = **entry;
    if (e.type != TarEntryType::file && e.type != TarEntryType::directory) continue;
    auto rel = rebuild_path(e.path);
    if (!rel) continue;
    if (auto depth = static_cast<std::size_t>(std::distance(rel->begin(), rel->end())); depth > limits.max_depth)
      return failed(fmt::format("{}: more than {} levels deep", rel->string().substr(0, 200), limits.max_depth), Cap::depth);
    if (e.type == TarEntryType::file && e.size > 0 && over_bytes(static_cast<std::uint64_t>(e.size))) return std::unexpected(*stopped);
    auto folder = inside_folder(root, (root / *rel).parent_path(), *rel, made);
    if (!folder) return stopped ? std::unexpected(*stopped) : failed(folder.error());
    if (e.type == TarEntryType::directory) {
      if (auto dir = inside_folder(root, *folder / rel->filename(), *rel, made); !dir)
        return stopped ? std::unexpected(*stopped) : failed(dir.error());
      continue;
    }
    if (auto st = write_entry(*reader, e, *folder, *rel, count); !st) {
      if (stopped) return std::unexpected(*stopped);
      return failed(st.error());
    }
  }
}

Status unpack_tar_gz_into(std::string_view bytes, const fs::path& dest) {
  auto st = unpack_tar_gz_into(bytes, dest, UnpackLimits{});
  if (!st) return fail(std::move(st.error().text));
  return {};
}

}  // namespace support
