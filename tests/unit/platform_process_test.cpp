/*
 * Exercises the child-process layer end to end: building a Command, spawning or running it, and
 * reading back output, exit codes and start errors. Most tests drive a short Python or sh script
 * whose output reports what the child saw, such as its argv, environment, descriptors or process
 * group. Tests on process trees pass pid files written under a temporary name then renamed, so
 * wait_for_pids never reads a half-written file. Tests that change process-wide state, such as
 * signal dispositions or ending all children, run in separate death-test processes.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "child_helpers.h"
#include "platform/posix/pipe_drain.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "temp_dir.h"

namespace {

using platform::Command;
using platform::Stdio;
using testing_support::kPython;
using testing_support::TempDir;
using testing_support::write_text;

// Stdin is null and both outputs piped, so run() captures stdout and stderr; extra strings follow
// the script and reach it as sys.argv[1:].
Command python(const std::string& code, std::vector<std::string> extra = {}) {
  Command cmd;
  cmd.program = kPython;
  cmd.args = {"-c", code};
  cmd.args.insert(cmd.args.end(), extra.begin(), extra.end());
  cmd.in = Stdio::null;
  cmd.out = Stdio::piped;
  cmd.err = Stdio::piped;
  return cmd;
}

// Leaves the Stdio fields at Command's defaults; callers set piping themselves where they read
// output.
Command program(std::string path, std::vector<std::string> args = {}) {
  Command cmd;
  cmd.program = std::move(path);
  cmd.args = std::move(args);
  return cmd;
}

// Lets a test change one field of a Command inside an expression, e.g. with(program(...),
// [](Command& c) { c.cwd = ...; }).
template <class F>
Command with(Command cmd, F change) {
  change(cmd);
  return cmd;
}

// Lowercase hex, two digits per byte, high nibble first, matching Python's bytes.hex().
std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(Process, EveryArgumentArrivesAsOneUnchangedArgument) {
  const std::vector<std::string> args = {
      "plain", "with space", "  leading and trailing  ", "", "\"quoted\"", "it's", "back\\slash\\",
      "tab\there", "line\nfeed", "中文 文本", "$HOME", "*", "--flag=value", "\xff\x41", "",
  };
  // The child prints each argument's raw bytes as hex via os.fsencode, so spaces, quotes,
  // newlines, invalid UTF-8 and the empty strings all compare exactly against hex() of the input.
  auto out = platform::run(python("import os,sys\nfor a in sys.argv[1:]: print(os.fsencode(a).hex())", args));
  ASSERT_TRUE(out) << out.error();
  std::string want;
  for (const auto& a : args) want += hex(a) + "\n";
  EXPECT_EQ(out->out, want);
  EXPECT_EQ(out->code, 0);
}

TEST(Process, NoArgumentsGivesOnlyTheProgramName) {
  // With sh -c the word after the script becomes $0, so a count of 0 shows no further arguments
  // were added.
  auto cmd = program("/bin/sh", {"-c", "printf '%s' \"$#\"", "name0"});
  cmd.out = Stdio::piped;
  auto out = platform::run(cmd);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out, "0");
}

TEST(Process, NulByteAnywhereFailsTheStartWithAClearError) {
  // Built with an explicit length; a plain literal would stop at the nul.
  const std::string nul("a\0b", 3);
  struct Case {
    const char* what;
    Command cmd;
  };
  std::vector<Case> cases;
  cases.push_back({"program", program("/bin/true" + nul)});
  cases.push_back({"argument", program("/bin/true", {"ok", nul})});
  cases.push_back({"env name", with(program("/bin/true"), [&](Command& c) { c.env = {{nul, "v"}}; })});
  cases.push_back({"env value", with(program("/bin/true"), [&](Command& c) { c.env = {{"NAME", nul}}; })});
  cases.push_back({"cwd", with(program("/bin/true"), [&](Command& c) { c.cwd = "/tmp" + nul; })});
  for (const auto& c : cases) {
    auto child = platform::spawn(c.cmd);
    ASSERT_FALSE(child) << c.what;
    // Each of the five fields rejects the nul with the same EINVAL text.
    EXPECT_EQ(child.error(), "invalid argument: a nul byte cannot be passed to a child process (os error 22)") << c.what;
  }
}

TEST(Process, MalformedEnvironmentNameFailsTheStart) {
  // Both the empty name and one holding '=' are refused; either would be misread in a NAME=value
  // environment entry.
  for (const char* name : {"", "A=B"}) {
    auto child = platform::spawn(with(program("/bin/true"), [&](Command& c) { c.env = {{name, "v"}}; }));
    ASSERT_FALSE(child) << name;
    EXPECT_EQ(child.error(), "invalid argument: an environment variable name must be non-empty and hold no '=' (os error 22)")
        << name;
  }
}

TEST(Process, StartFailuresCarryTheOsText) {
  TempDir dir;
  // Written without the executable flag, so exec fails with EACCES.
  write_text(dir / "not-executable", "#!/bin/sh\nexit 0\n");
  // Executable but with no #! line, so exec fails with ENOEXEC instead of running under a shell.
  write_text(dir / "no-shebang", "exit 0\n", true);
  struct Case {
    Command cmd;
    std::string error;
  } cases[] = {
      {program((dir / "missing").string()), "No such file or directory (os error 2)"},
      {program("vantaro-no-such-program-on-path"), "No such file or directory (os error 2)"},
      {program((dir / "not-executable").string()), "Permission denied (os error 13)"},
      {program((dir / "no-shebang").string()), "Exec format error (os error 8)"},
      {with(program("/bin/true"), [&](Command& c) { c.cwd = dir / "no-such-folder"; }), "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto child = platform::spawn(c.cmd);
    ASSERT_FALSE(child) << c.cmd.program;
    EXPECT_EQ(child.error(), c.error) << c.cmd.program;
  }
}

TEST(Process, PipeFailureFailsTheStart) {
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit few = old;
  // With a limit of three descriptors, all taken by stdio, creating the child's pipes must fail
  // with EMFILE.
  few.rlim_cur = 3;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  // The limit is restored right after the spawn, before any assertion can return early from the
  // test.
  auto child = platform::spawn(python("print(1)"));
  ::setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), "Too many open files (os error 24)");
}

TEST(Process, ProgramWithoutSlashIsFoundOnPath) {
  // A bare name like sh makes the spawn search PATH.
  auto out = platform::run(with(program("sh", {"-c", "printf ok"}), [](Command& c) { c.out = Stdio::piped; }));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out, "ok");
}

TEST(Process, RunsStartedAtOnceFromManyThreadsEachGetTheirOwnOutput) {
  constexpr int kRuns = 100;
  std::vector<std::string> got(kRuns);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i) {
    threads.emplace_back([i, &got] {
      // Each run prints its own index, passed as $0; crossed pipes between concurrent spawns would
      // show another thread's number.
      auto out = platform::run(with(program("/bin/sh", {"-c", "printf '%s\\n' \"$0\"", std::to_string(i)}), [](Command& c) {
        c.out = Stdio::piped;
        c.err = Stdio::piped;
      }));
      // Output, error output and code are folded into one string so a mismatch shows all three,
      // e.g. "7\n||0" for run 7.
      got[i] = out ? fmt::format("{}|{}|{}", out->out, out->err, out->code) : "error: " + out.error();
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kRuns; ++i) EXPECT_EQ(got[i], fmt::format("{}\n||0", i)) << i;
}

TEST(Process, MegabytesOnBothPipesDoNotStall) {
  // Interleaved writes far beyond a pipe's buffer: reading one pipe to its end first would deadlock.
  auto out = platform::run(python(
      "import sys\n"
      "for i in range(256):\n"
      "    sys.stdout.buffer.write(b'o' * 32768); sys.stdout.flush()\n"
      "    sys.stderr.buffer.write(b'e' * 32768); sys.stderr.flush()\n"));
  ASSERT_TRUE(out) << out.error();
  // 256 writes of 32768 bytes give 8 MiB per stream, that is 8u << 20.
  EXPECT_EQ(out->out, std::string(8u << 20, 'o'));
  EXPECT_EQ(out->err, std::string(8u << 20, 'e'));
  EXPECT_EQ(out->code, 0);
}

TEST(Process, ExitStatusAndSignalsGiveTheCode) {
  struct Case {
    const char* script;
    int code;
  } cases[] = {
      {"exit 0", 0}, {"exit 1", 1}, {"exit 2", 2}, {"exit 255", 255},
      {"kill -TERM $$", 128 + 15}, {"kill -KILL $$", 128 + 9}, {"kill -SEGV $$", 128 + 11},
  };
  // Death by signal maps to 128 plus the signal number, as shells report it, e.g. SIGTERM (15)
  // gives 143.
  for (const auto& c : cases) {
    auto out = platform::run(program("/bin/sh", {"-c", c.script}));
    ASSERT_TRUE(out) << c.script << ": " << out.error();
    EXPECT_EQ(out->code, c.code) << c.script;
  }
}

TEST(Process, WaitStatusTable) {
  struct Case {
    int status;
    int code;
  } cases[] = {
      {W_EXITCODE(0, 0), 0}, {W_EXITCODE(3, 0), 3}, {W_EXITCODE(255, 0), 255},
      {W_EXITCODE(0, SIGKILL), 137}, {W_EXITCODE(0, SIGTERM), 143}, {W_STOPCODE(SIGSTOP), -1},
  };
  // A stopped status is neither an exit nor a death by signal, so it maps to -1.
  for (const auto& c : cases) EXPECT_EQ(platform::exit_code_from_wait_status(c.status), c.code) << c.status;
}

TEST(Process, EnvironmentAdditionsReplaceAndExtendTheInheritedOnes) {
  ::setenv("VANTARO_TEST_REPLACED", "old", 1);
  ::setenv("VANTARO_TEST_KEPT", "kept", 1);
  auto cmd = python("import os\nfor k in ['VANTARO_TEST_REPLACED','VANTARO_TEST_KEPT','VANTARO_TEST_NEW']: print(k, os.environ.get(k))");
  // set_env replaces a name already set instead of appending, so the later "second" wins and only
  // two entries remain.
  cmd.set_env("VANTARO_TEST_NEW", "first").set_env("VANTARO_TEST_REPLACED", "new value").set_env("VANTARO_TEST_NEW", "second");
  EXPECT_EQ(cmd.env.size(), 2u) << "a name set twice is kept once";
  auto out = platform::run(cmd);
  ::unsetenv("VANTARO_TEST_REPLACED");
  ::unsetenv("VANTARO_TEST_KEPT");
  ASSERT_TRUE(out) << out.error();
  // The kept variable shows the inherited environment still reaches the child alongside the
  // additions.
  EXPECT_EQ(out->out, "VANTARO_TEST_REPLACED new value\nVANTARO_TEST_KEPT kept\nVANTARO_TEST_NEW second\n");
}

TEST(Process, WorkingFolderIsSetWhenGiven) {
  TempDir dir;
  auto cmd = python("import os; print(os.getcwd(), end='')");
  cmd.cwd = dir.path();
  auto out = platform::run(cmd);
  ASSERT_TRUE(out) << out.error();
  // canonical() resolves links in the temp path, since getcwd reports the resolved folder.
  EXPECT_EQ(out->out, std::filesystem::canonical(dir.path()).string());
}

TEST(Process, NullStdinReadsAsEmptyAndNullOutputIsDropped) {
  // A null stdin gives end of file at once, so the child reads zero bytes instead of blocking.
  auto cmd = python("import sys; d = sys.stdin.buffer.read(); print(len(d)); print('dropped', file=sys.stderr)");
  cmd.err = Stdio::null;
  auto out = platform::run(cmd);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out, "0\n");
  EXPECT_EQ(out->err, "");
}

TEST(Process, NoDescriptorOfOursLeaksIntoTheChild) {
  TempDir dir;
  write_text(dir / "f", "x");
  int fd = ::open((dir / "f").c_str(), O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(fd, 3);
  // The child lists its own open descriptors; the one opened here must not appear even though it
  // lacks close-on-exec.
  auto out = platform::run(python("import os; print(sorted(int(n) for n in os.listdir('/proc/self/fd')))"));
  ::close(fd);
  ASSERT_TRUE(out) << out.error();
  // 0, 1, 2 and the descriptor Python's listdir itself holds open.
  EXPECT_EQ(out->out.substr(0, 10), "[0, 1, 2, ");
  // The number is matched with a comma on each side, so e.g. fd 3 does not match 13 or 30.
  EXPECT_EQ(out->out.find(", " + std::to_string(fd) + ","), std::string::npos);
}

TEST(Process, SecondWaitFails) {
  auto child = platform::spawn(program("/bin/true"));
  ASSERT_TRUE(child) << child.error();
  // wait() reaps the child and returns its exit code; after that a second call reports an error
  // instead of waiting again.
  auto first = child->wait();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, 0);
  auto second = child->wait();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "child already waited for");
}

TEST(Process, OwnProcessGroupWhenAsked) {
  for (bool own : {false, true}) {
    auto cmd = python("import os; print(os.getpgrp())");
    cmd.new_process_group = own;
    auto out = platform::run(cmd);
    ASSERT_TRUE(out) << out.error();
    auto pgid = static_cast<pid_t>(std::stol(out->out));
    // Without new_process_group the child shares the test's group; with it, the child is in a
    // group of its own.
    EXPECT_EQ(pgid == ::getpgrp(), !own);
  }
}

TEST(KillProcessTree, KillsTheProcessItsGroupAndDescendantsThatLeftTheGroup) {
  TempDir dir;
  auto pids = dir / "pids";
  // One grandchild stays in the group, one leaves it with setsid: both must end.
  auto cmd = python(
      "import os, subprocess, sys, time\n"
      "a = subprocess.Popen(['sleep', '1000'])\n"
      "b = subprocess.Popen(['sleep', '1000'], start_new_session=True)\n"
      "open(sys.argv[1] + '.tmp', 'w').write(f'{os.getpid()} {a.pid} {b.pid}')\n"
      "os.rename(sys.argv[1] + '.tmp', sys.argv[1])\n"
      "time.sleep(1000)\n",
      {pids.string()});
  // Outputs go to null so the sleeping grandchildren hold no pipes; the own group lets the kill
  // reach the grandchild that stays in it.
  cmd.out = cmd.err = Stdio::null;
  cmd.new_process_group = true;
  auto child = platform::spawn(cmd);
  ASSERT_TRUE(child) << child.error();
  // The pid file lists the child first, then the grandchild in its group, then the one in its own
  // session.
  auto tree = testing_support::wait_for_pids(pids, 3);
  ASSERT_EQ(tree.size(), 3u);
  EXPECT_EQ(tree[0], child->pid());
  platform::kill_process_tree(child->pid());
  auto code = child->wait();
  ASSERT_TRUE(code) << code.error();
  // The child itself dies of SIGKILL, so wait reports 128 + 9.
  EXPECT_EQ(*code, 128 + SIGKILL);
  for (auto p : tree) EXPECT_TRUE(testing_support::wait_until([&] { return testing_support::process_gone(p); })) << p;
}

TEST(KillProcessTree, APidWithoutProcessIsIgnored) {
  // No process can have the number pid_max itself.
  auto pid_max = static_cast<std::uint32_t>(std::stoul(testing_support::read_text("/proc/sys/kernel/pid_max")));
  platform::kill_process_tree(pid_max);
  // 0 is not taken as the caller's own process group: the test process survives the call.
  platform::kill_process_tree(0);
  SUCCEED();
}

// A child that leaves a helper behind holding its output (a browser started with inherited
// streams): the helper waits for the file GO, or a minute, then prints "late".
Command leaves_a_helper(const std::filesystem::path& pids, const std::filesystem::path& go) {
  // The helper is a second Python that polls every 10 ms, up to 6000 times, for the go file while
  // keeping the inherited outputs open; the child prints two lines and exits with 3.
  return python(
      "import os, subprocess, sys\n"
      "h = subprocess.Popen([sys.executable, '-c', 'import os, sys, time\\n"
      "for _ in range(6000):\\n"
      "    if os.path.exists(sys.argv[1]): break\\n"
      "    time.sleep(0.01)\\n"
      "print(\"late\", flush=True)', sys.argv[2]])\n"
      "open(sys.argv[1] + '.tmp', 'w').write(f'{os.getpid()} {h.pid}')\n"
      "os.rename(sys.argv[1] + '.tmp', sys.argv[1])\n"
      "print('early', flush=True); print('to err', file=sys.stderr, flush=True)\n"
      "sys.exit(3)\n",
      {pids.string(), go.string()});
}

TEST(Process, AnsweredWhenTheChildEndsThoughAHelperStillHoldsItsPipes) {
  // Both forms of run must answer at the child's exit, not at the helper's.
  for (platform::TimeLimit limit : {platform::TimeLimit{}, platform::TimeLimit{std::chrono::minutes(5)}}) {
    SCOPED_TRACE(limit ? "with a time limit" : "without a time limit");
    TempDir dir;
    auto out = platform::run(leaves_a_helper(dir / "pids", dir / "go"), limit);
    ASSERT_TRUE(out) << out.error();
    // Only the child's lines come back; "late" is not there, because run answers before the helper
    // prints it.
    EXPECT_EQ(out->out, "early\n");
    EXPECT_EQ(out->err, "to err\n");
    EXPECT_EQ(out->code, 3);
    EXPECT_FALSE(out->timed_out);
    auto tree = testing_support::wait_for_pids(dir / "pids", 2);
    ASSERT_EQ(tree.size(), 2u);
    // The helper may be the user's browser: it is left running.
    EXPECT_FALSE(testing_support::process_gone(tree[1]));
    // Creating go lets the helper finish, so it does not linger past the test.
    write_text(dir / "go", "");
    EXPECT_TRUE(testing_support::wait_until([&] { return testing_support::process_gone(tree[1]); }));
  }
}

TEST(Process, ARunThatEndsByItselfJustBeforeItsLimitIsAnsweredAsThatRun) {
  TempDir dir;
  // Ends 250 ms before the limit while a helper holds its output: the 500 ms drain that
  // follows runs past the limit, and must not turn the finished run into a timeout.
  auto cmd = program("/bin/sh", {"-c", "sleep 30 & echo $! > \"$0\"; sleep 0.75; echo published; exit 0", (dir / "helper").string()});
  cmd.in = Stdio::null;
  cmd.out = cmd.err = Stdio::piped;
  auto out = platform::run(cmd, std::chrono::milliseconds(1000));
  ASSERT_TRUE(out) << out.error();
  EXPECT_FALSE(out->timed_out);
  EXPECT_EQ(out->code, 0);
  EXPECT_EQ(out->out, "published\n");
  auto helper = testing_support::wait_for_pids(dir / "helper", 1);
  ASSERT_EQ(helper.size(), 1u);
  // The helper is left running and is killed by the test itself.
  EXPECT_FALSE(testing_support::process_gone(helper[0]));
  ::kill(static_cast<pid_t>(helper[0]), SIGKILL);
}

TEST(Process, AHelperStillWritingAfterTheAnswerIsNotKilledThroughItsPipe) {
  // A helper the child left behind goes on printing for two seconds, well past the drain
  // grace, then says it got to the end; a closed pipe would have killed it with SIGPIPE.
  for (const char* redirect : {"", " >&2"}) {
    // Run once with the helper writing to standard output and once to standard error.
    SCOPED_TRACE(*redirect ? "standard error" : "standard output");
    TempDir dir;
    const std::string script = fmt::format(
        "( i=0; while [ $i -lt 40 ]; do echo tick{}; sleep 0.05; i=$((i+1)); done; echo survived > \"$0\" ) & echo done",
        redirect);
    auto cmd = program("/bin/sh", {"-c", script, (dir / "end").string()});
    cmd.in = Stdio::null;
    cmd.out = cmd.err = Stdio::piped;
    auto out = platform::run(cmd);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->code, 0);
    EXPECT_TRUE(out->out.starts_with("done\n")) << out->out;
    // The end file only appears if the helper lived through all 40 ticks of 50 ms, about two
    // seconds.
    EXPECT_TRUE(testing_support::wait_until([&] { return std::filesystem::exists(dir / "end"); })) << "the helper died before its end";
    EXPECT_TRUE(testing_support::wait_until([&] { return testing_support::read_text(dir / "end") == "survived\n"; }));
  }
}

// A signal ignored when the program started stays ignored in its children; its own handlers
// are not theirs. In a process of its own, so that the ignored set is read there first.
TEST(ProcessDeathTest, ASignalIgnoredAtStartStaysIgnoredInChildren) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto check = [] {
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGUSR1, [](int) {});
    // Records the dispositions as they are here: SIGHUP ignored, SIGUSR1 handled.
    platform::note_start_signals();
    // Changed after start: the child gets the default again.
    ::signal(SIGINT, SIG_IGN);
    // The child reads its own ignored-signal mask, a hex bitmask in which signal n is bit n-1.
    auto cmd = program("/bin/sh", {"-c", "sed -n 's/^SigIgn:\t//p' /proc/self/status"});
    cmd.out = Stdio::piped;
    auto out = platform::run(cmd);
    if (!out) std::_Exit(10);
    const unsigned long long ignored = std::stoull(out->out, nullptr, 16);
    auto bit = [&](int sig) { return (ignored >> (sig - 1)) & 1; };
    // Distinct exit codes tell which check failed: SIGHUP must stay ignored, while the handled
    // SIGUSR1 and the later-ignored SIGINT must be at default in the child.
    if (!bit(SIGHUP)) std::_Exit(11);
    if (bit(SIGUSR1) || bit(SIGINT)) std::_Exit(12);
    std::_Exit(0);
  };
  EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
}

// A child outlives the worker thread that started it, but not the program: killed outright,
// the program takes its children with it. In a process of its own, which the test kills.
TEST(Process, AChildOutlivesItsStartingThreadButNotAProgramKilledOutright) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  // The forked process spawns a sleep from a thread that ends at once, waits 300 ms, then reports
  // the pid and whether it is still alive through the pipe.
  pid_t program_pid = ::fork();
  ASSERT_GE(program_pid, 0);
  if (program_pid == 0) {
    ::close(report[0]);
    std::uint32_t child = 0;
    // A pool thread that ends right after the start, as a blocking task's thread may.
    std::thread([&] {
      auto started = platform::spawn(program("/bin/sleep", {"60"}));
      if (started) child = started->pid();
    }).join();
    ::usleep(300 * 1000);
    // kill with signal 0 only probes whether the pid exists.
    std::uint32_t alive = child != 0 && ::kill(static_cast<pid_t>(child), 0) == 0 ? 1 : 0;
    std::uint32_t words[2] = {child, alive};
    (void)!::write(report[1], words, sizeof words);
    ::pause();
    ::_exit(0);
  }
  ::close(report[1]);
  std::uint32_t words[2] = {0, 0};
  ASSERT_EQ(::read(report[0], words, sizeof words), static_cast<ssize_t>(sizeof words));
  ::close(report[0]);
  ASSERT_NE(words[0], 0u) << "the child did not start";
  EXPECT_EQ(words[1], 1u) << "the child ended with the thread that started it";
  ::kill(program_pid, SIGKILL);
  ::waitpid(program_pid, nullptr, 0);
  // The forked process was killed with SIGKILL, which it cannot catch, yet its child must still
  // end.
  EXPECT_TRUE(testing_support::wait_until([&] { return testing_support::process_gone(words[0]); }))
      << "the child outlived the program";
  // Ends the sleep if it survived, so a failing run leaves nothing behind.
  if (!testing_support::process_gone(words[0])) ::kill(static_cast<pid_t>(words[0]), SIGKILL);
}

TEST(Process, AStreamPastItsCapEndsTheTreeWithAnErrorNamingTheCap) {
  struct Case {
    const char* stream;
    std::size_t cap;
    const char* text;
  } cases[] = {
      {"stdout", std::size_t{1} << 20, "the child's standard output passed its cap of 1 MiB; its process tree was ended"},
      {"stderr", 1000, "the child's standard error passed its cap of 1000 bytes; its process tree was ended"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stream);
    TempDir dir;
    // Prints without end, with a helper in its group doing the same.
    auto cmd = python(
        "import os, subprocess, sys\n"
        "stream = getattr(sys, sys.argv[2]).buffer\n"
        "h = subprocess.Popen(['sleep', '1000'])\n"
        "open(sys.argv[1] + '.tmp', 'w').write(f'{os.getpid()} {h.pid}')\n"
        "os.rename(sys.argv[1] + '.tmp', sys.argv[1])\n"
        "while True: stream.write(b'x' * 65536)\n",
        {(dir / "pids").string(), c.stream});
    cmd.new_process_group = true;
    // No time limit, only this byte cap; once the stream passes it the whole tree, helper
    // included, must be ended.
    auto out = platform::run(cmd, std::nullopt, c.cap);
    ASSERT_FALSE(out);
    // The message names the cap, 1 << 20 as "1 MiB" and 1000 as "1000 bytes".
    EXPECT_EQ(out.error(), c.text);
    for (auto p : testing_support::wait_for_pids(dir / "pids", 2))
      EXPECT_TRUE(testing_support::wait_until([&] { return testing_support::process_gone(p); })) << p;
  }
}

TEST(ChildTracking, AChildIsTrackedFromItsStartUntilItIsReaped) {
  TempDir dir;
  auto cmd = python("import time; time.sleep(1000)");
  auto child = platform::spawn(cmd);
  ASSERT_TRUE(child) << child.error();
  const auto pid = child->pid();
  // Looks the pid up in the list of running children that the platform layer keeps.
  auto tracked = [&] {
    auto all = platform::running_children();
    return std::find(all.begin(), all.end(), pid) != all.end();
  };
  EXPECT_TRUE(tracked());
  ASSERT_TRUE(platform::kill_child_tree(pid));
  ASSERT_TRUE(child->wait());
  // Once wait reaps the child it leaves that list, and kill_child_tree then refuses its old pid.
  EXPECT_FALSE(tracked());
  // Reaped: the number may belong to anyone now, and is left alone.
  EXPECT_FALSE(platform::kill_child_tree(pid));
}

TEST(ChildTracking, AProcessThatIsNotOurChildIsNeverSignalled) {
  pid_t stranger = -1;
  const char* argv[] = {"sleep", "1000", nullptr};
  // posix_spawn bypasses the platform layer, so this process is a real child of ours yet is never
  // tracked.
  ASSERT_EQ(::posix_spawn(&stranger, "/bin/sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  // Refused, and the stranger is left alive.
  EXPECT_FALSE(platform::kill_child_tree(static_cast<std::uint32_t>(stranger)));
  EXPECT_FALSE(testing_support::process_gone(static_cast<std::uint32_t>(stranger)));
  ::kill(stranger, SIGKILL);
  ::waitpid(stranger, nullptr, 0);
}

// In a process of its own: once every child is ended, that process starts no more.
TEST(ChildTrackingDeathTest, EndingAllChildrenEndsEveryTreeAndRefusesNewOnes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  // Two children each leave a grandchild in a new session; all four pids must end once
  // end_all_children runs.
  auto ends_all = [&] {
    std::vector<platform::Child> kept;
    for (int i = 0; i < 2; ++i) {
      auto pids = dir / fmt::format("pids{}", i);
      auto cmd = python(
          "import os, subprocess, sys, time\n"
          "h = subprocess.Popen(['sleep', '1000'], start_new_session=True)\n"
          "open(sys.argv[1] + '.tmp', 'w').write(f'{os.getpid()} {h.pid}')\n"
          "os.rename(sys.argv[1] + '.tmp', sys.argv[1])\n"
          "time.sleep(1000)\n",
          {pids.string()});
      cmd.out = cmd.err = Stdio::null;
      auto child = platform::spawn(cmd);
      if (!child) std::_Exit(10);
      kept.push_back(std::move(*child));
    }
    std::vector<std::uint32_t> all;
    for (int i = 0; i < 2; ++i)
      for (auto p : testing_support::wait_for_pids(dir / fmt::format("pids{}", i), 2)) all.push_back(p);
    if (all.size() != 4) std::_Exit(11);
    // Exit codes 9 to 14 mark which step failed; children_ended must flip only after
    // end_all_children.
    if (platform::children_ended()) std::_Exit(9);
    platform::end_all_children();
    if (!platform::children_ended()) std::_Exit(14);
    for (auto p : all)
      if (!testing_support::wait_until([&] { return testing_support::process_gone(p); })) std::_Exit(12);
    auto late = platform::spawn(python("print(1)"));
    // After all children are ended, spawn refuses with a fixed message instead of starting a
    // process.
    if (late || late.error() != "the program is exiting: no new process is started") std::_Exit(13);
    std::_Exit(0);
  };
  EXPECT_EXIT(ends_all(), ::testing::ExitedWithCode(0), "");
}

}  // namespace

// Helpers that never let go of their pipes cost a bounded number of descriptors: past the bound
// the oldest pipes are closed (their writers see the reader gone), the newest are still read.
TEST(PipeDrain, KeepsABoundedNumberOfPipes) {
  // Six more pipes than the bound, so the six oldest must be closed.
  const std::size_t extra = 6;
  std::vector<int> writers;
  for (std::size_t i = 0; i < platform::posix::kMaxKeptPipes + extra; ++i) {
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    // Each read end is handed to the background drain with a size argument of 1 MiB, and its
    // writer is kept here.
    platform::posix::discard_in_background(p[0], std::size_t{1} << 20);
    writers.push_back(p[1]);
    // In order, so that "oldest" is well defined.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  auto reader_gone = [](int w) {
    pollfd p{w, 0, 0};
    // On a pipe whose read end is closed, poll reports POLLERR for the write end even with no
    // events asked.
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLERR);
  };
  // Waits up to 5 s, 500 polls of 10 ms, for the newest of the pipes that should be closed.
  for (int i = 0; i < 500 && !reader_gone(writers[extra - 1]); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(platform::posix::kept_pipes(), platform::posix::kMaxKeptPipes);
  // Exactly the first six writers, the oldest, see their reader gone.
  for (std::size_t i = 0; i < writers.size(); ++i) EXPECT_EQ(reader_gone(writers[i]), i < extra) << i;
  for (int w : writers) ::close(w);
}
