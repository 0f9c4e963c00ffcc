// The provisioning run: the lock, the order of the steps, their decisions, the events and
// installed.json, against a loopback registry serving a stand-in Bun.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/executables.h"
#include "child_helpers.h"
#include "runtime/bun_download.h"
#include "runtime/cli_package.h"
#include "runtime/provision.h"
#include "runtime/status.h"
#include "runtime_provision_test_util.h"
#include "temp_dir.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;
using Steps = std::vector<std::string>;

// kFullRun lists the steps of a run that installs everything; kNothingToDo lists those of a run
// where everything is current.
const Steps kFullRun{"start:0", "download:核心组件:100", "extract:255", "cvcli:255", "done:100"};
const Steps kNothingToDo{"start:0", "done:100"};

class ProvisionRun : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = LoopbackHttp::create();
    ASSERT_TRUE(s) << s.error();
    server.emplace(std::move(*s));
    serve(fake_bun_script());
  }

  void serve(const std::string& bun_script) {
    // Every build listed for this machine is served a package made from the script. Calling serve
    // again replaces the packages, as the failed-CLI test relies on.
    for (const auto& build : runtime::bun_builds()) serve_build(*server, build.platform, "1.3.14", bun_package(bun_script));
  }

  runtime::RuntimeManifest manifest() const { return manifest_for(server->origin()); }

  // A registry nothing listens on: a run that needs the network fails.
  runtime::RuntimeManifest offline_manifest() {
    // The port is kept in the fixture, so it lives as long as the test.
    refusing.emplace(std::move(*RefusingPort::create()));
    return manifest_for("http://127.0.0.1:" + std::to_string(refusing->port()));
  }

  support::Status run(const runtime::RuntimeManifest& m) { return runtime::provision(app.app, m); }

  // The steps of the events sent since the last call.
  Steps new_steps() {
    auto all = app.steps();
    // seen_ marks how many events earlier calls returned, so each call yields only the new ones.
    Steps out(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return out;
  }

  std::string installed() const { return read_text(app.paths.installed_file); }
  std::string installed_for(const runtime::RuntimeManifest& m) const {
    // Builds the expected installed.json text from the manifest's two versions, for a
    // byte-for-byte comparison.
    return runtime::installed_text({m.bun_version, m.opencli_version});
  }

  NoProxyEnv no_proxy;
  TempDir dir;
  ProvisionApp app{dir.path()};
  std::optional<LoopbackHttp> server;
  std::optional<RefusingPort> refusing;
  std::size_t seen_ = 0;
};

TEST_F(ProvisionRun, FreshDataFolderGetsEverything) {
  auto st = run(manifest());
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(new_steps(), kFullRun);
  EXPECT_EQ(app.progress(), (std::vector<std::string>{
                                R"({"step":"start","message":"正在准备运行环境","percent":0})",
                                R"({"step":"download","message":"核心组件","percent":100})",
                                R"({"step":"extract","message":"正在展开核心组件","percent":255})",
                                R"({"step":"cvcli","message":"正在安装平台组件","percent":255})",
                                R"({"step":"done","message":"运行环境就绪","percent":100})",
                            }));
  for (const auto& [name, payload] : app.app.events()) EXPECT_EQ(name, "runtime-progress");
  EXPECT_EQ(installed(), installed_for(manifest()));
  EXPECT_EQ(read_text(app.paths.bin_dir / "cvcli"), platform::launcher_text(app.paths.bun_exe, app.paths.cli_entry));
  EXPECT_EQ(read_text(app.paths.bin_dir / "vrz"), platform::launcher_text(app.paths.bun_exe, app.paths.launcher_script));
  EXPECT_NE(read_text(runtime::managed_chrome_file(app.paths.prefix_dir)).find("https://vantaro.cn/automation"),
            std::string::npos);
  auto status = runtime::runtime_status(app.app, manifest());
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->ready);
  EXPECT_EQ(tarball_requests(*server), 1u);
}

