#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "app/login.h"
#include "cli_fixture.h"
#include "support/fs.h"

namespace {

using testing_support::CliFixture;
using testing_support::process_gone;
using testing_support::wait_for_pids;
using testing_support::wait_until;
using testing_support::write_text;

// A stand-in CLI driven by its first argument:
//   print TEXT CODE          prints TEXT, exits with CODE
//   stderr-only              writes to standard error only, exits with 1
//   hold PIDS GO TEXT        writes its pid to PIDS, waits for the file GO, prints TEXT
//   tree PIDS                starts a grandchild in its group and one in a session of its own,
//                            writes the three pids to PIDS and sleeps
//   group                    prints whether it leads its own process group
constexpr const char* kCli = R"PY(
import os, subprocess, sys, time
mode = sys.argv[1]
def publish(path, pids):
    open(path + '.tmp', 'w').write(' '.join(str(p) for p in pids))
    os.rename(path + '.tmp', path)
if mode == 'print':
    sys.stdout.write(sys.argv[2]); sys.exit(int(sys.argv[3]))
if mode == 'stderr-only':
    sys.stderr.write('not logged in'); sys.exit(1)
if mode == 'hold':
    publish(sys.argv[2], [os.getpid()])
    while not os.path.exists(sys.argv[3]): time.sleep(0.01)
    sys.stdout.write(sys.argv[4]); sys.exit(0)
if mode == 'tree':
    a = subprocess.Popen(['sleep', '1000'])
    b = subprocess.Popen(['sleep', '1000'], start_new_session=True)
    publish(sys.argv[2], [os.getpid(), a.pid, b.pid])
    time.sleep(1000)
if mode == 'group':
    print(os.getpgrp() == os.getpid())
)PY";

struct Login : CliFixture {
  std::shared_ptr<app::ActiveLogin> login = std::make_shared<app::ActiveLogin>();
  Login() { install_cli(kCli); }

  support::Status start(const std::vector<std::string>& args) { return app::login_start(app, login, args); }
  app::LoginStatus poll() {
    auto s = app::login_poll(*login);
    EXPECT_TRUE(s) << s.error();
    return s.value_or(app::LoginStatus{});
  }
  app::LoginState state() { return **login->lock(); }
  // Every watcher has dropped its reference: all outcomes that will be stored are stored.
  bool watchers_done() { return wait_until([&] { return login.use_count() == 1; }); }
  bool finished() { return wait_until([&] { return poll().finished; }); }
  std::string file(const std::string& name) const { return (data / name).string(); }
};

void expect_status(const app::LoginStatus& s, bool finished, int code, const std::string& out) {
  EXPECT_EQ(s.finished, finished);
  EXPECT_EQ(s.code, code);
  EXPECT_EQ(s.stdout_text, out);
}

TEST(Login, PollBeforeAnyLogin) {
  Login l;
  expect_status(l.poll(), false, 0, "");
  EXPECT_EQ(app::serialize_login_status(l.poll()), R"({"finished":false,"code":0,"stdout":""})");
}

TEST(Login, FinishedRunIsAnsweredUntilTheNextStartOrStop) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
  } cases[] = {
      {{"print", R"([{"user_name":"张三"}])", "0"}, 0, R"([{"user_name":"张三"}])"},
      {{"print", "\xff" "A", "4"}, 4, "\xEF\xBF\xBD" "A"},
      {{"stderr-only"}, 1, ""},
      {{"group"}, 0, "True\n"},
  };
  for (const auto& c : cases) {
    Login l;
    auto st = l.start(c.args);
    ASSERT_TRUE(st) << st.error();
    ASSERT_TRUE(l.finished());
    expect_status(l.poll(), true, c.code, c.out);
    expect_status(l.poll(), true, c.code, c.out);
    ASSERT_TRUE(l.watchers_done());
    auto state = l.state();
    EXPECT_FALSE(state.pid) << "the watcher clears the pid";
    EXPECT_EQ(state.generation, 1u);
  }
}

TEST(Login, StatusSerializesInFieldOrder) {
  EXPECT_EQ(app::serialize_login_status({true, -1, "a\"b\n"}), R"({"finished":true,"code":-1,"stdout":"a\"b\n"})");
  EXPECT_EQ(app::serialize_login_status({true, 0, "[{\"identity\":\"李\"}]"}), R"({"finished":true,"code":0,"stdout":"[{\"identity\":\"李\"}]"})");
}

