/*
 * Tests for starting the CLI and writing body files. cli_command builds a Bun command from the
 * runtime paths. opencli_run_blocking runs that command and returns both output streams, decoded,
 * with an exit code. install_skill runs the launcher script and answers its trimmed output or
 * error. write_temp_text stores a text in a new body-<ms>.md file under this process's folder.
 * CliFixture and TempText give each case a private root, and tests that change PATH,
 * XDG_RUNTIME_DIR, rlimits or a signal handler put them back before asserting.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <fmt/format.h>
#include <set>
#include <string>
#include <vector>

#include "app/cli_runs.h"
#include "cli_fixture.h"
#include "platform/process_identity.h"
#include "support/fs.h"
#include "support/json.h"

namespace {

using testing_support::CliFixture;
using testing_support::FakeApp;
using testing_support::read_text;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_text;

// Exact text returned whenever the entry script is not usable; several tests compare errors
// against it, so it must match cli_runs word for word.
constexpr const char* kNotReady = "cvcli 尚未就绪，请先完成运行环境准备";

// An entry script that prints its arguments as JSON.
constexpr const char* kEchoArgs = "import json, sys\nsys.stdout.write(json.dumps(sys.argv[1:], ensure_ascii=False))\n";

// With PATH pinned to /usr/bin, the command is Bun with the entry script first and the caller's
// arguments after it, the empty one kept. The first env pair puts the runtime bin folder ahead of
// the old PATH, giving <bin>:/usr/bin. Stdio is inherited, with no cwd and no new process group.
TEST(CliCommand, DescribesBunWithTheEntryScriptAndTheArguments) {
  CliFixture f;
  write_text(f.paths.cli_entry, "");
  ScopedEnv path("PATH", "/usr/bin");
  auto cmd = app::cli_command(f.app, {"bilibili", "login", ""});
  ASSERT_TRUE(cmd) << cmd.error();
  EXPECT_EQ(cmd->program, f.paths.bun_exe.string());
  EXPECT_EQ(cmd->args, (std::vector<std::string>{f.paths.cli_entry.string(), "bilibili", "login", ""}));
  ASSERT_EQ(cmd->env.size(), 4u);
  EXPECT_EQ(cmd->env[0], (std::pair<std::string, std::string>{"PATH", f.paths.bin_dir.string() + ":/usr/bin"}));
  EXPECT_FALSE(cmd->cwd);
  EXPECT_EQ(cmd->in, platform::Stdio::inherit);
  EXPECT_EQ(cmd->out, platform::Stdio::inherit);
  EXPECT_FALSE(cmd->new_process_group);
}

// Readiness looks only at what the entry path resolves to: a file or even a folder counts without
// Bun, while Bun alone does not. A symlink whose target is missing does not count either, because
// the lookup follows the link.
TEST(CliCommand, ReadinessIsTheEntryScriptsMetadataAlone) {
  struct Case {
    const char* name;
    void (*prepare)(const runtime::RuntimePaths&);
    bool ready;
  } cases[] = {
      {"nothing", [](const runtime::RuntimePaths&) {}, false},
      {"bun alone", [](const runtime::RuntimePaths& p) { write_text(p.bun_exe, "", true); }, false},
      {"entry without bun", [](const runtime::RuntimePaths& p) { write_text(p.cli_entry, ""); }, true},
      {"entry is a folder", [](const runtime::RuntimePaths& p) { std::filesystem::create_directories(p.cli_entry); }, true},
      {"dangling link", [](const runtime::RuntimePaths& p) {
         std::filesystem::create_directories(p.cli_entry.parent_path());
         std::filesystem::create_symlink(p.cli_entry.parent_path() / "gone.js", p.cli_entry);
       }, false},
  };
  // Each case gets its own fixture, so one case's preparation cannot make the next look ready.
  for (const auto& c : cases) {
    CliFixture f;
    c.prepare(f.paths);
    auto cmd = app::cli_command(f.app, {});
    EXPECT_EQ(cmd.has_value(), c.ready) << c.name;
    if (!c.ready) {
      EXPECT_EQ(cmd.error(), kNotReady) << c.name;
    }
  }
}

// An empty data path makes every entry point fail with the same message before any process is
// started.
TEST(CliCommand, NoDataFolderName) {
  FakeApp app{std::filesystem::path()};
  EXPECT_EQ(app::cli_command(app, {}).error(), "no app data dir: no home folder");
  EXPECT_EQ(app::opencli_run_blocking(app, {}).error(), "no app data dir: no home folder");
  EXPECT_EQ(app::install_skill(app).error(), "no app data dir: no home folder");
}

// Spaces, quotes, empty strings, a dollar sign, a newline and non-ASCII text each arrive as their
// own argv entry, byte for byte, so no shell ever splits or expands them. The echo script's JSON
// is compared as parsed values.
TEST(OpencliRun, ArgumentsReachTheCliUnchanged) {
  CliFixture f;
  f.install_cli(kEchoArgs);
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"auth", "status", "--site", "weibo", "--full", "-f", "json"},
      {"with space", "\"quoted\"", "", "it's", "back\\slash", "中文 标题", "$PATH", "a\nb", ""},
  };
  for (const auto& args : cases) {
    auto out = app::opencli_run_blocking(f.app, args);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(support::json::parse(out->stdout_text), support::json(args));
    EXPECT_EQ(out->stderr_text, "");
    EXPECT_EQ(out->code, 0);
  }
}

// A nonzero exit is a result, not an error; death by signal reads as 128 plus the signal, so
// SIGKILL gives 137. Stdin is empty, and bad UTF-8 becomes U+FFFD: the cut pair e4 b8 on stderr
// gives one replacement, and stdout's ff then 41 gives a replacement then A.
TEST(OpencliRun, OutputsAndCodeOfTheRun) {
  struct Case {
    const char* name;
    std::string script;
    std::string out, err;
    int code;
  } cases[] = {
      {"invalid UTF-8 replaced", "import sys\nsys.stdout.buffer.write(b'\\xff\\x41')\nsys.stderr.buffer.write(b'\\xe4\\xb8')", "\xEF\xBF\xBD" "A", "\xEF\xBF\xBD", 0},
      {"exit code 2 is a result", "import sys\nprint('{\"ok\":false}')\nprint('boom', file=sys.stderr)\nsys.exit(2)", "{\"ok\":false}\n", "boom\n", 2},
      {"killed by a signal", "import os, signal\nos.kill(os.getpid(), signal.SIGKILL)", "", "", 128 + SIGKILL},
      {"stdin is closed", "import sys\nprint(len(sys.stdin.buffer.read()))", "0\n", "", 0},
      {"CLI environment", "import os\nprint(os.environ['CORVELLE_SITE_SESSION'], os.environ['OPENCLI_WINDOW'])", "persistent background\n", "", 0},
  };
  for (const auto& c : cases) {
    CliFixture f;
    f.install_cli(c.script);
    auto out = app::opencli_run_blocking(f.app, {});
    ASSERT_TRUE(out) << c.name << ": " << out.error();
    EXPECT_EQ(out->stdout_text, c.out) << c.name;
    EXPECT_EQ(out->stderr_text, c.err) << c.name;
    EXPECT_EQ(out->code, c.code) << c.name;
  }
}

// Each stream gets 128 chunks of 65536 bytes, interleaved and flushed, so both pipes must be
// drained together. Reading one to its end first would leave the child blocked on the other once
// its pipe buffer filled, and the run would never finish.
TEST(OpencliRun, MegabytesOnBothPipes) {
  CliFixture f;
  f.install_cli(
      "import sys\n"
      "for i in range(128):\n"
      "    sys.stdout.write('o' * 65536); sys.stdout.flush()\n"
      "    sys.stderr.write('e' * 65536); sys.stderr.flush()\n");
  auto out = app::opencli_run_blocking(f.app, {});
  ASSERT_TRUE(out) << out.error();
  // 8u << 20 is 8388608 bytes, which is 128 times 65536.
  EXPECT_EQ(out->stdout_text.size(), 8u << 20);
  EXPECT_EQ(out->stderr_text.size(), 8u << 20);
  EXPECT_EQ(out->stdout_text.find_first_not_of('o'), std::string::npos);
  EXPECT_EQ(out->stderr_text.find_first_not_of('e'), std::string::npos);
}

// A run past its limit is a failed run, not a rejection: what it printed, code 124 and a last
// line the page recognises; the run's whole tree is gone.
TEST(OpencliRun, ARunPastItsLimitIsAFailedRunWithItsOutputSoFar) {
  struct Case {
    const char* name;
    const char* err;  // what the CLI writes to standard error before it hangs
    std::string want_err;
  } cases[] = {
      {"a last line ended", "step 1\n", "step 1\nopencli_run timed out after 1 s"},
      {"a last line unended", "step 1", "step 1\nopencli_run timed out after 1 s"},
      {"nothing on standard error", "", "opencli_run timed out after 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CliFixture f;
    // The script starts a sleep grandchild and publishes both pids by writing a .tmp file and
    // renaming it, so a reader never sees half a file. It then prints one stdout line, writes the
    // case's stderr text and hangs.
    f.install_cli(
        "import os, subprocess, sys, time\n"
        "h = subprocess.Popen(['sleep', '1000'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)\n"
        "open(sys.argv[1] + '.tmp', 'w').write(f'{os.getpid()} {h.pid}')\n"
        "os.rename(sys.argv[1] + '.tmp', sys.argv[1])\n"
        "print('published 1 of 2', flush=True)\n"
        "sys.stderr.write(sys.argv[2]); sys.stderr.flush()\n"
        "time.sleep(1000)\n");
    const auto pids = f.data / "pids";
    // The first argument is where the pids go and the second is the text for stderr, with a
    // one-second limit.
    auto out = app::opencli_run_blocking(f.app, {pids.string(), c.err}, std::chrono::seconds(1));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->stdout_text, "published 1 of 2\n");
    // The timeout note is always the last line: a newline goes before it only when stderr does not
    // already end in one, and with no stderr the note stands alone.
    EXPECT_EQ(out->stderr_text, c.want_err);
    EXPECT_EQ(out->code, app::kTimedOutCode);
    // wait_for_pids reads the two published pids. Each is polled until gone because a killed
    // process may take a moment to disappear; the sleep grandchild going too shows that more than
    // the direct child was killed.
    for (auto p : testing_support::wait_for_pids(pids, 2))
      EXPECT_TRUE(testing_support::wait_until([&] { return testing_support::process_gone(p); })) << p;
  }
}

TEST(OpencliRun, Failures) {
  {
    CliFixture f;
    f.install_bun();
    // Only Bun exists here, so the missing entry script is found before anything is started.
    EXPECT_EQ(app::opencli_run_blocking(f.app, {"x"}).error(), kNotReady) << "before provisioning";
  }
  {
    CliFixture f;
    write_text(f.paths.cli_entry, kEchoArgs);
    // The entry script exists but Bun does not, so starting the process fails; errno ENOENT
    // appears as "(os error 2)" after the fixed prefix.
    EXPECT_EQ(app::opencli_run_blocking(f.app, {}).error(), "cvcli unavailable: No such file or directory (os error 2)");
  }
  {
    CliFixture f;
    f.install_cli(kEchoArgs);
    // The three-argument constructor keeps the embedded nul, which a C argv entry cannot carry, so
    // the run is refused with EINVAL (22).
    EXPECT_EQ(app::opencli_run_blocking(f.app, {"a", std::string("b\0c", 3)}).error(),
              "cvcli unavailable: invalid argument: a nul byte cannot be passed to a child process (os error 22)");
  }
}

TEST(RunOutput, SerializesCompactInFieldOrder) {
  struct Case {
    app::RunOutput out;
    std::string json;
  } cases[] = {
      {{"", "", 0}, R"({"stdout":"","stderr":"","code":0})"},
      {{"[{\"url\":\"https://x\"}]\n", "警告", -1}, R"({"stdout":"[{\"url\":\"https://x\"}]\n","stderr":"警告","code":-1})"},
      {{"a\\b\t\x01", "\xEF\xBF\xBD", 2147483647}, R"({"stdout":"a\\b\t\u0001","stderr":"�","code":2147483647})"},
  };
  for (const auto& c : cases) EXPECT_EQ(app::serialize_run_output(c.out), c.json);
}

// The trailing c3 on stderr becomes a replacement after é instead of joining with stdout's bytes;
// each stream's bad bytes are replaced where they are.
TEST(RunOutput, DecodesEachStreamOnItsOwn) {
  auto out = app::run_output_from({"ok \xff", "\xc3\xa9\xc3", 7});
  EXPECT_EQ(out.stdout_text, "ok \xEF\xBF\xBD");
  EXPECT_EQ(out.stderr_text, "\xc3\xa9\xEF\xBF\xBD");
  EXPECT_EQ(out.code, 7);
}

// Success answers stdout trimmed, including Unicode white space such as U+3000 and U+00A0. Failure
// answers trimmed stderr and ignores stdout, so a failure with no stderr gives an empty error. The
// launcher gets install-skill as its only argument, with BUN_INSTALL set to the prefix folder.
TEST(InstallSkill, AnswersTheInstallersTrimmedOutputOrError) {
  struct Case {
    const char* name;
    std::string script;
    bool ok;
    std::string text;
  } cases[] = {
      {"ok between spaces", "print('  ok')", true, "ok"},
      {"unicode white space", "import sys\nsys.stdout.write('\\u3000已接入 Claude Code\\u00a0\\n')", true, "已接入 Claude Code"},
      {"failure without stderr", "import sys\nprint('ignored')\nsys.exit(1)", false, ""},
      {"failure text", "import sys\nsys.stderr.write('\\n 未找到可接入的助手 \\n')\nsys.exit(3)", false, "未找到可接入的助手"},
      {"arguments and environment",
       "import os, sys\nprint(sys.argv[1:], os.environ['BUN_INSTALL'] == os.environ['EXPECT_PREFIX'])", true,
       "['install-skill'] True"},
  };
  for (const auto& c : cases) {
    CliFixture f;
    // EXPECT_PREFIX lets the script compare BUN_INSTALL with the fixture's prefix without the path
    // being written into it.
    ScopedEnv prefix("EXPECT_PREFIX", f.paths.prefix_dir.string());
    f.install_launcher(c.script);
    auto r = app::install_skill(f.app);
    ASSERT_EQ(r.has_value(), c.ok) << c.name;
    EXPECT_EQ(c.ok ? *r : r.error(), c.text) << c.name;
  }
}

TEST(InstallSkill, Failures) {
  {
    CliFixture f;
    write_text(f.paths.launcher_script, "print('ok')");
    // With the launcher script present but no Bun, starting the process fails with ENOENT, and the
    // message carries the install-failure prefix.
    EXPECT_EQ(app::install_skill(f.app).error(), "接入失败: No such file or directory (os error 2)") << "no Bun yet";
  }
  {
    // Bun refuses a missing launcher script: its own error text is the message.
    CliFixture f;
    f.install_bun();
    auto r = app::install_skill(f.app);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("can't open file"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find(f.paths.launcher_script.string()), std::string::npos) << r.error();
  }
}

// A private temp root for write_temp_text, the usual folder inside it, and this process's
// folder inside that.
struct TempText {
  TempDir root;
  ScopedEnv runtime_dir{"XDG_RUNTIME_DIR", root.path().string()};
  std::filesystem::path base = root / "vantaro";
  // Both the pid and the start ticks come from self_identity, matching the folder name
  // write_temp_text picks for this process.
  std::filesystem::path dir = base / fmt::format("run-{}-{}", platform::self_identity().pid, platform::self_identity().start_ticks);
};

// Reads the clock on the same millisecond scale as body file numbers, so a test can bound a number
// between readings taken before and after a call.
std::uint64_t now_ms() { return app::millis_since_epoch(std::chrono::system_clock::now()); }

std::uint64_t number_of(const std::string& path) {
  auto name = std::filesystem::path(path).filename().string();
  EXPECT_TRUE(name.starts_with("body-") && name.ends_with(".md")) << name;
  // substr(5, size - 8) drops the five characters of "body-" and the three of ".md", e.g.
  // body-42.md gives 42.
  return std::stoull(name.substr(5, name.size() - 8));
}

TEST(WriteTempText, WritesTheTextToANewBodyFile) {
  // The texts are an empty one, a multi-line Unicode one and one of length 10 with an embedded
  // nul; each must come back byte for byte.
  for (const std::string& text : std::vector<std::string>{"", "# 标题\n\n正文 with \"quotes\"\n", std::string("nul\0inside", 10)}) {
    TempText t;
    auto before = now_ms();
    auto path = app::write_temp_text(text);
    auto after = now_ms();
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(std::filesystem::path(*path).parent_path(), t.dir);
    auto n = number_of(*path);
    // The number falls between the readings before and after the call, so it comes from the clock
    // when that name is free.
    EXPECT_GE(n, before);
    EXPECT_LE(n, after);
    EXPECT_EQ(read_text(*path), text);
    struct stat st{};
    ASSERT_EQ(::stat(t.dir.c_str(), &st), 0);
    // Only the owner may enter, list or read the folder, because its mode is 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
}

// Fifty quick calls may share a millisecond, so each call must move on to a free number rather
// than reuse one; distinct paths and each file's own text prove it.
TEST(WriteTempText, CallsInTheSameMillisecondGetFilesOfTheirOwn) {
  TempText t;
  std::vector<std::string> paths;
  for (int i = 0; i < 50; ++i) {
    auto p = app::write_temp_text("body " + std::to_string(i));
    ASSERT_TRUE(p) << p.error();
    paths.push_back(*p);
  }
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size());
  for (int i = 0; i < 50; ++i) EXPECT_EQ(read_text(paths[i]), "body " + std::to_string(i));
}

TEST(WriteTempText, ExistingFilesAndLinksAreNeitherReplacedNorFollowed) {
  TempText t;
  std::filesystem::create_directories(t.dir);
  // The prepared folder gets mode 0700, the same as the writer creates.
  std::filesystem::permissions(t.dir, std::filesystem::perms::owner_all);
  write_text(t.root / "outside", "outside");
  auto start = now_ms();
  // The next 2000 numbers from now are filled, even offsets with files and odd ones with links to
  // outside. The writer must skip every taken name without following a link or truncating a file,
  // so its number is at least start + 2000.
  for (std::uint64_t n = start; n < start + 2000; ++n) {
    auto name = t.dir / ("body-" + std::to_string(n) + ".md");
    if ((n - start) % 2) std::filesystem::create_symlink(t.root / "outside", name);
    else write_text(name, "earlier body");
  }
  auto path = app::write_temp_text("new body");
  ASSERT_TRUE(path) << path.error();
  EXPECT_GE(number_of(*path), start + 2000);
  EXPECT_EQ(read_text(*path), "new body");
  EXPECT_EQ(read_text(t.root / "outside"), "outside");
  EXPECT_EQ(read_text(t.dir / ("body-" + std::to_string(start) + ".md")), "earlier body");
}

// When base is a symlink, the writer neither writes through it nor fails. It makes a fresh folder
// in the root, named after base plus "-" and a suffix, and puts this process's usual folder inside
// it, so the link's target stays empty.
TEST(WriteTempText, UsualFolderTakenGivesAFreshPrivateOne) {
  TempText t;
  std::filesystem::create_directories(t.root / "elsewhere");
  std::filesystem::create_directory_symlink(t.root / "elsewhere", t.base);
  auto path = app::write_temp_text("x");
  ASSERT_TRUE(path) << path.error();
  const std::filesystem::path file(*path);
  EXPECT_EQ(file.parent_path().filename(), t.dir.filename());
  EXPECT_EQ(file.parent_path().parent_path().parent_path(), t.root.path());
  EXPECT_TRUE(file.parent_path().parent_path().filename().string().starts_with(t.base.filename().string() + "-")) << *path;
  EXPECT_EQ(read_text(file), "x");
  EXPECT_TRUE(std::filesystem::is_empty(t.root / "elsewhere")) << "a link is not followed";
}

TEST(WriteTempText, CreateFailure) {
  TempText t;
  // This first write makes the folder, so the later failure can only come from opening the file.
  ASSERT_TRUE(app::write_temp_text("first"));  // the folder exists now
  // With no descriptor left to give, the file cannot be created.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit few = old;
  // A limit of 3 allows only descriptors 0 to 2, which are already open, so the next open fails
  // with EMFILE (24). The limit is put back before asserting, so a failed check cannot leave the
  // process without descriptors.
  few.rlim_cur = 3;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  auto r = app::write_temp_text("x");
  ::setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "写临时文件失败: Too many open files (os error 24)");
}

TEST(WriteTempText, WriteFailure) {
  TempText t;
  // A file size limit of 0 makes the write itself fail, with the signal ignored so that it reports.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Left at its default, SIGXFSZ would end the process. Ignoring it makes the over-limit write
  // return EFBIG (27), and the handler is restored right after the call.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit none = old;
  none.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
  auto r = app::write_temp_text("x");
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "写临时文件失败: File too large (os error 27)");
}

// Times are cut down to whole milliseconds, so 1999 µs gives 1. Any time before 1970 gives 0
// instead of wrapping the unsigned result.
TEST(WriteTempText, MillisecondsSince1970) {
  using namespace std::chrono;
  const system_clock::time_point epoch{};
  struct Case {
    system_clock::time_point t;
    std::uint64_t ms;
  } cases[] = {
      {epoch, 0},
      {epoch - milliseconds(1), 0},
      {epoch - hours(24 * 365), 0},
      {epoch + microseconds(1999), 1},
      {epoch + milliseconds(1700000000123) + microseconds(999), 1700000000123},
  };
  for (const auto& c : cases) EXPECT_EQ(app::millis_since_epoch(c.t), c.ms);
}

}  // namespace
