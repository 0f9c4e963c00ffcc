// The CLI step: the prefix's files, `bun add` with a stand-in Bun, the launchers and the patch.
#include <gtest/gtest.h>

#include <tuple>

#include "platform/executables.h"
#include "platform/process.h"
#include "runtime/cli_package.h"
#include "runtime/cli_texts.h"
#include "runtime/settings.h"
#include "runtime_provision_test_util.h"
#include "temp_dir.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Lines of add.log that start with `key=`, values only.
std::vector<std::string> logged(const fs::path& log, const std::string& key) {
  std::vector<std::string> out;
  std::string text = read_text(log);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (line.starts_with(key + "=")) out.push_back(line.substr(key.size() + 1));
    pos = end + 1;
  }
  return out;
}

class CliStep : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app.paths.bin_dir);
    fs::create_directories(app.paths.prefix_dir);
  }
  void bun(const std::string& script) { write_text(app.paths.bun_exe, script, true); }
  support::Status install(const runtime::RuntimeManifest& m) {
    return runtime::install_cli_package(app.app, app.paths, m);
  }
  fs::path add_log() const { return app.paths.prefix_dir / "add.log"; }

  TempDir dir;
  ProvisionApp app{dir.path()};
};

TEST(PrefixFiles, ExactBytes) {
  EXPECT_EQ(runtime::package_json_text, "{\n  \"name\": \"vantaro-runtime\",\n  \"private\": true\n}\n");
  const std::pair<std::string, std::string> cases[] = {
      {"http://r/npm", "[install]\nregistry = \"http://r/npm\"\n"},
      {"", "[install]\nregistry = \"\"\n"},
      {"https://镜像.cn/npm", "[install]\nregistry = \"https://镜像.cn/npm\"\n"},
      {"a\"b", "[install]\nregistry = \"a\\\"b\"\n"},
      {"a\\b", "[install]\nregistry = \"a\\\\b\"\n"},
      {"a\"\n[install]\nregistry = \"evil", "[install]\nregistry = \"a\\\"\\n[install]\\nregistry = \\\"evil\"\n"},
      {"a\rb\bc\fd", "[install]\nregistry = \"a\\rb\\bc\\fd\"\n"},
      {std::string("a\x01\x1f\x7f", 4) + "b", "[install]\nregistry = \"a\\u0001\\u001F\\u007Fb\"\n"},
      {"tab\there", "[install]\nregistry = \"tab\there\"\n"},
  };
  // Streaming the registry labels which case failed.
  for (const auto& [registry, text] : cases) EXPECT_EQ(runtime::bunfig_text(registry), text) << registry;
}

#ifdef VANTARO_PYTHON
// Checks the escaping with a real TOML parser: each written bunfig must decode to exactly
// {"install": {"registry": input}}. The test is only built when VANTARO_PYTHON is defined.
TEST(PrefixFiles, NoRegistryTextAddsATomlSetting) {
  TempDir dir;
  const std::string hostile[] = {"x\"\n[install]\nregistry = \"http://evil\"\n#", "a\\\"b", "\x01\x7f\"\"\"", "\"'", "\\"};
  platform::Command py;
  py.program = VANTARO_PYTHON;
  // The script takes argv as (toml, expected) path pairs; newline='' keeps the expected text's
  // line endings as written, so the comparison is byte for byte.
  py.args = {"-c",
             "import sys, tomllib\n"
             "for i in range(1, len(sys.argv), 2):\n"
             "    doc = tomllib.load(open(sys.argv[i], 'rb'))\n"
             "    want = open(sys.argv[i + 1], encoding='utf-8', newline='').read()\n"
             "    assert doc == {'install': {'registry': want}}, doc\n"};
  // All pairs go on one command line, so a single Python process checks every input.
  for (std::size_t i = 0; i < std::size(hostile); ++i) {
    const auto toml = dir / ("bunfig" + std::to_string(i) + ".toml");
    const auto want = dir / ("expected" + std::to_string(i));
    write_text(toml, runtime::bunfig_text(hostile[i]));
    write_text(want, hostile[i]);
    py.args.push_back(toml.string());
    py.args.push_back(want.string());
  }
  // Standard error is piped so a failed assertion, which prints the parsed document, shows up in
  // out->err.
  py.err = platform::Stdio::piped;
  auto out = platform::run(py);
  // A false result means Python could not be started; a nonzero code means an assertion in the
  // script failed.
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->code, 0) << out->err;
}
#endif