// The record holds the same versions in another form, the registry refuses connections and the
// package name differs. Still, nothing is downloaded: the launchers are rewritten, vrz is restored
// and the record is rewritten as installed_text.
TEST_F(ProvisionRun, EverythingCurrentTouchesNoNetworkAndRewritesLaunchersAndRecord) {
  ASSERT_TRUE(run(manifest()));
  new_steps();
  fs::remove(app.paths.bin_dir / "vrz");
  write_text(app.paths.bin_dir / "cvcli", "edited");
  write_text(app.paths.installed_file, R"({"bunVersion":"1.3.14","opencliVersion":"npm:corvelle-opencli@1.0.28"})");
  // Registry and package take part in no decision.
  auto m = offline_manifest();
  m.opencli_pkg = "another-package";
  auto st = run(m);
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(new_steps(), kNothingToDo);
  EXPECT_EQ(read_text(app.paths.bin_dir / "cvcli"), platform::launcher_text(app.paths.bun_exe, app.paths.cli_entry));
  EXPECT_TRUE(fs::exists(app.paths.bin_dir / "vrz"));
  EXPECT_EQ(installed(), installed_for(m));
}

// Without the record, both steps run again even though their files are present, which causes a
// second tarball request.
TEST_F(ProvisionRun, MissingRecordReinstallsBothSteps) {
  ASSERT_TRUE(run(manifest()));
  new_steps();
  fs::remove(app.paths.installed_file);
  ASSERT_TRUE(run(manifest()));
  EXPECT_EQ(new_steps(), kFullRun);
  EXPECT_EQ(tarball_requests(*server), 2u);
}

// With empty manifest versions and no record, an existing Bun and entry file count as current, and
// nothing is installed.
TEST_F(ProvisionRun, MissingRecordWithEmptyVersionsKeepsBoth) {
  auto m = manifest();
  m.bun_version = "";
  m.opencli_version = "";
  write_text(app.paths.bun_exe, fake_bun_script(), true);
  write_text(app.paths.cli_entry, "");
  ASSERT_TRUE(run(m));
  EXPECT_EQ(new_steps(), kNothingToDo);
}

// A Bun that fails its run check is replaced; only the Bun step runs, not the CLI step.
TEST_F(ProvisionRun, BunThatNoLongerRunsIsDownloadedAgain) {
  ASSERT_TRUE(run(manifest()));
  new_steps();
  write_text(app.paths.bun_exe, "#!/bin/sh\nexit 1\n", true);
  ASSERT_TRUE(run(manifest()));
  EXPECT_EQ(new_steps(), (Steps{"start:0", "download:核心组件:100", "extract:255", "done:100"}));
  EXPECT_EQ(read_text(app.paths.bun_exe), fake_bun_script());
}

TEST_F(ProvisionRun, AHungBunIsGivenUpAndTheLockReleased) {
  ASSERT_TRUE(run(manifest()));
  new_steps();
  write_text(app.paths.bun_exe, "#!/bin/sh\nexec sleep 100000\n", true);
  // The version check is cut off after 2 s. Of the two simultaneous runs, whichever gets the lock
  // first replaces the hung Bun, and the other then finds a working one. This gives 2 tarball
  // requests including the first run's.
  runtime::DownloadLimits limits;
  // Long enough for a working check on a loaded machine; a hung one costs this much each time.
  limits.version_check = std::chrono::seconds(2);
  // Two calls at once: the second waits behind the first, which must end.
  support::Status first;
  std::thread other([&] { first = runtime::provision(app.app, manifest(), limits); });
  auto second = runtime::provision(app.app, manifest(), limits);
  other.join();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(read_text(app.paths.bun_exe), fake_bun_script());
  EXPECT_EQ(tarball_requests(*server), 2u) << "one new download, by whichever call came first";
}

// A registry that trickles the tarball passes the wait limit for ever: the rate floor ends the
// run with the usual read failure, and a run waiting behind its lock then goes ahead.
TEST_F(ProvisionRun, ATrickleEndsAtTheRateFloorAndFreesTheLock) {
  auto slow_server = LoopbackHttp::create();
  ASSERT_TRUE(slow_server) << slow_server.error();
  const auto& build = runtime::bun_builds().front();
  serve_build(*slow_server, build.platform, "1.3.14", bun_package(fake_bun_script()));
  Reply trickle = Reply::text(bun_package(fake_bun_script()));
  // Two-byte pieces every 100 ms come to about 20 B/s, far below the 1024 B/s floor, so the 600 ms
  // window ends the download.
  trickle.piece_size = 2;
  trickle.delay = std::chrono::milliseconds(100);
  slow_server->route(tarball_path(build.platform, "1.3.14"), trickle);
  runtime::DownloadLimits limits;
  limits.transfer = {.floor_bytes_per_second = 1024, .window = std::chrono::milliseconds(600)};
  support::Status first;
  std::thread trickled([&] { first = runtime::provision(app.app, manifest_for(slow_server->origin()), limits); });
  // The second request is the tarball, so the trickled run is downloading under the lock when the
  // second run starts.
  ASSERT_TRUE(wait_until([&] { return slow_server->requests().size() == 2; })) << "the document, then the tarball";
  auto second = runtime::provision(app.app, manifest(), limits);
  trickled.join();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "read " + build.label + ": the download stayed below 1 KiB/s over 600 ms");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(read_text(app.paths.bun_exe), fake_bun_script());
}

