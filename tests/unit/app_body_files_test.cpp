// Body files: one folder per process, removed at exit by their owner and at start-up when
// their owner no longer runs.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <string>
#include <vector>

#include "app/body_files.h"
#include "app/cli_runs.h"
#include "app/login.h"
#include "app/setup.h"
#include "cli_fixture.h"
#include "fake_app.h"
#include "platform/process_identity.h"
#include "temp_dir.h"

// Passing environ to posix_spawnp gives the child this process's environment, including the PATH
// used to find sleep.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing_support::read_text;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_text;

// Rebuilds a folder name from a pid and start ticks, e.g. pid 123 started at tick 98765 gives
// run-123-98765; the ticks tell apart two processes that held the same pid.
std::string folder_of(const platform::ProcessIdentity& id) { return fmt::format("run-{}-{}", id.pid, id.start_ticks); }

// A child that sleeps until killed: another running instance's stand-in.
class Sleeper {
 public:
  Sleeper() {
    char sleep[] = "sleep", seconds[] = "60";
    char* argv[] = {sleep, seconds, nullptr};
    if (::posix_spawnp(&pid_, "sleep", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~Sleeper() { end(); }
  // SIGKILL then waitpid leaves neither a running process nor a zombie under this pid; resetting
  // pid_ makes a second call, such as the destructor's after an explicit end(), do nothing.
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Points XDG_RUNTIME_DIR at a fresh temporary folder, so bodies land under root/vantaro. Members
// are built in order, so root exists before runtime_dir reads it, and destroyed in reverse, so the
// variable is restored before the folder goes.
struct BodyRoot {
  TempDir root;
  ScopedEnv runtime_dir{"XDG_RUNTIME_DIR", root.path().string()};
  fs::path base = root / "vantaro";
  fs::path own = base / folder_of(platform::self_identity());
};

TEST(BodyFiles, EachProcessWritesIntoAFolderNamedAfterItself) {
  BodyRoot r;
  auto path = app::write_temp_text("post body");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(fs::path(*path).parent_path(), r.own);
  EXPECT_TRUE(fs::path(*path).filename().string().starts_with("body-"));
  // The folder name comes from self_identity while cleanup looks processes up with
  // running_process, so both must give this process the same identity.
  const auto self = platform::running_process(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(self);
  EXPECT_EQ(*self, platform::self_identity());
}

TEST(BodyFiles, StartUpRemovesWhatNoRunningInstanceOwns) {
  BodyRoot r;
  Sleeper live, ended;
  ASSERT_GT(live.pid(), 0);
  ASSERT_GT(ended.pid(), 0);
  auto live_id = platform::running_process(static_cast<std::uint32_t>(live.pid()));
  auto ended_id = platform::running_process(static_cast<std::uint32_t>(ended.pid()));
  ASSERT_TRUE(live_id && ended_id);
  // Ending this child after reading its identity yields one that surely belonged to a real process
  // and now matches none.
  ended.end();
  // The lookup may find nothing or, if the pid was reused, other start ticks; either way it
  // differs from the recorded identity.
  EXPECT_FALSE(platform::running_process(ended_id->pid) == ended_id) << "an ended process is not running";
  TempDir outside;
  write_text(outside / "x", "outside");

  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    bool kept;
  };
  auto body_folder = [](const fs::path& at) { write_text(at / "body-1700000000000.md", "a whole post"); };
  // Kept: the folders of this process and the live child, a name that is not
  // run-<number>-<number>, and an unrelated file. Removed: a pid with other start ticks, the ended
  // child, a loose body file at the top and a run- symlink.
  const Case cases[] = {
      {folder_of(platform::self_identity()), body_folder, true},
      {folder_of(*live_id), body_folder, true},
      {folder_of({live_id->pid, live_id->start_ticks + 1}), body_folder, false},  // the pid used again
      {folder_of(*ended_id), body_folder, false},
      {"body-1700000000000.md", [](const fs::path& at) { write_text(at, "left loose by an earlier version"); }, false},
      {"run-1-1", [&](const fs::path& at) { fs::create_directory_symlink(outside.path(), at); }, false},
      {"run-abc", body_folder, true},
      {"notes.txt", [](const fs::path& at) { write_text(at, "not ours to judge"); }, true},
  };
  for (const auto& c : cases) c.make(r.base / c.name);
  app::remove_stale_body_files();
  // symlink_status looks at the entry itself, so a symlink counts by its own presence, not by its
  // target's.
  for (const auto& c : cases) EXPECT_EQ(fs::exists(fs::symlink_status(r.base / c.name)), c.kept) << c.name;
  EXPECT_EQ(read_text(outside / "x"), "outside") << "a link is removed, not followed";
}

// After three writes, an exit_requested event removes this process's folder with all three files
// but leaves the live child's folder; a later write recreates the folder.
TEST(BodyFiles, ExitRemovesOnlyTheOwnFolder) {
  BodyRoot r;
  Sleeper live;
  ASSERT_GT(live.pid(), 0);
  auto live_id = platform::running_process(static_cast<std::uint32_t>(live.pid()));
  ASSERT_TRUE(live_id);
  write_text(r.base / folder_of(*live_id) / "body-1.md", "another instance's body");
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    auto p = app::write_temp_text("body " + std::to_string(i));
    ASSERT_TRUE(p) << p.error();
    paths.push_back(*p);
  }

  TempDir data;
  testing_support::FakeApp a(data.path());
  ASSERT_TRUE(a.states().manage(std::make_shared<app::ActiveLogin>()));
  shell::RunEvent exit{shell::RunEventKind::exit_requested, 0};
  app::on_run_event(a, exit);
  for (const auto& p : paths) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_FALSE(fs::exists(r.own));
  EXPECT_EQ(read_text(r.base / folder_of(*live_id) / "body-1.md"), "another instance's body");

  auto again = app::write_temp_text("after");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(read_text(*again), "after");
}

// With a directory symlink at this process's folder name, write_temp_text fails with the
// folder-creation error and writes nothing into the link's target.
TEST(BodyFiles, AFolderPlantedAtTheOwnNameIsNotWrittenInto) {
  BodyRoot r;
  TempDir outside;
  fs::create_directories(r.base);
  fs::create_directory_symlink(outside.path(), r.own);
  auto path = app::write_temp_text("x");
  ASSERT_FALSE(path);
  EXPECT_TRUE(path.error().starts_with("创建临时目录失败: ")) << path.error();
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

// The comm field sits in parentheses and may hold spaces and ')', so fields are counted from the
// last ')'. A Z state, a cut-short text, missing parentheses or a non-digit start each give no
// value.
TEST(ProcessIdentity, StartTimeFromTheStatText) {
  // Fields 4 to 21 are filler here; the 22nd is the start time.
  const std::string middle = " 1 1 1 0 -1 4194560 100 0 0 0 2 1 0 0 20 0 1 0 ";
  struct Case {
    std::string stat;
    std::optional<std::uint64_t> ticks;
  } cases[] = {
      {"123 (vantaro) S" + middle + "98765 1000 200\n", 98765},
      {"123 (a) b (c)) R" + middle + "42 1000\n", 42},  // comm with spaces and parentheses
      {"123 (vantaro) Z" + middle + "98765 0\n", std::nullopt},  // ended, not yet reaped
      {"123 (vantaro) S 1 1", std::nullopt},                    // cut short
      {"123 vantaro S" + middle + "98765\n", std::nullopt},     // no parentheses
      {"123 (vantaro) S" + middle + "98x65\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::start_ticks_from_stat(c.stat), c.ticks) << c.stat;
}

}  // namespace