TEST_F(CliStep, AddsThePackageInThePrefixWithTheRegistryAndTheCliEnvironment) {
  ASSERT_TRUE(runtime::write_browser_foreground(app.paths, true));
  bun(fake_bun_script());
  auto m = manifest_for("http://r/npm//");
  auto st = install(m);
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(read_text(app.paths.prefix_dir / "bunfig.toml"), "[install]\nregistry = \"http://r/npm\"\n");
  EXPECT_EQ(read_text(app.paths.prefix_dir / "package.json"), runtime::package_json_text);
  // opencli_pkg and opencli_version are joined with '@' into the single argument that follows
  // "add".
  EXPECT_EQ(logged(add_log(), "arg"), (std::vector<std::string>{"add", "@hollisfen/opencli@npm:corvelle-opencli@1.0.28"}));
  EXPECT_EQ(logged(add_log(), "cwd"), std::vector<std::string>{app.paths.prefix_dir.string()});
  EXPECT_EQ(logged(add_log(), "BUN_CONFIG_REGISTRY"), std::vector<std::string>{"http://r/npm"});
  // BUN_INSTALL points at the prefix, and PATH begins with the bin folder, so its programs are
  // found before any others.
  EXPECT_EQ(logged(add_log(), "BUN_INSTALL"), std::vector<std::string>{app.paths.prefix_dir.string()});
  ASSERT_EQ(logged(add_log(), "PATH").size(), 1u);
  EXPECT_TRUE(logged(add_log(), "PATH")[0].starts_with(app.paths.bin_dir.string() + ":"));
  EXPECT_EQ(logged(add_log(), "OPENCLI_WINDOW"), std::vector<std::string>{"foreground"});
  EXPECT_EQ(logged(add_log(), "CORVELLE_SITE_SESSION"), std::vector<std::string>{"persistent"});
  EXPECT_EQ(logged(add_log(), "stdin"), std::vector<std::string>{"closed"});
  // Only one progress event appears, because install_cli_package sends just the cvcli step; the
  // other steps come from the full provisioning run.
  EXPECT_EQ(app.progress(), std::vector<std::string>{R"({"step":"cvcli","message":"正在安装平台组件","percent":255})"});
  // The patch ran after the install.
  auto page = read_text(runtime::managed_chrome_file(app.paths.prefix_dir));
  EXPECT_NE(page.find("https://vantaro.cn/automation"), std::string::npos);
  EXPECT_EQ(page.find("corvelle"), std::string::npos);
}

// Shell metacharacters in the package and version reach Bun verbatim in one argument; the missing
// "pwned" files show that nothing interpreted them as commands.
TEST_F(CliStep, ThePackageNameAndVersionAreOneArgumentWithNoShell) {
  bun(fake_bun_script());
  auto m = manifest_for("http://r");
  m.opencli_pkg = "a b;$(touch pwned)`touch pwned2`";
  m.opencli_version = "1 '2' \"3\"";
  ASSERT_TRUE(install(m));
  EXPECT_EQ(logged(add_log(), "arg"),
            (std::vector<std::string>{"add", "a b;$(touch pwned)`touch pwned2`@1 '2' \"3\""}));
  EXPECT_FALSE(fs::exists(app.paths.prefix_dir / "pwned"));
  EXPECT_FALSE(fs::exists(app.paths.prefix_dir / "pwned2"));
}

// Trimming removes only the trailing '/'; the quote goes unescaped into the environment variable,
// and only the TOML file escapes it.
TEST_F(CliStep, RegistryReachesBunUnchangedButTrimmed) {
  bun(fake_bun_script());
  ASSERT_TRUE(install(manifest_for("http://r/a\"b/")));
  EXPECT_EQ(logged(add_log(), "BUN_CONFIG_REGISTRY"), std::vector<std::string>{"http://r/a\"b"});
  EXPECT_EQ(read_text(app.paths.prefix_dir / "bunfig.toml"), "[install]\nregistry = \"http://r/a\\\"b\"\n");
}