TEST_F(ProvisionRun, MissingBunIsDownloadedAgain) {
  ASSERT_TRUE(run(manifest()));
  new_steps();
  fs::remove(app.paths.bun_exe);
  ASSERT_TRUE(run(manifest()));
  EXPECT_EQ(new_steps(), (Steps{"start:0", "download:核心组件:100", "extract:255", "done:100"}));
}

// A changed CLI version reruns only cvcli, and a changed Bun version reruns only the Bun step; the
// record follows each change. The 1.3.15 build must be served first.
TEST_F(ProvisionRun, NewVersionsReinstallTheirStepOnly) {
  ASSERT_TRUE(run(manifest()));
  new_steps();
  auto cli = manifest();
  cli.opencli_version = "npm:corvelle-opencli@1.0.29";
  ASSERT_TRUE(run(cli));
  EXPECT_EQ(new_steps(), (Steps{"start:0", "cvcli:255", "done:100"}));
  EXPECT_EQ(installed(), installed_for(cli));

  auto bun = cli;
  bun.bun_version = "1.3.15";
  serve_build(*server, runtime::bun_builds().front().platform, "1.3.15", bun_package(fake_bun_script()));
  ASSERT_TRUE(run(bun));
  EXPECT_EQ(new_steps(), (Steps{"start:0", "download:核心组件:100", "extract:255", "done:100"}));
  EXPECT_EQ(installed(), installed_for(bun));
}

// A missing entry file reruns only the CLI step.
TEST_F(ProvisionRun, MissingEntryReinstallsTheCli) {
  ASSERT_TRUE(run(manifest()));
  new_steps();
  fs::remove(app.paths.cli_entry);
  ASSERT_TRUE(run(manifest()));
  EXPECT_EQ(new_steps(), (Steps{"start:0", "cvcli:255", "done:100"}));
}

// The record is written only after both steps succeed, so the old record stays, no launchers are
// written, and the next run reinstalls Bun too because 1.3.13 is still recorded.
TEST_F(ProvisionRun, FailedCliStepKeepsTheOldRecordSoBunComesAgain) {
  const auto old = runtime::installed_text({"1.3.13", "npm:corvelle-opencli@1.0.27"});
  write_text(app.paths.installed_file, old);
  // The script succeeds on --version, so the Bun check accepts it, but bun add prints to stderr
  // and exits 1.
  serve("#!/bin/sh\n[ \"$1\" = --version ] && exit 0\necho 'registry unreachable' >&2\nexit 1\n");
  auto st = run(manifest());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "安装 cvcli 失败: registry unreachable\n");
  EXPECT_EQ(new_steps(), (Steps{"start:0", "download:核心组件:100", "extract:255", "cvcli:255"}));
  EXPECT_EQ(installed(), old);
  EXPECT_FALSE(fs::exists(app.paths.bin_dir / "cvcli"));

  serve(fake_bun_script());
  ASSERT_TRUE(run(manifest()));
  EXPECT_EQ(new_steps(), kFullRun);
  EXPECT_EQ(tarball_requests(*server), 2u);
}

// A 404 on the tarball ends the run after start, before the CLI step writes any prefix file, and
// no record or launcher is written.
TEST_F(ProvisionRun, BunStepFailureEndsTheRun) {
  server->route(tarball_path(runtime::bun_builds().front().platform, "1.3.14"), Reply::text("", 404));
  auto st = run(manifest());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "download 核心组件: HTTP 404 Not Found");
  EXPECT_EQ(new_steps(), Steps{"start:0"});
  EXPECT_FALSE(fs::exists(app.paths.installed_file));
  EXPECT_FALSE(fs::exists(app.paths.bin_dir / "cvcli"));
  EXPECT_FALSE(fs::exists(app.paths.prefix_dir / "bunfig.toml"));
}

