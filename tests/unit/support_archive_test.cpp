/*
 * Tests support::TarReader, which streams entries and their data out of an in-memory gzip tar, and
 * support::unpack_tar_gz_into, which writes such an archive into a destination folder. Helpers
 * build archives with libarchive's writer so entries can carry paths, link types and formats the
 * code must handle, and gzip() wraps arbitrary bytes. TempRoot gives each unpack test a fresh
 * temporary root holding `dest` and a sibling `outside`, used to prove nothing lands beyond dest.
 * Reader tests cover every tar format, chunked data, sink errors, the end marker, raw and
 * locale-independent paths and broken input; unpack tests cover path rewriting, mtimes,
 * duplicates, links, and folder and depth caps.
 */
#include "support/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using support::TarEntryType;

// One entry to write: its path exactly as stored, its type, its contents or link target, and its
// mtime in seconds.
struct Item {
  std::string path;
  TarEntryType type = TarEntryType::file;
  std::string data;  // file contents, or the link target of a link
  std::int64_t mtime = 1700000000;
};

Item file(std::string path, std::string data, std::int64_t mtime = 1700000000) {
  return {std::move(path), TarEntryType::file, std::move(data), mtime};
}
Item folder(std::string path) { return {std::move(path), TarEntryType::directory, "", 1700000000}; }
// mtime is omitted here, so the member default applies.
Item symlink(std::string path, std::string target) { return {std::move(path), TarEntryType::symlink, std::move(target)}; }
Item hardlink(std::string path, std::string target) { return {std::move(path), TarEntryType::hardlink, std::move(target)}; }