// Standard output is dropped and standard error is kept whole, trailing newlines included; the
// invalid byte \377 becomes U+FFFD (EF BF BD). A silent nonzero exit and a kill by signal both
// fail with only the prefix text.
TEST_F(CliStep, FailedAddGivesItsStandardErrorUntrimmed) {
  const std::pair<std::string, std::string> cases[] = {
      {"printf 'noise on stdout\\n'; printf 'error: package \"x\" not found\\n  at registry\\n\\n' >&2; exit 1",
       "安装 cvcli 失败: error: package \"x\" not found\n  at registry\n\n"},
      {"printf 'bad \\377 byte\\n' >&2; exit 3", "安装 cvcli 失败: bad \xEF\xBF\xBD byte\n"},
      {"exit 1", "安装 cvcli 失败: "},
      {"kill -9 $$", "安装 cvcli 失败: "},
  };
  for (const auto& [body, message] : cases) {
    // Every case rewrites Bun in the same prefix, so the cases run one after another against the
    // same files.
    bun("#!/bin/sh\n" + body + "\n");
    auto st = install(manifest_for("http://r"));
    ASSERT_FALSE(st) << body;
    EXPECT_EQ(st.error(), message);
  }
  // What was written before Bun ran stays.
  EXPECT_TRUE(fs::exists(app.paths.prefix_dir / "bunfig.toml"));
  EXPECT_TRUE(fs::exists(app.paths.prefix_dir / "package.json"));
}

// A zero exit from Bun is not enough: the step then looks for the CLI entry file and fails if it
// is absent.
TEST_F(CliStep, SuccessWithoutTheEntryFile) {
  bun("#!/bin/sh\nexit 0\n");
  auto st = install(manifest_for("http://r"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "cvcli 安装后未找到入口文件");
}

// No program exists at bun_exe, so starting it fails with the OS error text, errno 2.
TEST_F(CliStep, BunThatCannotStart) {
  auto st = install(manifest_for("http://r"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "run bun add: No such file or directory (os error 2)");
}

// A directory at a file's path makes that write fail. add.log never appears, so Bun is not run
// once either prefix file fails.
TEST_F(CliStep, PrefixFilesThatCannotBeWritten) {
  bun(fake_bun_script());
  const std::pair<const char*, const char*> cases[] = {
      {"bunfig.toml", "write bunfig: Is a directory (os error 21)"},
      {"package.json", "write package.json: Is a directory (os error 21)"},
  };
  for (const auto& [file, message] : cases) {
    // create_directory suffices because SetUp already made the prefix; the empty directory is
    // removed at the end so the next case starts clean.
    fs::create_directory(app.paths.prefix_dir / file);
    auto st = install(manifest_for("http://r"));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), message);
    EXPECT_FALSE(fs::exists(add_log()));
    fs::remove(app.paths.prefix_dir / file);
  }
}

// sh_quote wraps the text in double quotes and backslash-escapes ", \, $ and `. An apostrophe and
// a newline pass literally, since they are not special inside double quotes; empty input gives "".
TEST(Launchers, ShellQuoting) {
  const std::pair<std::string, std::string> cases[] = {
      {"/a/b", "\"/a/b\""},          {"a b", "\"a b\""},       {"a\"b", "\"a\\\"b\""}, {"a\\b", "\"a\\\\b\""},
      {"$HOME", "\"\\$HOME\""},      {"`id`", "\"\\`id\\`\""}, {"it's", "\"it's\""},   {"a\nb", "\"a\nb\""},
      {"$(id)", "\"\\$(id)\""},      {"", "\"\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(platform::sh_quote(in), out) << in;
}

// exec replaces the shell with Bun, and "$@" hands on each argument as its own word, empty ones
// included.
TEST(Launchers, ExactText) {
  EXPECT_EQ(platform::launcher_text("/d/runtime/bin/bun", "/d/cli/vrz.js"),
            "#!/bin/sh\nexec \"/d/runtime/bin/bun\" \"/d/cli/vrz.js\" \"$@\"\n");
}

// The data folder path holds spaces, quotes, $, a backtick, a backslash and an apostrophe, so the
// launcher's quoting must hold up when a real sh runs it.
TEST(Launchers, RunBunWithTheScriptAndEveryArgumentFromAnyPath) {
  TempDir dir;
  ProvisionApp app(dir / "da ta \"q\" $HOME `id` \\ it's");
  // This Bun prints its arguments, one a line.
  write_text(app.paths.bun_exe, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n", true);
  ASSERT_TRUE(runtime::write_wrappers(app.paths));
  // Each launcher name paired with the script it must run: cvcli runs cli_entry, vrz runs
  // launcher_script.
  const std::pair<const char*, fs::path> launchers[] = {{"cvcli", app.paths.cli_entry}, {"vrz", app.paths.launcher_script}};
  for (const auto& [name, script] : launchers) {
    const fs::path file = app.paths.bin_dir / name;
    EXPECT_EQ(read_text(file), platform::launcher_text(app.paths.bun_exe, script));
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0755));
    platform::Command cmd;
    cmd.program = file.string();
    cmd.args = {"x y", "$HOME", ""};
    cmd.out = platform::Stdio::piped;
    auto out = platform::run(cmd);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->code, 0);
    // Bun's first argument is the script path, then the three arguments unchanged: $HOME is not
    // expanded and the empty one survives.
    EXPECT_EQ(out->out, "[" + script.string() + "]\n[x y]\n[$HOME]\n[]\n");
  }
}

