/*
 * Checks the saved web state in hotpatch/webstate.json and entering the hot UI. export_webstate
 * writes the given text byte for byte and creates the hotpatch folder if needed. import_webstate
 * returns an optional text, null when nothing usable is stored. webstate_exists only asks whether
 * an entry of that name is present. Further tests show that clearing and dropping hotpatch state
 * leave this file alone, and that enter_hot_ui only navigates the window named "main".
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fake_app.h"
#include "hotpatch/commands.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FakeApp;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

class Webstate : public ::testing::Test {
 protected:
  fs::path file() const { return dir_.path() / "hotpatch" / "webstate.json"; }
  TempDir dir_;
  FakeApp app_{dir_.path()};
};

TEST_F(Webstate, ImportBeforeAnyExportIsNull) {
  // The outer result is success and the inner optional is empty: "no state yet" is not an error.
  auto got = hotpatch::import_webstate(app_);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::nullopt);
  EXPECT_FALSE(hotpatch::webstate_exists(app_));
}

TEST_F(Webstate, ExportCreatesTheFolderAndStoresTheBytesAsGiven) {
  ASSERT_FALSE(fs::exists(dir_.path() / "hotpatch"));
  // Non-ASCII text and a trailing newline show that nothing is re-encoded or trimmed on the way
  // out or back.
  const std::string text = "{\"tab\":\"发布\"}\n";
  ASSERT_TRUE(hotpatch::export_webstate(app_, text));
  EXPECT_EQ(read_text(file()), text);
  EXPECT_TRUE(hotpatch::webstate_exists(app_));
  auto got = hotpatch::import_webstate(app_);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, text);
  EXPECT_EQ(read_text(file()), text) << "reading leaves the file alone";
}

TEST_F(Webstate, EmptyTextIsKeptAndIsNotNull) {
  ASSERT_TRUE(hotpatch::export_webstate(app_, ""));
  // An empty export leaves a zero-byte file, and import returns "" rather than null.
  EXPECT_EQ(fs::file_size(file()), 0u);
  EXPECT_TRUE(hotpatch::webstate_exists(app_));
  auto got = hotpatch::import_webstate(app_);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::optional<std::string>(""));
}

TEST_F(Webstate, SecondExportReplacesTheFirstEntirely) {
  ASSERT_TRUE(hotpatch::export_webstate(app_, "a much longer first state"));
  ASSERT_TRUE(hotpatch::export_webstate(app_, "short"));
  // The file is replaced, not overwritten in place, so no tail of the longer first text remains.
  EXPECT_EQ(**hotpatch::import_webstate(app_), "short");
}

TEST_F(Webstate, UnreadableOrNonUtf8FileImportsAsNullButExists) {
  // Bytes that are not valid UTF-8 make import return success with null, while the file still
  // counts as existing.
  write_text(file(), "bad \xff\xfe bytes");
  auto got = hotpatch::import_webstate(app_);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::nullopt);
  EXPECT_TRUE(hotpatch::webstate_exists(app_));

  fs::remove(file());
  fs::create_directories(file());  // any entry of that name counts, a folder too
  got = hotpatch::import_webstate(app_);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::nullopt);
  EXPECT_TRUE(hotpatch::webstate_exists(app_));
}

TEST_F(Webstate, Failures) {
  FakeApp homeless{{}};
  auto exp = hotpatch::export_webstate(homeless, "x");
  ASSERT_FALSE(exp);
  EXPECT_EQ(exp.error(), "no app data dir: no home folder");
  auto imp = hotpatch::import_webstate(homeless);
  ASSERT_FALSE(imp);
  EXPECT_EQ(imp.error(), "no app data dir: no home folder");
  EXPECT_FALSE(hotpatch::webstate_exists(homeless));

  // A file where the hotpatch folder should be.
  write_text(dir_.path() / "hotpatch", "not a folder");
  auto mkdir = hotpatch::export_webstate(app_, "x");
  ASSERT_FALSE(mkdir);
  // Only the prefix is fixed, because the OS part of this message can vary.
  EXPECT_TRUE(mkdir.error().starts_with("mkdir hotpatch: ")) << mkdir.error();
  fs::remove(dir_.path() / "hotpatch");

  // A folder where the file should be.
  fs::create_directories(file());
  auto write = hotpatch::export_webstate(app_, "x");
  ASSERT_FALSE(write);
  // The write error carries the OS message after "write webstate: ".
  EXPECT_EQ(write.error(), "write webstate: Is a directory (os error 21)");
}

TEST_F(Webstate, NothingElseTouchesIt) {
  ASSERT_TRUE(hotpatch::export_webstate(app_, "kept"));
  // A pointer below the native version makes drop_outdated_hotpatch remove state, yet
  // webstate.json must stay.
  write_text(dir_.path() / "hotpatch" / "current.json", R"({"version":"0.0.1"})");
  ASSERT_TRUE(hotpatch::clear_hotpatch(app_));
  write_text(dir_.path() / "hotpatch" / "current.json", R"({"version":"0.0.1"})");
  hotpatch::drop_outdated_hotpatch(app_);
  EXPECT_EQ(read_text(file()), "kept");
}

TEST(EnterHotUi, NavigatesTheMainWindowOnly) {
  TempDir dir;
  FakeApp app{dir.path()};
  auto other = app.add_window("other");
  // A window named other than "main" does not count, so the call fails instead of using it.
  auto missing = hotpatch::enter_hot_ui(app);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "main window missing");

  auto main = app.add_window("main");
  ASSERT_TRUE(hotpatch::enter_hot_ui(app));
  EXPECT_EQ(main->ops, std::vector<std::string>{"navigate:hot://localhost/index.html"}) << "no show, no focus";
  EXPECT_TRUE(other->ops.empty());

  // It navigates with --no-hotpatch too; the origin then serves the built-in UI.
  app.set_args({"vantaro", "--no-hotpatch"});
  main->ops.clear();
  ASSERT_TRUE(hotpatch::enter_hot_ui(app));
  EXPECT_EQ(main->ops, std::vector<std::string>{"navigate:hot://localhost/index.html"});

  // fail_with makes the fake window's navigation fail, and that text comes back after "navigate:
  // ".
  main->fail_with = "webview gone";
  auto failed = hotpatch::enter_hot_ui(app);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "navigate: webview gone");
}

}  // namespace