// Writes with libarchive's own writer: paths are stored exactly as given.
std::string write_archive(const std::vector<Item>& items, int format, bool gzip) {
  // archive_write_open_memory writes into a fixed buffer, so it gets 1 MiB plus each item's data
  // and 4096 bytes per item; `used` receives the bytes written and the string is cut to it at the
  // end.
  std::string out(1 << 20, '\0');
  for (const auto& item : items) out.resize(out.size() + item.data.size() + 4096);
  archive* a = archive_write_new();
  if (gzip) archive_write_add_filter_gzip(a);
  archive_write_set_format(a, format);
  size_t used = 0;
  EXPECT_EQ(archive_write_open_memory(a, out.data(), out.size(), &used), ARCHIVE_OK) << archive_error_string(a);
  for (const auto& item : items) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, item.path.c_str());
    archive_entry_set_mtime(e, item.mtime, 0);
    switch (item.type) {
      case TarEntryType::file:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, static_cast<la_int64_t>(item.data.size()));
        break;
      case TarEntryType::directory:
        archive_entry_set_filetype(e, AE_IFDIR);
        archive_entry_set_perm(e, 0755);
        break;
      case TarEntryType::symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_perm(e, 0777);
        archive_entry_set_symlink(e, item.data.c_str());
        break;
      // A hard link is a regular-file header with a link name and no size, so no data follows it.
      case TarEntryType::hardlink:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_hardlink(e, item.data.c_str());
        break;
      // The FIFO type stands for every entry the reader calls `other`.
      case TarEntryType::other:
        archive_entry_set_filetype(e, AE_IFIFO);
        archive_entry_set_perm(e, 0644);
        break;
    }
    // A warning says a path could not be converted to UTF-8 and is stored as raw bytes.
    EXPECT_GE(archive_write_header(a, e), ARCHIVE_WARN) << item.path << ": " << archive_error_string(a);
    // Only regular files with content write data; hard links and empty files have none.
    if (item.type == TarEntryType::file && !item.data.empty())
      archive_write_data(a, item.data.data(), item.data.size());
    archive_entry_free(e);
  }
  EXPECT_EQ(archive_write_close(a), ARCHIVE_OK) << archive_error_string(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

// Pax restricted writes plain ustar headers unless a path or value needs pax extensions.
std::string tar_gz(const std::vector<Item>& items, int format = ARCHIVE_FORMAT_TAR_PAX_RESTRICTED) {
  return write_archive(items, format, true);
}

// gzip of arbitrary bytes, for streams that are not what a tar writer makes.
std::string gzip(std::string_view bytes) {
  // Raw format emits the entry's bytes with no tar headers, so the result is a gzip stream of
  // exactly `bytes`; 64 KiB of headroom covers gzip overhead.
  std::string out(bytes.size() + 65536, '\0');
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_raw(a);
  size_t used = 0;
  EXPECT_EQ(archive_write_open_memory(a, out.data(), out.size(), &used), ARCHIVE_OK);
  archive_entry* e = archive_entry_new();
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_size(e, static_cast<la_int64_t>(bytes.size()));
  EXPECT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
  archive_write_data(a, bytes.data(), bytes.size());
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

std::string fmt_trace(const char* writer_locale, int format, const char* reader_locale) {
  return std::string("written in ") + writer_locale + " as format " + std::to_string(format) + ", read in " +
         reader_locale;
}

// A failed read becomes "<error>", so a mismatch prints the reason instead of stopping the test.
std::string read_text(const fs::path& p) {
  auto r = support::read_file(p);
  return r ? *r : "<" + r.error() + ">";
}

class TempRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern string becomes the created
    // folder's path.
    std::string pattern = (fs::path(::testing::TempDir()) / "vantaro-archive-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    dest_ = root_ / "dest";
    outside_ = root_ / "outside";
    fs::create_directories(dest_);
    fs::create_directories(outside_);
  }
  // The error_code overload keeps cleanup from throwing if removal fails.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root_, dest_, outside_;
};

// ---- TarReader ----

TEST(TarReader, ReadsHeadersAndDataInEveryTarFormat) {
  // Mixes a folder, a file larger than one read piece with its own mtime, a relative symlink, a
  // hard link and an empty file.
  const std::vector<Item> items = {folder("pkg/"), file("pkg/bin/bun", std::string(200000, 'b'), 1600000000),
                                   symlink("pkg/link", "bin/bun"), hardlink("pkg/hard", "pkg/bin/bun"),
                                   file("pkg/empty", "")};
  for (int format : {ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FORMAT_TAR_GNUTAR}) {
    SCOPED_TRACE(format);
    const std::string bytes = tar_gz(items, format);
    auto reader = support::TarReader::open_gzip_tar(bytes);
    ASSERT_TRUE(reader) << reader.error();
    for (const auto& item : items) {
      SCOPED_TRACE(item.path);
      auto entry = reader->next();
      ASSERT_TRUE(entry) << entry.error();
      // next() returns an error or an optional entry, empty at the end of the archive.
      ASSERT_TRUE(entry->has_value());
      const auto& e = **entry;
      EXPECT_EQ(e.path, item.path);
      EXPECT_EQ(e.type, item.type);
      EXPECT_EQ(e.mtime, item.mtime);
      if (item.type == TarEntryType::symlink || item.type == TarEntryType::hardlink) {
        EXPECT_EQ(e.link_target, item.data);
      } else {
        EXPECT_EQ(e.link_target, "");
      }
      // Non-file entries are not read, so next() must skip past them on its own.
      if (item.type == TarEntryType::file) {
        EXPECT_EQ(e.size, static_cast<std::int64_t>(item.data.size()));
        auto data = reader->read_data();
        ASSERT_TRUE(data) << data.error();
        EXPECT_EQ(*data, item.data);
      }
    }
    auto end = reader->next();
    ASSERT_TRUE(end) << end.error();
    EXPECT_FALSE(end->has_value());
    // Calling next() again after the end keeps returning the empty result rather than an error.
    auto again = reader->next();
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->has_value());
  }
}

// 300000 bytes in pieces of at most 65536 means at least five sink calls that must add up to the
// whole file.
TEST(TarReader, DataArrivesInPiecesOfAtMost64KiB) {
  const std::string data(300000, 'x');
  const std::string bytes = tar_gz({file("big", data)});
  auto reader = support::TarReader::open_gzip_tar(bytes);
  ASSERT_TRUE(reader) << reader.error();
  ASSERT_TRUE(reader->next());
  std::size_t total = 0;
  std::size_t largest = 0;
  auto st = reader->read_data([&](std::string_view piece) -> support::Status {
    total += piece.size();
    largest = std::max(largest, piece.size());
    return {};
  });
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(total, data.size());
  EXPECT_LE(largest, 65536u);
}

TEST(TarReader, SinkErrorStopsTheRead) {
  const std::string bytes = tar_gz({file("a", std::string(100000, 'a'))});
  auto reader = support::TarReader::open_gzip_tar(bytes);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->next());
  int calls = 0;
  // The sink fails on the first piece; read_data must stop there and pass the sink's text through
  // unchanged.
  auto st = reader->read_data([&](std::string_view) -> support::Status {
    ++calls;
    return support::fail("disk full");
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "disk full");
  EXPECT_EQ(calls, 1);
}