TEST(Login, StartWhileOneRunsKillsTheOldTreeAndItsWatcherStoresNothing) {
  Login l;
  ASSERT_TRUE(l.start({"tree", l.file("old.pids")}));
  auto old_tree = wait_for_pids(l.file("old.pids"), 3);
  ASSERT_EQ(old_tree.size(), 3u);
  EXPECT_EQ(l.state().pid, old_tree[0]);

  ASSERT_TRUE(l.start({"hold", l.file("new.pids"), l.file("go"), "new done"}));
  auto new_pid = wait_for_pids(l.file("new.pids"), 1);
  ASSERT_EQ(new_pid.size(), 1u);
  for (auto p : old_tree) EXPECT_TRUE(wait_until([&] { return process_gone(p); })) << p;
  // The old watcher has seen its process end and gone; the new one still waits.
  ASSERT_TRUE(wait_until([&] { return l.login.use_count() == 2; }));
  expect_status(l.poll(), false, 0, "");
  auto state = l.state();
  EXPECT_EQ(state.pid, new_pid[0]);
  EXPECT_EQ(state.generation, 2u);

  write_text(l.file("go"), "");
  ASSERT_TRUE(l.finished());
  expect_status(l.poll(), true, 0, "new done");
}

TEST(Login, StartThatCannotLaunchLeavesTheRunningLoginAlone) {
  Login l;
  ASSERT_TRUE(l.start({"hold", l.file("pids"), l.file("go"), "first"}));
  auto pid = wait_for_pids(l.file("pids"), 1);
  ASSERT_EQ(pid.size(), 1u);
  auto st = l.start({"print", std::string("a\0b", 3), "0"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "failed to launch cvcli: invalid argument: a nul byte cannot be passed to a child process (os error 22)");
  auto state = l.state();
  EXPECT_EQ(state.pid, pid[0]);
  EXPECT_EQ(state.generation, 1u);
  EXPECT_FALSE(process_gone(pid[0]));
  write_text(l.file("go"), "");
  ASSERT_TRUE(l.finished());
  expect_status(l.poll(), true, 0, "first");
}

TEST(Login, StartFailuresBeforeLaunching) {
  {
    Login l;
    std::filesystem::remove(l.paths.cli_entry);
    EXPECT_EQ(l.start({"print", "x", "0"}).error(), "cvcli 尚未就绪，请先完成运行环境准备");
  }
  {
    Login l;
    std::filesystem::remove(l.paths.bun_exe);
    EXPECT_EQ(l.start({"print", "x", "0"}).error(), "failed to launch cvcli: No such file or directory (os error 2)");
  }
  {
    auto login = std::make_shared<app::ActiveLogin>();
    testing_support::FakeApp nameless{std::filesystem::path()};
    EXPECT_EQ(app::login_start(nameless, login, {}).error(), "no app data dir: no home folder");
  }
}

TEST(Login, StopWhileRunningEndsTheWholeTree) {
  Login l;
  ASSERT_TRUE(l.start({"tree", l.file("pids")}));
  auto tree = wait_for_pids(l.file("pids"), 3);
  ASSERT_EQ(tree.size(), 3u);
  ASSERT_TRUE(app::login_stop(*l.login));
  for (auto p : tree) EXPECT_TRUE(wait_until([&] { return process_gone(p); })) << p;
  ASSERT_TRUE(l.watchers_done());
  expect_status(l.poll(), false, 0, "");
  auto state = l.state();
  EXPECT_FALSE(state.pid);
  EXPECT_EQ(state.generation, 2u);
}

TEST(Login, StopAfterTheEndClearsTheOutcome) {
  Login l;
  ASSERT_TRUE(l.start({"print", "done", "0"}));
  ASSERT_TRUE(l.finished());
  ASSERT_TRUE(l.watchers_done());
  EXPECT_FALSE(l.state().pid) << "nothing is left to kill";
  ASSERT_TRUE(app::login_stop(*l.login));
  expect_status(l.poll(), false, 0, "");
  EXPECT_EQ(l.state().generation, 2u);
}

TEST(Login, StopWithNothingRunning) {
  Login l;
  ASSERT_TRUE(app::login_stop(*l.login));
  ASSERT_TRUE(app::login_stop(*l.login));
  expect_status(l.poll(), false, 0, "");
  EXPECT_EQ(l.state().generation, 2u);
}

TEST(Login, PoisonedRecord) {
  Login l;
  l.login->poison();
  EXPECT_EQ(app::login_poll(*l.login).error(), "login state poisoned");
  EXPECT_EQ(app::login_stop(*l.login).error(), "login state poisoned");
  // The process has started by the time the record is found poisoned: it is ended, not left untracked.
  const std::string marker = "vantaro-poisoned-login-" + std::to_string(::getpid());
  EXPECT_EQ(l.start({"hold", l.file("pids"), l.file("never"), marker}).error(), "login state poisoned");
  EXPECT_TRUE(testing_support::processes_with_marker(marker).empty());
}

TEST(Login, WatcherOfAPoisonedRecordStoresNothing) {
  Login l;
  ASSERT_TRUE(l.start({"hold", l.file("pids"), l.file("go"), "late"}));
  ASSERT_EQ(wait_for_pids(l.file("pids"), 1).size(), 1u);
  l.login->poison();
  write_text(l.file("go"), "");
  ASSERT_TRUE(l.watchers_done());
  EXPECT_EQ(app::login_poll(*l.login).error(), "login state poisoned");
}

TEST(KillActiveLogin, KillsTheTrackedTreeAndKeepsTheGeneration) {
  Login l;
  ASSERT_TRUE(l.app.states().manage(l.login));
  ASSERT_TRUE(l.start({"tree", l.file("pids")}));
  auto tree = wait_for_pids(l.file("pids"), 3);
  ASSERT_EQ(tree.size(), 3u);
  app::kill_active_login(l.app);
  for (auto p : tree) EXPECT_TRUE(wait_until([&] { return process_gone(p); })) << p;
  // The watcher of the killed process still stores its end.
  ASSERT_TRUE(l.finished());
  expect_status(l.poll(), true, 128 + SIGKILL, "");
  EXPECT_EQ(l.state().generation, 1u);
  app::kill_active_login(l.app);  // nothing tracked any more
}

// The watcher reaps its process before it takes the record's lock: a stop, a start or the exit
// that comes in between finds a number the system may have given to a process of someone else.
// Such a number, standing in the record, must never be signalled.
TEST(Login, ARecordedPidThatIsNoLongerOurChildIsNeverSignalled) {
  struct Case {
    const char* name;
    void (*act)(Login&);
  };
  const Case cases[] = {
      {"stop", [](Login& l) { ASSERT_TRUE(app::login_stop(*l.login)); }},
      {"start", [](Login& l) {
         ASSERT_TRUE(l.start({"print", "x", "0"}));
         ASSERT_TRUE(l.finished());
       }},
      {"exit", [](Login& l) { app::kill_active_login(l.app); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Login l;
    ASSERT_TRUE(l.app.states().manage(l.login));
    // Started behind the program's back, as any other process on the machine.
    pid_t stranger = -1;
    const char* argv[] = {"sleep", "1000", nullptr};
    ASSERT_EQ(::posix_spawn(&stranger, "/bin/sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    (**l.login->lock()).pid = static_cast<std::uint32_t>(stranger);
    c.act(l);
    EXPECT_FALSE(process_gone(static_cast<std::uint32_t>(stranger)));
    ::kill(stranger, SIGKILL);
    ::waitpid(stranger, nullptr, 0);
  }
}

TEST(KillActiveLogin, NothingRegisteredOrPoisoned) {
  testing_support::FakeApp empty{std::filesystem::path()};
  app::kill_active_login(empty);

  Login l;
  ASSERT_TRUE(l.app.states().manage(l.login));
  ASSERT_TRUE(l.start({"hold", l.file("pids"), l.file("go"), "survived"}));
  auto pid = wait_for_pids(l.file("pids"), 1);
  ASSERT_EQ(pid.size(), 1u);
  l.login->poison();
  app::kill_active_login(l.app);
  EXPECT_FALSE(process_gone(pid[0]));
  write_text(l.file("go"), "");
  EXPECT_TRUE(wait_until([&] { return process_gone(pid[0]); }));
}

}  // namespace
