// The real Bun build from the fixture cache, served by the fixture npm registry, and the
// stand-in CLI installed with it by `bun add` and run through the launcher.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/process.h"
#include "runtime/bun_download.h"
#include "runtime/cli_env.h"
#include "runtime/cli_package.h"
#include "runtime/provision.h"
#include "runtime/status.h"
#include "runtime_provision_test_util.h"
#include "support/http.h"
#include "temp_dir.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// VANTARO_BUN_CACHE wins when it is set and not empty; otherwise the cache folder under the build
// directory is used.
fs::path bun_cache() {
  const char* dir = std::getenv("VANTARO_BUN_CACHE");
  return dir && *dir ? fs::path(dir) : fs::path(VANTARO_BINARY_DIR) / "bun-cache";
}

// The first build's tarball is the target for fault injection and appears in the expected request
// log.
const std::string kFirstTarball = "/@oven/bun-linux-x64/-/bun-linux-x64-1.3.14.tgz";

// tests/fixtures/registry/server.py on a free loopback port, for the whole suite.
class FixtureRegistry {
 public:
  // start writes an empty fault list and launches the server on port 0. It polls for the ready
  // file, giving up early if the process has ended, and builds the URL from the port text up to
  // the first newline.
  static support::Result<std::unique_ptr<FixtureRegistry>> start(const fs::path& cache) {
    auto r = std::unique_ptr<FixtureRegistry>(new FixtureRegistry);
    // The fault file is written before the server is launched, so it exists by the time the server
    // is handed its path.
    write_text(r->faults_, "[]");
    platform::Command cmd;
    cmd.program = VANTARO_PYTHON;
    cmd.args = {std::string(VANTARO_SOURCE_DIR) + "/tests/fixtures/registry/server.py", "--port", "0",
                "--ready-file", (r->dir_ / "port").string(), "--data", cache.string(), "--faults", r->faults_.string()};
    cmd.in = platform::Stdio::null;
    cmd.out = platform::Stdio::null;
    auto child = platform::spawn(cmd);
    if (!child) return support::fail("start the fixture registry: " + child.error());
    r->child_.emplace(std::move(*child));
    // Packing the stand-in CLI and reading the cached builds takes a few seconds.
    for (int i = 0; i < 6000 && !fs::exists(r->dir_ / "port"); ++i) {
      // Signal 0 sends nothing; kill only reports whether the process still exists.
      if (::kill(static_cast<pid_t>(r->child_->pid()), 0) != 0) return support::fail("the fixture registry ended");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string port = read_text(r->dir_ / "port");
    // An empty port text is reported as a failed start.
    if (port.empty()) return support::fail("the fixture registry did not start");
    r->url_ = "http://127.0.0.1:" + port.substr(0, port.find('\n'));
    return r;
  }

  ~FixtureRegistry() {
    // When spawning failed there is no child to stop.
    if (!child_) return;
    // SIGTERM lets the server remove its packed CLI; it stops within its poll interval.
    ::kill(static_cast<pid_t>(child_->pid()), SIGTERM);
    (void)child_->wait();
  }

  const std::string& url() const { return url_; }
  void faults(const std::string& json_text) { write_text(faults_, json_text); }

  // Request targets received so far.
  std::vector<std::string> log() const {
    auto client = support::HttpClient::create({.user_agent = "vantaro-test"});
    if (!client) return {};
    auto body = client->get_all(url_ + "/-/log", 1 << 20);
    if (!body) return {"log: " + body.error()};
    return support::json::parse(*body).get<std::vector<std::string>>();
  }

 private:
  // The constructor is private, so instances are made only by start, on the heap.
  FixtureRegistry() = default;
  TempDir dir_;
  // faults_ is built from dir_, which works because dir_ is declared first.
  fs::path faults_ = dir_ / "faults.json";
  std::optional<platform::Child> child_;
  std::string url_;
};

// Counts tarball requests from index from onwards; a zero shows a later run downloaded nothing.
std::size_t count_tgz(const std::vector<std::string>& log, std::size_t from) {
  std::size_t n = 0;
  for (std::size_t i = from; i < log.size(); ++i)
    if (log[i].ends_with(".tgz")) ++n;
  return n;
}

class RealBun : public ::testing::Test {
 protected:
  // Both cached builds are required. When one is missing, or the server does not start, registry
  // stays null and each test's SetUp fails with setup_error. The server is started once for the
  // whole suite.
  static void SetUpTestSuite() {
    for (const char* platform : {"linux-x64", "linux-x64-baseline"}) {
      if (!fs::exists(bun_cache() / ("oven-bun-" + std::string(platform) + "-1.3.14.tgz"))) {
        setup_error = "no real Bun build in " + bun_cache().string() + ": run tests/fixtures/registry/fetch_bun.sh";
        return;
      }
    }
    auto r = FixtureRegistry::start(bun_cache());
    if (!r) {
      setup_error = r.error();
      return;
    }
    registry = std::move(*r);
  }
  // Resetting the pointer runs the destructor, which stops the server.
  static void TearDownTestSuite() { registry.reset(); }