TEST_F(ProvisionRun, BaselineBuildWhenTheFirstCannotRun) {
  const auto& builds = runtime::bun_builds();
  // Runs only on machines with a baseline build. The first build is served a different script; its
  // check fails, so the baseline is downloaded and extracted next.
  if (builds.size() < 2) GTEST_SKIP() << "this machine has one build";
  serve_build(*server, builds[0].platform, "1.3.14", bun_package(fake_bun_script(1)));
  ASSERT_TRUE(run(manifest()));
  EXPECT_EQ(new_steps(), (Steps{"start:0", "download:核心组件:100", "extract:255", "download:核心组件（兼容模式）:100",
                                "extract:255", "cvcli:255", "done:100"}));
  EXPECT_EQ(read_text(app.paths.bun_exe), fake_bun_script());
}

// Launchers are written before the record, so a blocked launcher leaves no record. The blocking
// directory holds a child, which is why remove_all is needed. In both cases no done event is sent.
TEST_F(ProvisionRun, LauncherOrRecordThatCannotBeWritten) {
  const std::pair<fs::path, std::string> cases[] = {
      {app.paths.bin_dir / "cvcli", "write wrapper: Is a directory (os error 21)"},
      {app.paths.installed_file, "write installed.json: Is a directory (os error 21)"},
  };
  for (const auto& [blocked, message] : cases) {
    fs::create_directories(blocked / "x");
    auto st = run(manifest());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), message);
    auto steps = new_steps();
    EXPECT_NE(steps.back(), "done:100");
    EXPECT_FALSE(fs::is_regular_file(app.paths.installed_file));
    fs::remove_all(blocked);
  }
}

// Folders are made before any event is sent. Each case uses a fresh data folder so the plain file
// is the only obstacle.
TEST_F(ProvisionRun, FoldersThatCannotBeMade) {
  struct Case {
    fs::path file;  // a plain file where a folder must go
    std::string message;
  };
  const Case cases[] = {
      {app.paths.bin_dir.parent_path(), "mkdir bin: Not a directory (os error 20)"},
      {app.paths.prefix_dir, "mkdir prefix: Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    TempDir d;
    ProvisionApp fresh(d.path());
    // fs::relative maps the fixture's path into the fresh folder.
    const auto file = d.path() / fs::relative(c.file, dir.path());
    write_text(file, "in the way");
    auto st = runtime::provision(fresh.app, manifest());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), c.message);
    EXPECT_TRUE(fresh.steps().empty());
  }
}

// An empty data path fails before any event.
TEST_F(ProvisionRun, NoDataFolder) {
  ProvisionApp none{fs::path()};
  auto st = runtime::provision(none.app, manifest());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "no app data dir: no home folder");
  EXPECT_TRUE(none.steps().empty());
}

// The lock is checked first: when it is poisoned, no event, folder or request happens.
TEST_F(ProvisionRun, PoisonedLockRunsNothing) {
  app.app.states().get<runtime::ProvisionLock>()->poison();
  auto st = run(manifest());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "provision lock poisoned");
  EXPECT_TRUE(app.steps().empty());
  EXPECT_FALSE(fs::exists(app.paths.bin_dir));
  EXPECT_TRUE(server->requests().empty());
}

// A failed run releases the lock without poisoning it, so a later run can still take it.
TEST_F(ProvisionRun, AFailedRunLeavesTheLockUsable) {
  server->route(tarball_path(runtime::bun_builds().front().platform, "1.3.14"), Reply::text("", 500));
  ASSERT_FALSE(run(manifest()));
  serve(fake_bun_script());
  EXPECT_TRUE(run(manifest()));
  EXPECT_FALSE(app.app.states().get<runtime::ProvisionLock>()->poisoned());
}

TEST(ProvisionLockStateDeathTest, MustBeManaged) {
  // The threadsafe style re-runs the test binary for the dying child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  FakeApp app(dir.path());
  // provision aborts when the app has no ProvisionLock state registered.
  EXPECT_DEATH((void)runtime::provision(app, manifest_for("http://r")), "runtime::ProvisionLock is not registered");
}

// The runs never interleave: one does the full run and the other, waiting on the lock, finds
// everything current. The events come in that order, with one tarball request.
TEST_F(ProvisionRun, SimultaneousRunsAreSerialised) {
  support::Status first, second;
  std::thread a([&] { first = run(manifest()); });
  std::thread b([&] { second = run(manifest()); });
  a.join();
  b.join();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  Steps both = kFullRun;
  both.insert(both.end(), kNothingToDo.begin(), kNothingToDo.end());
  EXPECT_EQ(new_steps(), both);
  EXPECT_EQ(tarball_requests(*server), 1u);
}

}  // namespace
