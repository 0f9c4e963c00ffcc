/*
 * Tests the publish history kept as a file under the app's data folder, through
 * app::history_append, history_read and history_clear. Each test gets a History with a fresh
 * temporary folder, a FakeApp rooted there and the file's path. Appends are stored byte for byte,
 * with a line feed added only when a line lacks one, and one is put before a line that follows a
 * torn tail. Reads replace invalid UTF-8 without changing the file. The tests also cover a full
 * disk or file size limit, links and special files at the path, missing folders, and error texts
 * that carry the OS message.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/history.h"
#include "fake_app.h"
#include "runtime/paths.h"
#include "support/fs.h"
#include "support/utf8.h"
#include "temp_dir.h"

namespace {

using testing_support::FakeApp;
using testing_support::read_text;
using testing_support::SmallFileSystem;
using testing_support::TempDir;
using testing_support::write_text;

// The file path comes from runtime::paths_under for the temporary folder, the same layout the app
// code resolves.
struct History {
  TempDir data;
  FakeApp app{data.path()};
  std::filesystem::path file = runtime::paths_under(data.path()).history_file;
};

// A line feed is added only when the line does not already end in one: "x\r\n" is kept as is,
// while "y\r" gains "\n". With no appends, no file exists and the read gives "".
TEST(History, AppendsAreStoredVerbatimWithOneFinalLineFeed) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::string file;
  } cases[] = {
      {"nothing appended", {}, ""},
      {"no final line feed", {R"({"id":"1"})"}, "{\"id\":\"1\"}\n"},
      {"final line feed kept", {"a\n"}, "a\n"},
      {"empty line", {""}, "\n"},
      {"line feed inside", {"a\nb"}, "a\nb\n"},
      {"carriage return kept", {"x\r\n", "y\r"}, "x\r\ny\r\n"},
      {"two line feeds at the end", {"z\n\n"}, "z\n\n"},
      {"in order", {"one", "two\n", "三"}, "one\ntwo\n三\n"},
  };
  for (const auto& c : cases) {
    History h;
    for (const auto& line : c.lines) {
      auto st = app::history_append(h.app, line);
      ASSERT_TRUE(st) << c.name << ": " << st.error();
    }
    auto text = app::history_read(h.app);
    ASSERT_TRUE(text) << c.name << ": " << text.error();
    EXPECT_EQ(*text, c.file) << c.name;
    EXPECT_EQ(support::exists(h.file), !c.lines.empty()) << c.name;
    if (!c.lines.empty()) {
      EXPECT_EQ(read_text(h.file), c.file) << c.name;
    }
  }
}

TEST(History, AppendGoesAfterWhatAnotherProgramAppended) {
  History h;
  ASSERT_TRUE(app::history_append(h.app, "ours 1"));
  // Another writer appends directly to the file between our two appends; its text must stay
  // between ours.
  std::ofstream(h.file, std::ios::app | std::ios::binary) << "theirs\n";
  ASSERT_TRUE(app::history_append(h.app, "ours 2"));
  EXPECT_EQ(read_text(h.file), "ours 1\ntheirs\nours 2\n");
}

// The second clear runs with no file present and still succeeds, and a read afterwards gives "".
TEST(History, ClearDeletesAndIsFineWithoutAFile) {
  History h;
  ASSERT_TRUE(app::history_append(h.app, "a"));
  ASSERT_TRUE(app::history_clear(h.app));
  EXPECT_FALSE(support::exists(h.file));
  ASSERT_TRUE(app::history_clear(h.app));
  auto text = app::history_read(h.app);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "");
}

// Each invalid byte sequence reads as U+FFFD. The encoded surrogate ED A0 80 yields three
// replacements. The raw bytes stay in the file, and the next append goes after them.
TEST(History, BytesThatAreNotUtf8ReadAsReplacementsAndStayInTheFile) {
  struct Case {
    const char* name;
    std::string file, text;
  } cases[] = {
      {"a lone bad byte", "{\"title\":\"\xff\"}\n", "{\"title\":\"\uFFFD\"}\n"},
      {"a line cut inside a character", "{\"title\":\"\xe6\xa0\n{\"id\":\"2\"}\n", "{\"title\":\"\uFFFD\n{\"id\":\"2\"}\n"},
      {"a surrogate", "a\xed\xa0\x80\n", "a\uFFFD\uFFFD\uFFFD\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    History h;
    write_text(h.file, c.file);
    auto text = app::history_read(h.app);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, c.text);
    EXPECT_EQ(read_text(h.file), c.file) << "the file is not repaired";
    ASSERT_TRUE(app::history_append(h.app, "next"));
    EXPECT_EQ(read_text(h.file), c.file + "next\n");
  }
}

// When the file's last byte is not a line feed, a line feed is written before the new line. So "x"
// followed by an empty line becomes "x\n\n", and "a\r" followed by "b\n" becomes "a\r\nb\n".
TEST(History, AppendAfterATornLineStartsALineOfItsOwn) {
  struct Case {
    const char* name;
    std::string file, line, after;
  } cases[] = {
      {"empty file", "", "b", "b\n"},
      {"whole lines", "a\n", "b", "a\nb\n"},
      {"torn record", "{\"id\":\"1\",\"title\":\"\xe6\xa0", "{\"id\":\"2\"}", "{\"id\":\"1\",\"title\":\"\xe6\xa0\n{\"id\":\"2\"}\n"},
      {"carriage return last", "a\r", "b\n", "a\r\nb\n"},
      {"empty line after a torn one", "x", "", "x\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    History h;
    write_text(h.file, c.file);
    ASSERT_TRUE(app::history_append(h.app, c.line));
    EXPECT_EQ(read_text(h.file), c.after);
  }
}

// The disk fills in the middle of a long record; once there is room again, the next record
// stands on its own line and reads back whole.
TEST(History, AFullDiskTearsOneLineAndLosesNoOther) {
  // 7 bytes, then three-byte characters: the room the first record leaves ends inside one.
  const std::string torn = "{\"t\":\"x" + [] {
    std::string s;
    for (int i = 0; i < 7000; ++i) s += "汉";
    return s;
  }() + "\"}";
  const std::string next = R"({"id":"next","title":"下一批"})";
  const std::string first = "{\"id\":\"first1\"}";  // 16 bytes with its line feed
  constexpr std::size_t file_room = 16 * 1024;   // the file can grow to this, not further

  struct Disk {
    const char* name;
    std::string error;  // what the torn append answers
  } disks[] = {
      {"small file system", "写发布记录失败: No space left on device (os error 28)"},
      {"file size limit", "写发布记录失败: File too large (os error 27)"},
  };
  // Two ways of running out of room: a 64 KiB tmpfs partly filled by another file, or an
  // RLIMIT_FSIZE soft limit of file_room.
  for (const auto& disk : disks) {
    SCOPED_TRACE(disk.name);
    const bool small_fs = std::string_view(disk.name) == "small file system";
    SmallFileSystem fs(64 * 1024);
    // Mounting a tmpfs may be refused to this process; that case is then skipped and the limit
    // case still runs.
    if (small_fs && !fs.mounted()) {
      std::printf("skipped: this process may not mount a tmpfs\n");
      continue;
    }
    FakeApp app(fs.path());
    const auto file = runtime::paths_under(fs.path()).history_file;
    ASSERT_TRUE(app::history_append(app, first));

    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // With SIGXFSZ ignored, exceeding the size limit fails the write with error 27 instead of
    // killing the test process. The old handler is restored afterwards.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    if (small_fs) {
      // The rest of the disk taken by another file (tmpfs counts whole pages).
      write_text(fs.path() / "filler", std::string(64 * 1024 - file_room, '.'));
    } else {
      rlimit limited = old;
      limited.rlim_cur = file_room;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    auto st = app::history_append(app, torn);
    if (small_fs) {
      std::filesystem::remove(fs.path() / "filler");
    } else {
      ::setrlimit(RLIMIT_FSIZE, &old);
    }
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), disk.error);

    const std::string kept = read_text(file);
    // The file stops at exactly 16384 bytes: the 16 of the first line, then 16368 bytes of the
    // torn record. That is the 7-byte head plus 5453 whole characters plus 2 bytes of another.
    ASSERT_EQ(kept.size(), file_room);
    const std::string part = kept.substr(first.size() + 1);
    ASSERT_LT(part.size(), torn.size());
    ASSERT_EQ(part, torn.substr(0, part.size())) << "whatever part was written stays";
    // The head is 7 bytes and each character 3, so a length leaving remainder 1 would end on a
    // character boundary.
    ASSERT_NE(part.size() % 3, 1u) << "the tear is inside a character";

    ASSERT_TRUE(app::history_append(app, next));
    auto text = app::history_read(app);
    ASSERT_TRUE(text) << text.error();
    // The torn part reads back lossily decoded, then the line feed the next append put before its
    // own line, then the next record whole.
    EXPECT_EQ(*text, first + "\n" + support::utf8_lossy(part) + "\n" + next + "\n");
  }
}

// Links of any kind, dangling ones included, and a FIFO at the history path make the append fail
// without opening what they point to.
TEST(History, AppendsNeverGoThroughALinkOrIntoASpecialFile) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& file, const std::filesystem::path& outside)> plant;
    std::string error;
  } cases[] = {
      {"link to a file",
       [](auto& file, auto& outside) {
         write_text(outside, "theirs\n");
         std::filesystem::create_symlink(outside, file);
       },
       "写发布记录失败: history.jsonl is a link, not written through"},
      {"dangling link", [](auto& file, auto& outside) { std::filesystem::create_symlink(outside, file); },
       "写发布记录失败: history.jsonl is a link, not written through"},
      {"link to a full device", [](auto& file, auto&) { std::filesystem::create_symlink("/dev/full", file); },
       "写发布记录失败: history.jsonl is a link, not written through"},
      {"a FIFO", [](auto& file, auto&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       "写发布记录失败: history.jsonl is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    History h;
    const auto outside = h.data / "elsewhere" / "target";
    std::filesystem::create_directories(outside.parent_path());
    c.plant(h.file, outside);
    const bool had_target = std::filesystem::exists(outside);
    const std::string before = had_target ? read_text(outside) : "";
    auto st = app::history_append(h.app, "a");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), c.error);
    EXPECT_EQ(std::filesystem::exists(outside), had_target) << "nothing is created where a link points";
    if (had_target) {
      EXPECT_EQ(read_text(outside), before);
    }
    // symlink_status is used so a dangling link still counts as present.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(h.file))) << "the name stays as it was";
  }
}

// The append fails without creating the folder, while the read answers "" and the clear succeeds.
TEST(History, MissingDataFolderIsNotCreated) {
  TempDir parent;
  FakeApp app(parent / "data");
  auto st = app::history_append(app, "a");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "打开发布记录失败: No such file or directory (os error 2)");
  EXPECT_FALSE(support::exists(parent / "data"));
  auto text = app::history_read(app);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "");
  EXPECT_TRUE(app::history_clear(app));
}

TEST(History, NoDataFolderName) {
  // An empty data path makes all three operations reject with the same message.
  FakeApp app{std::filesystem::path()};
  EXPECT_EQ(app::history_read(app).error(), "no app data dir: no home folder");
  EXPECT_EQ(app::history_append(app, "a").error(), "no app data dir: no home folder");
  EXPECT_EQ(app::history_clear(app).error(), "no app data dir: no home folder");
}

// A directory at the file's path makes each operation fail with its own prefix plus the OS text
// and error number 21, and the directory's contents are left untouched.
TEST(History, FileSystemFailuresCarryTheOsText) {
  {
    History h;
    write_text(h.file / "inside", "x");
    EXPECT_EQ(app::history_read(h.app).error(), "读发布记录失败: Is a directory (os error 21)");
    EXPECT_EQ(app::history_append(h.app, "a").error(), "打开发布记录失败: Is a directory (os error 21)");
    EXPECT_EQ(app::history_clear(h.app).error(), "清空发布记录失败: Is a directory (os error 21)");
    EXPECT_EQ(read_text(h.file / "inside"), "x") << "the folder stays";
  }
}

}  // namespace
