// The one way files are written: fresh files never opened through a name found in place,
// atomic replacement, appending.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/fs.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

// Each case plants a symlink at the name the writer touches, pointing to a file in a second
// directory. After the write, the outside file must still read "outside". The result name must be
// a regular file holding "new", checked with symlink_status, which does not follow links. The
// directory must hold exactly one entry, so no staging file or link is left behind.
TEST(FileWriting, WhatIsFoundAtANameIsNeverWrittenThrough) {
  struct Case {
    const char* name;
    const char* planted;  // the name that holds a link to the outside file
    std::function<support::Status(const fs::path& dir)> write;
    const char* result;  // the file that must end regular with "new"
  };
  const Case cases[] = {
      {"atomic replace over a link at the target", "target",
       [](const fs::path& d) { return support::write_file_atomic(d / "target", "new"); }, "target"},
      {"atomic replace over a link at the named staging file", "target.tmp",
       [](const fs::path& d) { return support::write_file_atomic(d / "target", "new", 0644, d / "target.tmp"); },
       "target"},
      {"replace when changed, over a link at the target", "target",
       [](const fs::path& d) { return support::write_file_atomic_if_changed(d / "target", "new"); }, "target"},
      {"fresh file over a leftover link", "staging",
       [](const fs::path& d) -> support::Status {
         // create_fresh must succeed even though a link occupies the name, and the name must end
         // as a regular file. The link is replaced, not followed.
         auto f = support::OutFile::create_fresh(d / "staging");
         if (!f) return support::fail(f.error());
         if (auto st = f->write("new"); !st) return st;
         return f->close();
       },
       "staging"},
      {"fresh file committed over a link at the target", "target",
       [](const fs::path& d) -> support::Status {
         auto f = support::OutFile::create_fresh(d / "staging");
         if (!f) return support::fail(f.error());
         if (auto st = f->write("new"); !st) return st;
         // After commit only "target" remains, so the staging name is gone as well.
         return f->commit(d / "target");
       },
       "target"},
  };
  for (const auto& c : cases) {
    // Fresh directories for each case keep one case's leftovers out of the next case's entry
    // count.
    TempDir dir, outside;
    write_text(outside / "file", "outside");
    fs::create_symlink(outside / "file", dir / c.planted);
    auto st = c.write(dir.path());
    ASSERT_TRUE(st) << c.name << ": " << st.error();
    EXPECT_EQ(read_text(outside / "file"), "outside") << c.name;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / c.result))) << c.name;
    EXPECT_EQ(read_text(dir / c.result), "new") << c.name;
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u) << c.name << ": nothing but the result is left";
  }
}

// kept compares inode numbers before and after: a skipped write keeps the same inode, while a
// replacement gives the name a new file. The expected mode is 0644 in every case, so identical
// bytes under mode 0600 still count as a change. A link to identical bytes is replaced too, not
// read through.
TEST(FileWriting, ReplaceWhenChangedLeavesAnIdenticalFileAlone) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& file, const fs::path& outside)> before;
    bool kept;  // the same file (inode) afterwards
  };
  const Case cases[] = {
      {"same bytes and mode", [](const fs::path& f, const fs::path&) { write_text(f, "body"); fs::permissions(f, fs::perms(0644)); }, true},
      {"other bytes of the same size", [](const fs::path& f, const fs::path&) { write_text(f, "bodY"); }, false},
      {"a longer file", [](const fs::path& f, const fs::path&) { write_text(f, "body and more"); }, false},
      {"another mode", [](const fs::path& f, const fs::path&) { write_text(f, "body"); fs::permissions(f, fs::perms(0600)); }, false},
      {"a link to a file with the same bytes",
       [](const fs::path& f, const fs::path& outside) {
         write_text(outside, "body");
         fs::permissions(outside, fs::perms(0644));
         fs::create_symlink(outside, f);
       },
       false},
      {"nothing there", [](const fs::path&, const fs::path&) {}, false},
      {"a FIFO nobody writes to", [](const fs::path& f, const fs::path&) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); }, false},
  };
  for (const auto& c : cases) {
    TempDir dir, other;
    const fs::path file = dir / "file";
    c.before(file, other / "outside");
    struct stat was{};
    // lstat, not stat, so a planted link is recorded as the link itself. existed is false for
    // "nothing there", which makes kept false whatever the inode.
    const bool existed = ::lstat(file.c_str(), &was) == 0;
    auto st = support::write_file_atomic_if_changed(file, "body");
    ASSERT_TRUE(st) << c.name << ": " << st.error();
    struct stat now{};
    ASSERT_EQ(::lstat(file.c_str(), &now), 0) << c.name;
    EXPECT_TRUE(S_ISREG(now.st_mode)) << c.name;
    EXPECT_EQ(read_text(file), "body") << c.name;
    // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file-type
    // bits.
    EXPECT_EQ(now.st_mode & 07777, 0644u) << c.name;
    EXPECT_EQ(existed && now.st_ino == was.st_ino, c.kept) << c.name;
  }
}