// An existing launcher is overwritten rather than kept, and its permissions are set to 0755 even
// though the hand-written file was not made executable.
TEST(Launchers, EditedLaunchersAreRewritten) {
  TempDir dir;
  ProvisionApp app(dir.path());
  write_text(app.paths.bin_dir / "cvcli", "edited by hand");
  ASSERT_TRUE(runtime::write_wrappers(app.paths));
  EXPECT_EQ(read_text(app.paths.bin_dir / "cvcli"), platform::launcher_text(app.paths.bun_exe, app.paths.cli_entry));
  EXPECT_EQ(fs::status(app.paths.bin_dir / "cvcli").permissions(), fs::perms(0755));
}

// The launchers are written cvcli first, then vrz, and the write stops at the first failure.
// Blocking cvcli leaves vrz unwritten, and blocking vrz still leaves cvcli written.
TEST(Launchers, FirstFailureEndsTheWrite) {
  // The blocked launcher, and whether the other one is written.
  const std::tuple<const char*, const char*, bool> cases[] = {{"cvcli", "vrz", false}, {"vrz", "cvcli", true}};
  for (const auto& [blocked, other, other_written] : cases) {
    TempDir dir;
    ProvisionApp app(dir.path());
    fs::create_directories(app.paths.bin_dir / blocked);
    auto st = runtime::write_wrappers(app.paths);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "write wrapper: Is a directory (os error 21)");
    EXPECT_EQ(fs::exists(app.paths.bin_dir / other), other_written) << blocked;
  }
}

// The three texts the patch replaces are the page URL, the quoted bare host and the quoted www
// host, as the missing-pair messages below name them.
const std::string kPage = "const P = \"https://opencli.corvelle.dev/automation\";\n";
const std::string kHosts = "const H = [\"opencli.corvelle.dev\", \"www.opencli.corvelle.dev\"];\n";
const std::string kPatchedPage = "const P = \"https://vantaro.cn/automation\";\n";
const std::string kPatchedHosts = "const H = [\"vantaro.cn\", \"www.vantaro.cn\"];\n";
// Each of these lists lacks one host. The www-only list has no match for the bare host, because
// the search text begins with the quote character.
const std::string kHostsNoWww = "const H = [\"opencli.corvelle.dev\"];\n";
const std::string kHostsOnlyWww = "const H = [\"www.opencli.corvelle.dev\"];\n";