TEST(TarReader, SkipsUnreadDataAndStopsAtTheEndMarker) {
  // Written without gzip so junk can be appended after the end marker, then gzipped whole.
  std::string tar = write_archive({file("one", "1111"), file("two", "2222")}, ARCHIVE_FORMAT_TAR_USTAR, false);
  tar += std::string(1024, 'J');  // whatever follows the end marker is not read
  const std::string bytes = gzip(tar);
  auto reader = support::TarReader::open_gzip_tar(bytes);
  ASSERT_TRUE(reader) << reader.error();
  std::vector<std::string> paths;
  for (;;) {
    auto entry = reader->next();
    ASSERT_TRUE(entry) << entry.error();
    if (!*entry) break;
    paths.push_back((*entry)->path);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"one", "two"}));
}

TEST(TarReader, KeepsRawPathBytes) {
  // Stored in ustar, which keeps path bytes as given, so the reader must return the same bytes.
  const std::string raw = "caf\xe9/\xff.txt";  // not UTF-8
  const std::string bytes = tar_gz({file(raw, "x")}, ARCHIVE_FORMAT_TAR_USTAR);
  auto reader = support::TarReader::open_gzip_tar(bytes);
  ASSERT_TRUE(reader) << reader.error();
  auto entry = reader->next();
  ASSERT_TRUE(entry) << entry.error();
  ASSERT_TRUE(entry->has_value());
  EXPECT_EQ((*entry)->path, raw);
}

// The program runs in the user's locale (GTK sets it); paths must not depend on it, nor on
// the locale of whoever made the archive (pax stores UTF-8, or raw bytes marked binary).
TEST(TarReader, PathsDoNotDependOnTheLocale) {
  const std::string utf8 = "\xe7\x95\x8c\xe9\x9d\xa2/\xc3\xa9.txt";  // "界面/é.txt"
  const std::string raw = "caf\xe9.txt";
  // The process locale is global, so it is saved here and put back after the loops.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  for (const char* writer_locale : {"C", "C.UTF-8"}) {
    for (int format : {ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FORMAT_TAR_GNUTAR}) {
      ASSERT_NE(std::setlocale(LC_ALL, writer_locale), nullptr);
      const std::string bytes = tar_gz({file(utf8, "u"), file(raw, "r")}, format);
      for (const char* reader_locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(fmt_trace(writer_locale, format, reader_locale));
        ASSERT_NE(std::setlocale(LC_ALL, reader_locale), nullptr);
        auto reader = support::TarReader::open_gzip_tar(bytes);
        ASSERT_TRUE(reader) << reader.error();
        // Entries come back in write order, the UTF-8 path first, in every writer and reader
        // locale.
        for (const std::string& want : {utf8, raw}) {
          auto entry = reader->next();
          ASSERT_TRUE(entry) << entry.error();
          ASSERT_TRUE(entry->has_value());
          EXPECT_EQ((*entry)->path, want);
        }
      }
    }
  }
  std::setlocale(LC_ALL, saved.c_str());
}

// Fails at open, at the first header or at the data, wherever libarchive notices.
support::Status walk(std::string_view bytes) {
  auto reader = support::TarReader::open_gzip_tar(bytes);
  if (!reader) return support::fail(reader.error());
  for (;;) {
    auto entry = reader->next();
    if (!entry) return support::fail(entry.error());
    if (!*entry) return {};
    if (auto data = reader->read_data(); !data) return support::fail(data.error());
  }
}

TEST(TarReader, BrokenInputTable) {
  const std::string good = tar_gz({file("a", std::string(50000, 'a')), file("b", "bbbb")});
  std::string flipped = good;
  // XORs 40 bytes from offset 20, well inside the compressed stream, so the gzip header still
  // parses.
  for (std::size_t i = 20; i < 60; ++i) flipped[i] = static_cast<char>(flipped[i] ^ 0x5a);
  const std::string plain_tar = write_archive({file("a", "a")}, ARCHIVE_FORMAT_TAR_USTAR, false);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty input", ""},
      {"not compressed at all", plain_tar},
      {"random bytes", std::string(1000, 'r')},
      {"corrupt deflate data", flipped},
      {"truncated gzip", good.substr(0, good.size() / 2)},
      {"gzip of something that is not tar", gzip(std::string(2048, 'n'))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = walk(c.bytes);
    // Each case must fail with some text; where it fails is left to libarchive.
    ASSERT_FALSE(st);
    EXPECT_FALSE(st.error().empty());
  }
}