// claim fails only on error. Its value tests false when the name is already in use, whether by a
// link, a regular file or a dangling link. The dangling case also checks that the link's target is
// not created through it.
TEST(FileWriting, ClaimNeverTakesANameInUse) {
  TempDir dir, outside;
  write_text(outside / "file", "outside");
  fs::create_symlink(outside / "file", dir / "link");
  write_text(dir / "file", "kept");
  fs::create_symlink(outside / "missing", dir / "dangling");
  for (const char* name : {"link", "file", "dangling"}) {
    auto f = support::OutFile::claim(dir / name);
    ASSERT_TRUE(f) << name << ": " << f.error();
    EXPECT_FALSE(*f) << name;
  }
  EXPECT_EQ(read_text(outside / "file"), "outside");
  EXPECT_EQ(read_text(dir / "file"), "kept");
  EXPECT_FALSE(fs::exists(outside / "missing"));

  // A free name gives a usable handle, and the 0600 asked for is the final permission.
  auto fresh = support::OutFile::claim(dir / "new", 0600);
  ASSERT_TRUE(fresh && *fresh);
  ASSERT_TRUE((*fresh)->write("body"));
  ASSERT_TRUE((*fresh)->close());
  EXPECT_EQ(read_text(dir / "new"), "body");
  EXPECT_EQ(fs::status(dir / "new").permissions(), fs::perms(0600));
}

// A umask of 077 would strip the group and other bits from a plain create, so a 0755 result shows
// the mode was set as asked. The old umask is restored before any ASSERT can return early, so
// later tests keep the process's umask.
TEST(FileWriting, ModeIsTheOneAskedForWhateverTheUmask) {
  TempDir dir;
  const mode_t old = ::umask(077);
  auto st = support::write_file_atomic(dir / "run", "#!/bin/sh\n", 0755);
  ::umask(old);
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(fs::status(dir / "run").permissions(), fs::perms(0755));
}

// Only the "target" directory may remain afterwards, which shows the staging file was removed when
// the write failed.
TEST(FileWriting, FailuresLeaveNoTemporaryAndTheOldFile) {
  TempDir dir;
  write_text(dir / "target" / "inside", "x");  // a folder at the target: the rename fails
  auto st = support::write_file_atomic(dir / "target", "new");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "Is a directory (os error 21)");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);

  fs::create_directory(dir / "busy.tmp");  // a folder at the staging name is not removed
  // The named staging path is a directory, so the write fails before anything reaches the target,
  // and "busy" is never created.
  st = support::write_file_atomic(dir / "busy", "new", 0644, dir / "busy.tmp");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "Is a directory (os error 21)");
  EXPECT_FALSE(fs::exists(dir / "busy"));
}

// Opening twice must not truncate: each open adds after what the earlier one wrote. open_append's
// error carries a .text field, unlike the plain strings of the other calls.
TEST(FileWriting, AppendAddsAtTheEnd) {
  TempDir dir;
  for (const char* piece : {"a\n", "b\n"}) {
    auto f = support::OutFile::open_append(dir / "log");
    ASSERT_TRUE(f) << f.error().text;
    ASSERT_TRUE(f->write(piece));
    ASSERT_TRUE(f->close());
  }
  EXPECT_EQ(read_text(dir / "log"), "a\nb\n");
}

// read_state_file(path, 8) yields nullopt when nothing is at the path, and the text of a regular
// file of at most 8 bytes. Anything else is an error: links (dangling or not) are refused rather
// than followed, and so are FIFOs, folders and larger files. Exactly 8 bytes is read, and 9 is
// refused.
TEST(StateFileReading, OnlyARegularFileWithinTheBoundIsRead) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& at, const fs::path& outside)> plant;
    std::optional<std::string> content;  // read as this; else nothing (no file) or the error
    std::string error;
  };
  const Case cases[] = {
      {"a regular file", [](const fs::path& at, const fs::path&) { write_text(at, "12345678"); }, "12345678", ""},
      {"an empty file", [](const fs::path& at, const fs::path&) { write_text(at, ""); }, "", ""},
      {"nothing", [](const fs::path&, const fs::path&) {}, std::nullopt, ""},
      {"a link to a file", [](const fs::path& at, const fs::path& outside) {
         write_text(outside / "f", "1");
         fs::create_symlink(outside / "f", at);
       }, std::nullopt, "state is a link, not read"},
      {"a dangling link", [](const fs::path& at, const fs::path& outside) { fs::create_symlink(outside / "none", at); },
       std::nullopt, "state is a link, not read"},
      {"a FIFO", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }, std::nullopt,
       "state is not a regular file"},
      {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }, std::nullopt,
       "Is a directory (os error 21)"},
      {"one byte past the bound", [](const fs::path& at, const fs::path&) { write_text(at, "123456789"); }, std::nullopt,
       "state is larger than 8 bytes"},
  };
  for (const auto& c : cases) {
    TempDir dir, outside;
    c.plant(dir / "state", outside.path());
    auto got = support::read_state_file(dir / "state", 8);
    // When an error is expected, content is not checked.
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(*got, c.content) << c.name;
  }
  // A device is no regular file, and /proc's files say size 0 but are still bounded.
  auto device = support::read_state_file("/dev/zero", 8);
  ASSERT_FALSE(device);
  // The error names the file by its last path component ("zero", "maps"), not by the full path.
  EXPECT_EQ(device.error(), "zero is not a regular file");
  auto grown = support::read_state_file("/proc/self/maps", 8);
  ASSERT_FALSE(grown);
  EXPECT_EQ(grown.error(), "maps is larger than 8 bytes");
}

}  // namespace
