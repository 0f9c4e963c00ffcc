/*
 * Checks version comparison and the hotpatch state kept under the app data folder: the pointer
 * file hotpatch/current.json, package folders under hotpatch/versions/<v>, and
 * hotpatch/webstate.json. The fixture gives each test a fresh temporary data folder and a FakeApp
 * rooted there, and its helpers write the pointer and packages that the hotpatch calls then read,
 * clear, drop or prune. The status table shows that the fake app reports native version 0.1.0, and
 * several tests decide "outdated" against that value. A FakeApp built with an empty path stands
 * for a machine with no home folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_app.h"
#include "hotpatch/commands.h"
#include "hotpatch/versions.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using hotpatch::compare_versions;
using testing_support::FakeApp;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

struct VersionCase {
  const char* a;
  const char* b;
  std::strong_ordering want;
};

TEST(CompareVersions, Table) {
  const auto lt = std::strong_ordering::less, eq = std::strong_ordering::equal, gt = std::strong_ordering::greater;
  // The rows pin these rules. Pieces split on both '.' and '-', and a missing piece counts as 0.
  // Each piece is an optional single '+' followed by ASCII digits and is compared as a number. Any
  // other character, or a value past 64 bits, makes the whole piece read 0. Example: "1.0.0-rc.1"
  // splits into 1,0,0,rc,1, which reads as 1,0,0,0,1, so it is greater than 1,0,0.
  const VersionCase cases[] = {
      {"1.0", "1.0.0", eq},
      {"1.0.0", "1", eq},
      {"1", "1.0", eq},
      {"1.10", "1.9", gt},
      {"1.9", "1.10", lt},
      {"1.0.0-beta", "1.0.0", eq},
      {"1.0.0-rc.1", "1.0.0", gt},
      {"1.0.0", "1.0.0-rc.1", lt},
      {"1.2a", "1.0", eq},
      {"1.2a", "1.0.1", lt},
      {"01.2", "1.2", eq},
      {"1.2.x", "1.2.0", eq},
      {"1..2", "1.0.2", eq},
      {"1..2", "1.0.1", gt},
      {"-1", "0.1", eq},           // an empty first piece reads 0
      {"1.", "1.0", eq},           // a trailing separator gives an empty piece
      {"+1.+2", "1.2", eq},        // one leading plus is allowed
      {"++1", "0", eq},            // a second sign is not
      {"+", "0", eq},              // a lone plus reads 0
      {"1.-2", "1.0.2", eq},       // "-" is a separator, not a sign
      {" 1", "0", eq},             // a space is a foreign character
      {"18446744073709551615", "18446744073709551614", gt},  // 2^64 - 1 fits
      {"18446744073709551616", "0", eq},                      // 2^64 overflows to 0
      {"99999999999999999999999.1", "0.1", eq},
      {"00000000000000000000000000000001", "1", eq},           // leading zeros never overflow
      {"", "0", eq},
      {"", "0.0.0", eq},
      {"", "0.1.0", lt},
      {"0.1", "0.1.0", eq},
      {"0.0.9", "0.1.0", lt},
      {"0.1.1", "0.1.0", gt},
      {"１.0", "0", eq},           // a full-width digit is not an ASCII digit
  };
  // Each failure message names both inputs so the failing row can be found in the table.
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.want) << c.a << " vs " << c.b;
  }
}

class HotpatchState : public ::testing::Test {
 protected:
  fs::path hot() const { return dir_.path() / "hotpatch"; }
  void pointer(const std::string& text) { write_text(hot() / "current.json", text); }
  // Each package's index.html holds its own version, so a test can tell which package folder
  // survived.
  void package(const std::string& version) { write_text(hot() / "versions" / version / "ui" / "index.html", "<p>" + version); }

  TempDir dir_;
  // dir_ is declared before app_, so the temporary folder exists before the FakeApp is built on
  // its path.
  FakeApp app_{dir_.path()};
};

TEST_F(HotpatchState, HotpatchDirIsUnderTheDataFolder) {
  auto dir = hotpatch::hotpatch_dir(app_);
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, dir_.path() / "hotpatch");

  // An empty data path makes hotpatch_dir fail with this exact message rather than fall back to
  // some other folder.
  FakeApp homeless{{}};
  auto none = hotpatch::hotpatch_dir(homeless);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no app data dir: no home folder");
}

TEST_F(HotpatchState, ReadCurrentVersionTable) {
  struct Case {
    const char* file;  // nullptr: no pointer file
    std::optional<std::string> want;
  };
  // The pointer is read only when it is one JSON object, optionally wrapped in whitespace, with a
  // string "version". Extra keys are ignored. An empty string is returned as "". A non-string
  // version, a non-object, trailing text, a truncated object, invalid UTF-8 or a missing key all
  // give nullopt.
  const Case cases[] = {
      {nullptr, std::nullopt},
      {R"({"version":"1.2.3"})", "1.2.3"},
      {" \n{\"version\":\"1.2.3\",\"other\":5}\r\n\t", "1.2.3"},
      {R"({"version":""})", ""},
      {R"({"version":1})", std::nullopt},
      {R"(["1.2.3"])", std::nullopt},
      {"", std::nullopt},
      {R"({"version":"1.2.3"} x)", std::nullopt},
      {R"({"version":"1.2.3")", std::nullopt},
      {"{\"version\":\"\xff\"}", std::nullopt},
      {"\"1.2.3\"", std::nullopt},
      {R"({"other":"1.2.3"})", std::nullopt},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // The error_code overload lets the call succeed quietly when there is no file. Clearing first
    // stops a previous row's pointer from leaking into a row that has none.
    fs::remove(hot() / "current.json", ec);
    if (c.file) pointer(c.file);
    EXPECT_EQ(hotpatch::read_current_version(app_), c.want) << (c.file ? c.file : "(none)");
  }
  FakeApp homeless{{}};
  EXPECT_EQ(hotpatch::read_current_version(homeless), std::nullopt);
}

TEST_F(HotpatchState, NoHotpatchFlagIsAnExactWholeArgument) {
  struct Case {
    std::vector<std::string> args;
    bool want;
  };
  // The flag matches only an exact, case-sensitive whole argument. Every argument is scanned,
  // including the first.
  const Case cases[] = {
      {{"/usr/bin/vantaro"}, false},
      {{"/usr/bin/vantaro", "--no-hotpatch"}, true},
      {{"/usr/bin/vantaro", "--hidden", "--no-hotpatch"}, true},
      {{"--no-hotpatch"}, true},  // the program path counts too
      {{"/usr/bin/vantaro", "--NO-HOTPATCH"}, false},
      {{"/usr/bin/vantaro", "--no-hotpatch "}, false},
      {{"/usr/bin/vantaro", "--no-hotpatch=1"}, false},
      {{"/usr/bin/vantaro", "-no-hotpatch"}, false},
      {{"/usr/bin/vantaro", "--no-hotpatch\xff"}, false},
  };
  for (const auto& c : cases) {
    app_.set_args(c.args);
    EXPECT_EQ(hotpatch::no_hotpatch_flag(app_), c.want) << c.args.back();
  }
}

TEST_F(HotpatchState, StatusTable) {
  struct Case {
    const char* file;
    bool no_hotpatch;
    const char* want;
  };
  // activeVersion is null when there is no pointer, when its version is empty or not a string,
  // when --no-hotpatch is given, or when the version compares below 0.1.0. "0.1" equals the native
  // version and stays active. "a\"b" reads as 0, so it is null. "1.0\"x" reads as 1.0, so it is
  // active and comes back with its quote escaped.
  const Case cases[] = {
      {nullptr, false, R"({"activeVersion":null,"nativeVersion":"0.1.0"})"},
      {R"({"version":"0.2.0"})", false, R"({"activeVersion":"0.2.0","nativeVersion":"0.1.0"})"},
      {R"({"version":"0.1"})", false, R"({"activeVersion":"0.1","nativeVersion":"0.1.0"})"},
      {R"({"version":"0.0.9"})", false, R"({"activeVersion":null,"nativeVersion":"0.1.0"})"},
      {R"({"version":""})", false, R"({"activeVersion":null,"nativeVersion":"0.1.0"})"},
      {R"({"version":5})", false, R"({"activeVersion":null,"nativeVersion":"0.1.0"})"},
      {R"({"version":"0.2.0"})", true, R"({"activeVersion":null,"nativeVersion":"0.1.0"})"},
      {R"({"version":"a\"b"})", false, R"({"activeVersion":null,"nativeVersion":"0.1.0"})"},
      {R"({"version":"1.0\"x"})", false, R"({"activeVersion":"1.0\"x","nativeVersion":"0.1.0"})"},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove(hot() / "current.json", ec);
    if (c.file) pointer(c.file);
    app_.set_args(c.no_hotpatch ? std::vector<std::string>{"vantaro", "--no-hotpatch"} : std::vector<std::string>{"vantaro"});
    EXPECT_EQ(hotpatch::serialize_hotpatch_status(hotpatch::hotpatch_status(app_)), c.want) << (c.file ? c.file : "(none)");
  }
}

TEST_F(HotpatchState, StatusIgnoresWhetherThePackageFolderExists) {
  // No package folder is written here: status looks only at the pointer text.
  pointer(R"({"version":"0.3.0"})");
  auto status = hotpatch::hotpatch_status(app_);
  EXPECT_EQ(status.active_version, "0.3.0");
  EXPECT_EQ(status.native_version, "0.1.0");
}

TEST_F(HotpatchState, ClearRemovesOnlyThePointer) {
  pointer(R"({"version":"0.2.0"})");
  package("0.2.0");
  // webstate.json sits beside the pointer and must survive clearing.
  write_text(hot() / "webstate.json", "state");
  ASSERT_TRUE(hotpatch::clear_hotpatch(app_));
  EXPECT_FALSE(fs::exists(hot() / "current.json"));
  EXPECT_TRUE(fs::exists(hot() / "versions" / "0.2.0" / "ui" / "index.html"));
  EXPECT_EQ(read_text(hot() / "webstate.json"), "state");
  EXPECT_EQ(hotpatch::hotpatch_status(app_).active_version, std::nullopt);
}

TEST_F(HotpatchState, ClearWithoutPointerSucceeds) {
  EXPECT_TRUE(hotpatch::clear_hotpatch(app_));
  // Clearing with no pointer must not create the hotpatch folder on its way.
  EXPECT_FALSE(fs::exists(hot())) << "nothing is created";
}

TEST_F(HotpatchState, ClearFailures) {
  FakeApp homeless{{}};
  auto no_dir = hotpatch::clear_hotpatch(homeless);
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error(), "no app data dir: no home folder");

  // A folder where the pointer file should be cannot be removed as a file.
  fs::create_directories(hot() / "current.json");
  auto st = hotpatch::clear_hotpatch(app_);
  ASSERT_FALSE(st);
  // The error text is "remove current.json: " followed by the OS message. The folder in the
  // pointer's place is left as it was.
  EXPECT_EQ(st.error(), "remove current.json: Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(hot() / "current.json"));
}

TEST_F(HotpatchState, DropOutdatedTable) {
  struct Case {
    const char* file;
    bool no_hotpatch;
    bool dropped;
  };
  // The pointer and the whole versions folder are dropped together only when the version is empty
  // or below 0.1.0. This happens whatever --no-hotpatch says. A pointer that cannot be read (a
  // number, an array, an empty file) leaves everything in place.
  const Case cases[] = {
      {R"({"version":"0.0.9"})", false, true},
      {R"({"version":""})", false, true},
      {R"({"version":"0.0.9"})", true, true},  // runs whatever the switch says
      {R"({"version":"0.1"})", false, false},
      {R"({"version":"0.2.0"})", false, false},
      {R"({"version":9})", false, false},
      {"[]", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    // Each row starts from an empty hotpatch folder, so earlier drops do not change later rows.
    fs::remove_all(hot());
    pointer(c.file);
    package("0.0.9");
    package("0.2.0");
    write_text(hot() / "webstate.json", "kept");
    app_.set_args(c.no_hotpatch ? std::vector<std::string>{"vantaro", "--no-hotpatch"} : std::vector<std::string>{"vantaro"});
    hotpatch::drop_outdated_hotpatch(app_);
    EXPECT_EQ(fs::exists(hot() / "current.json"), !c.dropped) << c.file;
    EXPECT_EQ(fs::exists(hot() / "versions"), !c.dropped) << c.file;
    EXPECT_EQ(read_text(hot() / "webstate.json"), "kept");
  }
}

// A crash or a full disk mid-install leaves versions/<v>.tmp; the next start removes it,
// unless the pointer names it (a package an earlier build installed under such a version),
// and touches nothing else.
TEST_F(HotpatchState, StartUpRemovesStagingFoldersLeftBehind) {
  // A folder outside the hotpatch tree is the symlink target, so following the link would show up
  // as a change here.
  testing_support::TempDir outside;
  write_text(outside / "kept.tmp" / "x", "outside");
  struct Case {
    const char* pointer;
    std::vector<std::string> left;
  } cases[] = {
      {R"({"version":"0.2.0"})", {"0.2.0", "note.tmp", "plain.tmp"}},
      {"", {"0.2.0", "note.tmp", "plain.tmp"}},
      {R"({"version":"0.3.0.tmp"})", {"0.2.0", "0.3.0.tmp", "note.tmp", "plain.tmp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pointer);
    fs::remove_all(hot());
    pointer(c.pointer);
    package("0.2.0");
    write_text(hot() / "versions" / "0.3.0.tmp" / "ui" / "index.html", "half unpacked");
    write_text(hot() / "versions" / "0.2.0.tmp" / "big.bin", "left by a full disk");
    write_text(hot() / "versions" / "plain.tmp", "a file, not a staging folder");
    fs::create_directory_symlink(outside / "kept.tmp", hot() / "versions" / "note.tmp");
    hotpatch::drop_outdated_hotpatch(app_);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(hot() / "versions")) left.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, so names are sorted before comparing.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(read_text(outside / "kept.tmp" / "x"), "outside") << "a link is not followed";
    EXPECT_TRUE(fs::exists(hot() / "current.json"));
  }
}

TEST_F(HotpatchState, DropOutdatedWithoutStateOrDataFolderDoesNothing) {
  hotpatch::drop_outdated_hotpatch(app_);
  EXPECT_FALSE(fs::exists(hot()));
  FakeApp homeless{{}};
  // With no data folder the call only has to return. It returns nothing, so no error can be
  // checked.
  hotpatch::drop_outdated_hotpatch(homeless);
}

TEST(CheckEmbeddedManifest, Table) {
  struct Case {
    const char* text;
    bool want;
  };
  // Both fields must equal the expected texts exactly. "0.1" is rejected against "0.1.0" even
  // though compare_versions calls them equal. Anything other than one JSON object with two string
  // fields fails.
  const Case cases[] = {
      {R"({"version":"0.2.0","minNative":"0.1.0"})", true},
      {" {\"minNative\":\"0.1.0\",\"version\":\"0.2.0\",\"extra\":[1]}\n", true},
      {R"({"version":"0.2.0","minNative":"0.1"})", false},   // texts, not compare_versions
      {R"({"version":"0.2","minNative":"0.1.0"})", false},
      {R"({"version":"0.2.0"})", false},
      {R"({"minNative":"0.1.0"})", false},
      {R"({"version":"0.2.0","minNative":null})", false},
      {R"({"version":0.2,"minNative":"0.1.0"})", false},
      {R"(["0.2.0","0.1.0"])", false},
      {"", false},
      {"not json", false},
      {R"({"version":"0.2.0","minNative":"0.1.0"} {})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hotpatch::check_embedded_manifest(c.text, "0.2.0", "0.1.0"), c.want) << c.text;
}

TEST_F(HotpatchState, PruneKeepsTheVersionAndPlainFiles) {
  package("0.2.0");
  package("0.3.0");
  package("0.3.0.tmp");
  write_text(hot() / "versions" / "notes.txt", "file");
  TempDir outside;
  write_text(outside / "keep.txt", "outside");
  fs::create_directory_symlink(outside.path(), hot() / "versions" / "link");

  // Every folder under versions other than "0.3.0" goes, including the 0.3.0.tmp staging folder.
  // Plain files and directory symlinks stay.
  hotpatch::prune_versions(app_, "0.3.0");

  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(hot() / "versions")) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"0.3.0", "link", "notes.txt"}));
  EXPECT_EQ(read_text(outside / "keep.txt"), "outside") << "a link is never followed";
  EXPECT_TRUE(fs::exists(hot() / "versions" / "0.3.0" / "ui" / "index.html"));
}

TEST_F(HotpatchState, PruneIsCaseSensitiveAndSilentWithoutFolder) {
  // Pruning before any versions folder exists must be a silent no-op.
  hotpatch::prune_versions(app_, "0.2.0");  // no versions folder: nothing happens
  package("0.2.0-A");
  package("0.2.0-a");
  // Names are compared as exact, case-sensitive text, so "0.2.0-A" is removed while "0.2.0-a" is
  // kept.
  hotpatch::prune_versions(app_, "0.2.0-a");
  EXPECT_FALSE(fs::exists(hot() / "versions" / "0.2.0-A"));
  EXPECT_TRUE(fs::exists(hot() / "versions" / "0.2.0-a"));
  FakeApp homeless{{}};
  hotpatch::prune_versions(homeless, "x");
}

}  // namespace