// Ungzipped tar is refused at open with this exact message.
TEST(TarReader, PlainTarIsNotGzip) {
  const std::string plain_tar = write_archive({file("a", "a")}, ARCHIVE_FORMAT_TAR_USTAR, false);
  auto reader = support::TarReader::open_gzip_tar(plain_tar);
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error(), "not in gzip format");
}

// ---- unpack_tar_gz_into ----

using Unpack = TempRoot;

// Expected rewrites: "..", "." and empty components are dropped or make the entry skipped, a
// leading slash or drive prefix is removed, and backslashes act as separators; escaping entries
// are skipped, not failed.
TEST_F(Unpack, PathRulesTable) {
  const std::vector<Item> items = {
      file("../x", "escape"),
      file("a/../../y", "escape"),
      file("/abs/x", "absolute"),
      file("./a/./b", "dotted"),
      file("C:/win/x", "drive"),
      file("C:\\win\\y", "drive and backslashes"),
      file("dir\\file", "backslash"),
      file("//double//slash", "double"),
      folder("./"),
      folder("/"),
      file(".", "no component"),
      folder("emptydir/"),
      folder("deep/er/"),
  };
  auto st = support::unpack_tar_gz_into(tar_gz(items), dest_);
  ASSERT_TRUE(st) << st.error();
  struct Expect {
    fs::path rel;
    std::string content;
  };
  const Expect files[] = {{"abs/x", "absolute"}, {"a/b", "dotted"}, {"win/x", "drive"},
                          {"win/y", "drive and backslashes"}, {"dir/file", "backslash"}, {"double/slash", "double"}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.rel.string());
    EXPECT_TRUE(fs::is_regular_file(dest_ / f.rel));
    EXPECT_EQ(read_text(dest_ / f.rel), f.content);
  }
  EXPECT_TRUE(fs::is_directory(dest_ / "emptydir"));
  EXPECT_TRUE(fs::is_directory(dest_ / "deep/er"));
  EXPECT_FALSE(fs::exists(dest_ / "x"));
  EXPECT_FALSE(fs::exists(root_ / "x"));
  EXPECT_FALSE(fs::exists(root_ / "y"));
  EXPECT_FALSE(fs::exists(dest_ / "y"));
  EXPECT_FALSE(fs::exists(dest_ / "C:"));
  std::vector<std::string> top;
  for (const auto& e : fs::directory_iterator(dest_)) top.push_back(e.path().filename().string());
  std::sort(top.begin(), top.end());
  // Sorted because directory order is unspecified; the exact list also proves no stray entry was
  // created.
  EXPECT_EQ(top, (std::vector<std::string>{"a", "abs", "deep", "dir", "double", "emptydir", "win"}));
}

TEST_F(Unpack, FilesTakeTheArchiveMtime) {
  auto st = support::unpack_tar_gz_into(tar_gz({file("ui/index.html", "<html>", 1234567890)}), dest_);
  ASSERT_TRUE(st) << st.error();
  struct stat s {};
  ASSERT_EQ(::stat((dest_ / "ui/index.html").c_str(), &s), 0);
  // st_mtim is the POSIX nanosecond-resolution field; only whole seconds are compared.
  EXPECT_EQ(s.st_mtim.tv_sec, 1234567890);
}

TEST_F(Unpack, LaterEntryOfTheSamePathWins) {
  // "./dup" names the same file as "dup"; the shorter second write must truncate, else the file
  // would read "second and longer".
  auto st = support::unpack_tar_gz_into(tar_gz({file("dup", "first, and longer"), file("./dup", "second")}), dest_);
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(read_text(dest_ / "dup"), "second");
}