  void SetUp() override {
    ASSERT_TRUE(registry) << setup_error;
    // Bun reads the user's own configuration from HOME; keep the machine's out.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
      const char* v = std::getenv(name);
      saved_env.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      ::setenv(name, home.path().c_str(), 1);
    }
  }
  void TearDown() override {
    // The fault list goes back to empty so one test's faults never reach the next.
    registry->faults("[]");
    for (const auto& [name, value] : saved_env) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

  // configure_cli_env gives the program the same environment the CLI gets. A spawn failure is
  // recorded and yields an empty Output.
  static platform::Output run_cli(const runtime::RuntimePaths& paths, const fs::path& program,
                                  std::vector<std::string> args) {
    platform::Command cmd;
    cmd.program = program.string();
    cmd.args = std::move(args);
    cmd.in = platform::Stdio::null;
    cmd.out = platform::Stdio::piped;
    cmd.err = platform::Stdio::piped;
    runtime::configure_cli_env(cmd, paths);
    auto out = platform::run(cmd);
    EXPECT_TRUE(out) << out.error();
    return out ? *out : platform::Output{};
  }

  static inline std::unique_ptr<FixtureRegistry> registry;
  static inline std::string setup_error;
  NoProxyEnv no_proxy;
  TempDir home;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env;
};

TEST_F(RealBun, ProvisionsFromEmptyThenRunsTheCliAndASecondRunDownloadsNothing) {
  TempDir dir;
  ProvisionApp app(dir.path());
  const auto m = manifest_for(registry->url() + "/");
  const std::size_t before = registry->log().size();
  auto st = runtime::provision(app.app, m);
  ASSERT_TRUE(st) << st.error();

  auto steps = app.steps();
  // The steps are start, one or more download events, then extract, cvcli and done, so the
  // download events sit between the first step and the last three.
  ASSERT_GE(steps.size(), 5u);
  EXPECT_EQ(steps.front(), "start:0");
  EXPECT_EQ(std::vector<std::string>(steps.end() - 3, steps.end()),
            (std::vector<std::string>{"extract:255", "cvcli:255", "done:100"}));
  std::vector<std::string> downloads(steps.begin() + 1, steps.end() - 3);
  EXPECT_EQ(downloads.back(), "download:核心组件:100");
  for (const auto& d : downloads) EXPECT_TRUE(d.starts_with("download:核心组件:")) << d;

  auto log = registry->log();
  const std::vector<std::string> requested(log.begin() + static_cast<std::ptrdiff_t>(before), log.end());
  // The requests since `before` are Bun's metadata document, with the scope slash percent-encoded
  // as %2f, then its tarball, then the CLI's document and tarball.
  EXPECT_EQ(requested, (std::vector<std::string>{"/@oven%2fbun-linux-x64", kFirstTarball, "/corvelle-opencli",
                                                 "/corvelle-opencli/-/corvelle-opencli-1.0.28.tgz"}));

  auto status = runtime::runtime_status(app.app, m);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(runtime::serialize_runtime_status(*status),
            R"({"bunInstalled":true,"bunVersion":"1.3.14","opencliInstalled":true,"opencliVersion":"npm:corvelle-opencli@1.0.28","stale":false,"ready":true})");

  auto version = run_cli(app.paths, app.paths.bun_exe, {"--version"});
  EXPECT_EQ(version.out, "1.3.14\n");
  // The launcher runs the real Bun with the installed stand-in.
  auto out = run_cli(app.paths, app.paths.bin_dir / "cvcli", {"auth", "status", "-f", "json"});
  EXPECT_EQ(out.code, 0) << out.err;
  auto answer = support::parse_strict(out.out);
  ASSERT_TRUE(answer) << out.out;
  EXPECT_TRUE(answer->is_array());
  EXPECT_FALSE(answer->empty());
  auto page = read_text(runtime::managed_chrome_file(app.paths.prefix_dir));
  EXPECT_NE(page.find("https://vantaro.cn/automation"), std::string::npos);
  EXPECT_EQ(page.find("opencli.corvelle.dev"), std::string::npos);

  // A second run sends no tarball request and emits only start and done.
  const std::size_t after_first = registry->log().size();
  const std::size_t events = app.steps().size();
  ASSERT_TRUE(runtime::provision(app.app, m));
  EXPECT_EQ(count_tgz(registry->log(), after_first), 0u);
  const auto all = app.steps();
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(events), all.end()),
            (std::vector<std::string>{"start:0", "done:100"}));
}

TEST_F(RealBun, BuildThatCannotRunGivesWayToTheBaseline) {
  // The broken_bun fault spoils the first build's tarball, so install_bun must fall back to the
  // baseline build: each build is downloaded once, both are extracted, and extraction is the last
  // step.
  registry->faults(R"([{"path": ")" + kFirstTarball + R"(", "kind": "broken_bun"}])");
  TempDir dir;
  ProvisionApp app(dir.path());
  fs::create_directories(app.paths.bin_dir);
  const std::vector<runtime::BunBuild> builds{{"linux-x64", "核心组件"}, {"linux-x64-baseline", "核心组件（兼容模式）"}};
  auto st = runtime::install_bun(app.app, app.paths, manifest_for(registry->url()), builds);
  ASSERT_TRUE(st) << st.error();
  auto version = run_cli(app.paths, app.paths.bun_exe, {"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "1.3.14\n");
  auto steps = app.steps();
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "extract:255"), 2);
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "download:核心组件:100"), 1);
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "download:核心组件（兼容模式）:100"), 1);
  EXPECT_EQ(steps.back(), "extract:255");
}

}  // namespace
