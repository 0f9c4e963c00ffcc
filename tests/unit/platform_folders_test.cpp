// The private temporary folder: where it goes, and what happens when its usual name is taken.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "cli_fixture.h"
#include "platform/folders.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_text;

// lstat reports a symlink as itself rather than its target; on failure the test fails but the
// zeroed struct is still returned.
struct stat lstat_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// A private folder is a real directory (not a link, given lstat), owned by the running user, with
// mode exactly 0700.
void expect_private(const fs::path& dir, const std::string& name) {
  auto st = lstat_of(dir);
  EXPECT_TRUE(S_ISDIR(st.st_mode)) << name;
  EXPECT_EQ(st.st_uid, ::getuid()) << name;
  EXPECT_EQ(st.st_mode & 0777, 0700u) << name;
}

TEST(PrivateTempDir, UsualPlaceOrAFreshOneBesideIt) {
  const std::string uid = std::to_string(::getuid());
  const std::string leaf = "vtest-" + uid;
  struct Case {
    const char* name;
    bool runtime_dir;  // XDG_RUNTIME_DIR points at base; otherwise TMPDIR does
    std::string below;  // base is this far below the temp folder of the case
    std::function<void(const fs::path& usual, const fs::path& elsewhere)> arrange;
    bool usual;  // the usual name is the answer
  };
  const Case cases[] = {
      {"runtime folder", true, "run", [](auto&, auto&) {}, true},
      {"TMPDIR with missing parents", false, "a/b/c", [](auto&, auto&) {}, true},
      {"own folder too open is closed", false, "t", [](const fs::path& u, auto&) {
         fs::create_directories(u);
         // 0755 is too open; the case expects the call to narrow it to 0700 and keep the usual
         // name.
         fs::permissions(u, fs::perms(0755));
       }, true},
      {"usual name is a link", false, "t", [](const fs::path& u, const fs::path& e) {
         fs::create_directories(u.parent_path());
         fs::create_directories(e);
         fs::permissions(e, fs::perms(0700));
         fs::create_directory_symlink(e, u);
       }, false},
      {"usual name belongs to another user", false, "t", [](const fs::path& u, auto&) {
         fs::create_directories(u);
         fs::permissions(u, fs::perms(0777));
         ASSERT_EQ(::chown(u.c_str(), 65534, 65534), 0);
       }, false},
      {"usual name is a file", false, "t", [](const fs::path& u, auto&) { write_text(u, "x"); }, false},
      {"runtime folder's usual name is a link", true, "run", [](const fs::path& u, const fs::path& e) {
         fs::create_directories(u.parent_path());
         fs::create_directories(e);
         fs::create_directory_symlink(e, u);
       }, false},
  };
  for (const auto& c : cases) {
    // Giving a folder to another owner needs chown rights, so that case only runs as root.
    if (std::string(c.name) == "usual name belongs to another user" && ::getuid() != 0) continue;
    TempDir tmp;
    const fs::path base = tmp / c.below;
    // Under XDG_RUNTIME_DIR the usual name is the bare prefix; under TMPDIR it carries the uid,
    // e.g. vtest-1000.
    const fs::path usual = c.runtime_dir ? base / "vtest" : base / leaf;
    const fs::path elsewhere = tmp / "elsewhere";
    // Only the runtime cases create the base; TMPDIR cases leave it missing, so the call must
    // create parents such as a/b/c.
    if (c.runtime_dir) fs::create_directories(base);
    c.arrange(usual, elsewhere);
    // Exactly one of the two variables is set per case and the other is cleared, so the host's
    // value cannot steer the call.
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime_dir ? std::optional<std::string>(base.string()) : std::nullopt);
    ScopedEnv tmpdir("TMPDIR", c.runtime_dir ? std::nullopt : std::optional<std::string>(base.string()));
    auto dir = platform::private_temp_dir("vtest");
    ASSERT_TRUE(dir) << c.name << ": " << dir.error();
    expect_private(*dir, c.name);
    if (c.usual) {
      EXPECT_EQ(*dir, usual) << c.name;
      continue;
    }
    // When the usual name is unusable, the answer is a sibling named from it plus a dash suffix,
    // and the link target stays untouched.
    EXPECT_EQ(dir->parent_path(), base) << c.name;
    EXPECT_NE(*dir, usual) << c.name;
    EXPECT_TRUE(dir->filename().string().starts_with(usual.filename().string() + "-")) << c.name << ": " << *dir;
    EXPECT_TRUE(!fs::exists(elsewhere) || fs::is_empty(elsewhere)) << c.name << ": nothing went through the link";
    // A second call must return the same fresh folder rather than make another.
    auto again = platform::private_temp_dir("vtest");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *dir) << c.name << ": the fresh folder is kept for later calls";
  }
}

TEST(PrivateTempDir, TmpdirThatCannotBeMadeFallsBackToTmp) {
  TempDir tmp;
  write_text(tmp / "file", "x");
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  // TMPDIR lies below a regular file, so it can never be created and the call must fall back to
  // /tmp itself.
  ScopedEnv tmpdir("TMPDIR", (tmp / "file" / "below").string());
  auto dir = platform::private_temp_dir("vtest");
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(dir->parent_path(), fs::path("/tmp"));
  expect_private(*dir, "fallback");
  // The fallback lands in the real /tmp, outside the TempDir, so it is removed by hand.
  fs::remove_all(*dir);
}

}  // namespace