// The symlink "link" is never made, so "link/escape" creates a real folder inside dest; hard links
// and the FIFO are skipped, and "target-link" becomes a plain file.
TEST_F(Unpack, LinkAndSpecialEntriesAreNeverCreated) {
  const fs::path target = outside_ / "target";
  ASSERT_TRUE(support::write_file_atomic(target, "outside"));
  auto st = support::unpack_tar_gz_into(tar_gz({
                                            symlink("link", outside_.string()),
                                            file("link/escape", "through the link"),
                                            hardlink("hard", target.string()),
                                            hardlink("hard2", "../outside/target"),
                                            symlink("target-link", target.string()),
                                            file("target-link", "replaces nothing outside"),
                                            Item{"fifo", TarEntryType::other, ""},
                                        }),
                                        dest_);
  ASSERT_TRUE(st) << st.error();
  EXPECT_FALSE(fs::is_symlink(dest_ / "link"));
  EXPECT_TRUE(fs::is_directory(dest_ / "link"));
  EXPECT_EQ(read_text(dest_ / "link/escape"), "through the link");
  EXPECT_FALSE(fs::exists(outside_ / "escape"));
  // symlink_status so a dangling link would still count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest_ / "hard")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest_ / "hard2")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest_ / "fifo")));
  EXPECT_EQ(read_text(dest_ / "target-link"), "replaces nothing outside");
  EXPECT_EQ(read_text(target), "outside");
}

// A link already in dest (none comes from the archive) must not lead files or folders out.
TEST_F(Unpack, ParentResolvingOutsideFails) {
  // A link already in dest pointing outside; paths through it must fail without writing.
  fs::create_directory_symlink(outside_, dest_ / "pre");
  const std::pair<const char*, fs::path> cases[] = {
      {"pre/x", outside_ / "x"},
      {"pre/new/deeper/x", outside_ / "new"},
      {"./pre/../pre/x", outside_ / "x"},  // skipped for its "..", not refused
  };
  for (const auto& [path, must_not_exist] : cases) {
    SCOPED_TRACE(path);
    auto st = support::unpack_tar_gz_into(tar_gz({file(path, "escape")}), dest_);
    // Paths with ".." are skipped silently and succeed; the others are refused with the
    // outside-of-destination message.
    if (std::string_view(path).find("..") != std::string_view::npos) {
      EXPECT_TRUE(st) << st.error();
    } else {
      ASSERT_FALSE(st);
      EXPECT_TRUE(st.error().starts_with("trying to unpack outside of destination path: ")) << st.error();
    }
    EXPECT_FALSE(fs::exists(must_not_exist));
  }
}

// The existing link is replaced by a regular file, so the target outside keeps its contents.
TEST_F(Unpack, ExistingLinkAtTheFileIsReplacedNotFollowed) {
  const fs::path target = outside_ / "target";
  ASSERT_TRUE(support::write_file_atomic(target, "outside"));
  fs::create_symlink(target, dest_ / "f");
  auto st = support::unpack_tar_gz_into(tar_gz({file("f", "inside")}), dest_);
  ASSERT_TRUE(st) << st.error();
  EXPECT_FALSE(fs::is_symlink(dest_ / "f"));
  EXPECT_EQ(read_text(dest_ / "f"), "inside");
  EXPECT_EQ(read_text(target), "outside");
}

TEST_F(Unpack, DestinationReachedThroughALinkIsFine) {
  fs::create_directory_symlink(dest_, root_ / "dest-link");
  // Only paths under dest are checked, so a dest reached through a link still unpacks into the
  // real folder.
  auto st = support::unpack_tar_gz_into(tar_gz({file("ui/index.html", "<html>")}), root_ / "dest-link");
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(read_text(dest_ / "ui/index.html"), "<html>");
}

TEST_F(Unpack, CorruptGzipFailsWithTheDecoderText) {
  std::string bytes = tar_gz({file("a", std::string(50000, 'a'))});
  for (std::size_t i = 20; i < 60; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
  auto st = support::unpack_tar_gz_into(bytes, dest_);
  ASSERT_FALSE(st);
  EXPECT_FALSE(st.error().empty());
}

TEST_F(Unpack, FileWhereAFolderIsFails) {
  // The folder "ui" already holds "ui/x", so writing a file named "ui" fails.
  auto st = support::unpack_tar_gz_into(tar_gz({folder("ui/"), file("ui/x", "x"), file("ui", "now a file")}), dest_);
  ASSERT_FALSE(st);
  EXPECT_FALSE(st.error().empty());
}

TEST_F(Unpack, MissingDestinationFails) {
  auto st = support::unpack_tar_gz_into(tar_gz({file("a", "a")}), root_ / "missing");
  ASSERT_FALSE(st);
  EXPECT_FALSE(st.error().empty());
}

}  // namespace