// Every occurrence of each pair is replaced, left to right. A file whose page URL is already
// replaced is left alone and nothing is printed. Any other missing pair leaves the whole file
// unchanged and prints one line naming that text. A file that is not UTF-8 is also left unchanged,
// with a read-error line.
TEST(ManagedChromePatch, Table) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
    std::string stderr_text;
  };
  const Case cases[] = {
      {"all three pairs", kPage + kHosts, kPatchedPage + kPatchedHosts, ""},
      {"every occurrence, left to right",
       kPage + kPage + kHosts + "x(\"opencli.corvelle.dev\"\"opencli.corvelle.dev\")\n",
       kPatchedPage + kPatchedPage + kPatchedHosts + "x(\"vantaro.cn\"\"vantaro.cn\")\n", ""},
      {"already patched", kPatchedPage + kHosts, kPatchedPage + kHosts, ""},
      {"pair 1 missing", kHosts, kHosts, "cvcli 的说明页补丁对不上（找不到 https://opencli.corvelle.dev/automation），说明页仍是上游的\n"},
      {"pair 2 missing", kPage + kHostsOnlyWww, kPage + kHostsOnlyWww,
       "cvcli 的说明页补丁对不上（找不到 \"opencli.corvelle.dev\"），说明页仍是上游的\n"},
      {"pair 3 missing", kPage + kHostsNoWww, kPage + kHostsNoWww,
       "cvcli 的说明页补丁对不上（找不到 \"www.opencli.corvelle.dev\"），说明页仍是上游的\n"},
      {"not UTF-8", kPage + kHosts + "\xff", kPage + kHosts + "\xff",
       "读 cvcli 的 managed-chrome.js 失败，说明页仍是上游的：stream did not contain valid UTF-8\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path file = runtime::managed_chrome_file(dir.path());
    write_text(file, c.before);
    ::testing::internal::CaptureStderr();
    // Capturing starts just before this call and is read just after it, so only this call's output
    // is compared.
    runtime::patch_managed_chrome(dir.path());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderr_text) << c.name;
    EXPECT_EQ(read_text(file), c.after) << c.name;
  }
}

// Patching a second time prints nothing and leaves the bytes identical.
TEST(ManagedChromePatch, PatchedOnceStaysSilent) {
  TempDir dir;
  const fs::path file = runtime::managed_chrome_file(dir.path());
  write_text(file, upstream_managed_chrome());
  runtime::patch_managed_chrome(dir.path());
  const std::string once = read_text(file);
  ::testing::internal::CaptureStderr();
  runtime::patch_managed_chrome(dir.path());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(read_text(file), once);
}

// When the file is absent, the patch prints nothing and creates nothing under the prefix.
TEST(ManagedChromePatch, NotInstalledIsSilent) {
  TempDir dir;
  ::testing::internal::CaptureStderr();
  runtime::patch_managed_chrome(dir.path());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(dir / "node_modules"));
}

// A directory at the file's path makes the read fail with errno 21, and the failure is reported on
// standard error.
TEST(ManagedChromePatch, UnreadableFile) {
  TempDir dir;
  fs::create_directories(runtime::managed_chrome_file(dir.path()));
  ::testing::internal::CaptureStderr();
  runtime::patch_managed_chrome(dir.path());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "读 cvcli 的 managed-chrome.js 失败，说明页仍是上游的：Is a directory (os error 21)\n");
}

TEST(ManagedChromePatch, FileThatCannotBeWrittenBack) {
  TempDir dir;
  const fs::path file = runtime::managed_chrome_file(dir.path());
  // Larger than the limit, which the captured standard error (a file too) stays under.
  write_text(file, kPage + kHosts + std::string(4096, ' '));
  ::testing::internal::CaptureStderr();
  {
    // The limit lasts only for this block, so reading the captured output afterwards is not
    // limited. Reading succeeds, but writing back about 4 KiB passes the 1024-byte limit and fails
    // with errno 27.
    FileSizeLimit limit(1024);
    runtime::patch_managed_chrome(dir.path());
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "写回 cvcli 的 managed-chrome.js 失败：File too large (os error 27)\n");
}

TEST(ManagedChromePatch, TheStandInCliFileIsPatchedWhole) {
  TempDir dir;
  const fs::path file = runtime::managed_chrome_file(dir.path());
  const std::string original =
      read_text(fs::path(VANTARO_SOURCE_DIR) / "tests/fixtures/automation-cli/dist/src/browser/managed-chrome.js");
  // The ASSERT stops the test if the fixture file lacks the text being patched, which would
  // otherwise make the checks below meaningless.
  ASSERT_NE(original.find(runtime::cli_texts::upstream_page), std::string::npos);
  write_text(file, original);
  ::testing::internal::CaptureStderr();
  runtime::patch_managed_chrome(dir.path());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  const std::string patched = read_text(file);
  EXPECT_NE(patched.find("\"https://vantaro.cn/automation\""), std::string::npos);
  EXPECT_NE(patched.find("[\"vantaro.cn\", \"www.vantaro.cn\"]"), std::string::npos);
  // After a silent patch, the domain must appear nowhere in the whole file, not just in the
  // checked lines.
  EXPECT_EQ(patched.find(runtime::cli_texts::upstream_domain), std::string::npos);
}

}  // namespace