namespace {

// Every folder under dest, dest itself not counted.
std::size_t folders_under(const fs::path& dest) {
  // The recursive iterator does not follow directory links by default, so only real folders under
  // dest are counted.
  std::size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(dest))
    if (e.is_directory()) ++n;
  return n;
}

// A few bytes of archive can name millions of nested folders: those the unpack creates count,
// parents included, and no path may go deeper than the bound.
TEST_F(Unpack, FolderAndDepthCapsTable) {
  using Cap = support::UnpackError::Cap;
  // chain(2) gives "d/d/x": that many nested folders, then a file.
  auto chain = [](int levels) {
    std::string path;
    for (int i = 0; i < levels; ++i) path += "d/";
    return path + "x";
  };
  struct Case {
    const char* name;
    std::vector<Item> items;
    std::uint64_t max_folders;
    std::size_t max_depth;
    Cap cap;                  // none: unpacks
    std::size_t folders;      // left under dest afterwards
  };
  // Worked numbers: "a/b/c/x" needs 3 folders, at a cap of 3, so it passes; "a/b/c/d/x" needs 4
  // and fails with nothing made. Depth counts components, file included: "a/b/c" is 3 levels,
  // "a/b/c/d" is 4. In the last case each item needs 21 folders; 23 items make 483, the 24th would
  // reach 504 over 500, so 483 remain.
  const Case cases[] = {
      {"parents at the folder cap", {file("a/b/c/x", "")}, 3, 10, Cap::none, 3},
      {"parents one past the folder cap", {file("a/b/c/d/x", "")}, 3, 10, Cap::folders, 0},
      {"folders made once are not counted again", {file("a/b/x", ""), file("a/b/y", ""), file("a/c/z", "")}, 3, 10, Cap::none, 3},
      {"folder entries count", {folder("a/"), folder("b/"), folder("c/"), folder("d/")}, 3, 10, Cap::folders, 3},
      {"a folder entry for a folder already there", {folder("a/"), file("a/x", ""), folder("a/")}, 1, 10, Cap::none, 1},
      {"skipped entries make no folders", {file("../up/x", ""), symlink("l/m/n", "x"), file("a/x", "")}, 1, 10, Cap::none, 1},
      {"a path at the depth bound", {file("a/b/c", "")}, 10, 3, Cap::none, 2},
      {"a path one past the depth bound", {file("a/b/c/d", "")}, 10, 3, Cap::depth, 0},
      {"a folder entry past the depth bound", {folder("a/b/c/d/")}, 10, 3, Cap::depth, 0},
      {"dot components are no levels", {file("./a/./b/./c", "")}, 10, 3, Cap::none, 2},
      {"a long chain is stopped by depth first", {file(chain(900), "")}, 1000000, 32, Cap::depth, 0},
      {"many chains within the depth bound stop at the folder cap",
       [&] {
         std::vector<Item> items;
         for (int i = 0; i < 100; ++i) items.push_back(file(std::to_string(i) + "/" + chain(20), ""));
         return items;
       }(),
       500, 32, Cap::folders, 23 * 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // dest is emptied and recreated so each case counts only its own folders.
    fs::remove_all(dest_, ec);
    fs::create_directories(dest_);
    // Designated initialisers set both limits; fields left out, as in the calls below, keep their
    // defaults.
    auto st = support::unpack_tar_gz_into(tar_gz(c.items), dest_, {.max_folders = c.max_folders, .max_depth = c.max_depth});
    if (c.cap == Cap::none) {
      EXPECT_TRUE(st) << st.error().text;
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().cap, c.cap) << st.error().text;
    }
    EXPECT_EQ(folders_under(dest_), c.folders);
  }
  auto st = support::unpack_tar_gz_into(tar_gz({file("a/b/c/d/x", "")}), dest_, {.max_folders = 3});
  ASSERT_FALSE(st);
  // The folder-cap text names the limit, without a path.
  EXPECT_EQ(st.error().text, "unpacking creates more than 3 folders");
  st = support::unpack_tar_gz_into(tar_gz({file("a/b/c/d", "")}), dest_, {.max_depth = 3});
  ASSERT_FALSE(st);
  // The depth text starts with the offending path, then the limit.
  EXPECT_EQ(st.error().text, "a/b/c/d: more than 3 levels deep");
}

}  // namespace
