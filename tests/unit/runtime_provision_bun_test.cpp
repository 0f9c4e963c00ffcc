// The Bun step against a loopback registry: addresses, integrity, progress, unpacking, the
// staging file and the fallback build, with every message a fault can reach.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "runtime/bun_download.h"
#include "runtime_provision_test_util.h"
#include "support/fs.h"
#include "temp_dir.h"

namespace {

using namespace testing_support;
using runtime::BunBuild;
namespace fs = std::filesystem;

// kBoth lists the builds in the order install_bun tries them: the first build, then the baseline.
const BunBuild kFirst{"linux-x64", "核心组件"};
const BunBuild kBaseline{"linux-x64-baseline", "核心组件（兼容模式）"};
const std::vector<BunBuild> kBoth{kFirst, kBaseline};
// The tests use kWorking as a Bun that passes the version check and kBroken as one that does not.
const std::string kWorking = fake_bun_script(0);
const std::string kBroken = fake_bun_script(1);
// A Bun whose "--version" never answers; it and its helper note their pids beside bin/.
const std::string kHanging =
    "#!/bin/sh\n"
    "sleep 100000 &\n"
    "echo $$ $! >> \"$(dirname \"$0\")/../hung-pids\"\n"
    "wait\n";

// True while the process exists and has not ended (a zombie has ended).
bool running(int pid) {
  // A process with no readable /proc entry counts as gone.
  auto stat = support::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  // The command name sits in parentheses and may itself contain ')', so the last ')' is used. The
  // state letter follows one space later: for "12 (sh) S 1", close is 6 and the letter at 8 is
  // 'S'.
  auto close = stat->rfind(')');
  return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] != 'Z';
}

// A killed process whose parent is not us ends a moment after the signal: give it a few seconds.
bool still_running_after_kill(int pid) {
  // It polls up to 500 times, 10 ms apart, so the wait is about five seconds at most, and it stops
  // early once the process is gone.
  for (int i = 0; i < 500 && running(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return running(pid);
}

// Bytes that do not compress, so that a tarball has the size asked for.
std::string noise(std::size_t size) {
  // A fixed seed gives the same bytes on every run; each 32-bit draw is cut down to one char.
  std::mt19937 rng(7);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

// Each test gets a fresh loopback registry, temporary directory and ProvisionApp, so no routes,
// files or events are carried over from another test.
class BunStep : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server is created by a factory that can fail, so it is held in an optional. The ASSERT
    // stops the test before any use of an empty server.
    auto s = LoopbackHttp::create();
    ASSERT_TRUE(s) << s.error();
    server.emplace(std::move(*s));
    fs::create_directories(app.paths.bin_dir);
    fs::create_directories(app.paths.prefix_dir);
  }

  // The manifest points at the server's origin with one trailing slash.
  runtime::RuntimeManifest manifest() const { return manifest_for(server->origin() + "/"); }

  support::Status install_build(const BunBuild& build = kFirst, runtime::DownloadLimits limits = {}) {
    return runtime::install_bun_build(app.app, app.paths, manifest(), build, limits);
  }

  std::string metadata_url(const BunBuild& build = kFirst) const {
    return server->url(metadata_path(build.platform));
  }

  std::vector<std::string> requested_paths() const {
    std::vector<std::string> out;
    for (const auto& r : server->requests()) out.push_back(r.target);
    return out;
  }

  bool extract_sent() const {
    for (const auto& s : app.steps())
      if (s.starts_with("extract")) return true;
    return false;
  }

  // Collects, in the order they were sent, the percent of every event whose step is "download".
  std::vector<unsigned> download_percents() const {
    std::vector<unsigned> out;
    for (const auto& [name, payload] : app.app.events())
      if (payload.at("step") == "download") out.push_back(payload.at("percent").get<unsigned>());
    return out;
  }

  // Members are built in declaration order: app takes dir.path(), so dir must come before app.
  NoProxyEnv no_proxy;
  TempDir dir;
  ProvisionApp app{dir.path()};
  std::optional<LoopbackHttp> server;
};

// The expected list depends on the compile-time architecture. On any other architecture nothing is
// checked.
TEST(BunBuilds, ThisMachinesBuildsInOrder) {
  const auto& builds = runtime::bun_builds();
#if defined(__x86_64__)
  ASSERT_EQ(builds.size(), 2u);
  EXPECT_EQ(builds[0].platform, "linux-x64");
  EXPECT_EQ(builds[0].label, "核心组件");
  EXPECT_EQ(builds[1].platform, "linux-x64-baseline");
  EXPECT_EQ(builds[1].label, "核心组件（兼容模式）");
#elif defined(__aarch64__)
  ASSERT_EQ(builds.size(), 1u);
  EXPECT_EQ(builds[0].platform, "linux-aarch64");
  EXPECT_EQ(builds[0].label, "核心组件");
#endif
}

// Zero, one or two trailing slashes all give exactly one slash before "@oven", while a path such
// as /npm/ is kept. The metadata address writes the scope's slash as %2f and builds on
// trim_registry.
TEST(BunAddresses, OneSlashBeforeTheScope) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://r", "http://r/@oven/bun-linux-x64/-/bun-linux-x64-1.3.14.tgz"},
      {"http://r/", "http://r/@oven/bun-linux-x64/-/bun-linux-x64-1.3.14.tgz"},
      {"http://r//", "http://r/@oven/bun-linux-x64/-/bun-linux-x64-1.3.14.tgz"},
      {"http://r/npm/", "http://r/npm/@oven/bun-linux-x64/-/bun-linux-x64-1.3.14.tgz"},
  };
  for (const auto& [registry, url] : cases) {
    EXPECT_EQ(runtime::bun_tarball_url(registry, "linux-x64", "1.3.14"), url);
    EXPECT_EQ(runtime::bun_metadata_url(registry, "linux-x64"), runtime::trim_registry(registry) + "/@oven%2fbun-linux-x64");
  }
}

// Only the last two components count, split on '/' or '\\'. They must be exactly "bin" then "bun":
// case matters, and a trailing slash or a longer name does not match.
TEST(BunEntry, LastTwoComponentsExactly) {
  const std::pair<const char*, bool> cases[] = {
      {"package/bin/bun", true},   {"bin/bun", true},          {"/bin/bun", true},
      {"a\\bin\\bun", true},       {"a/bin\\bun", true},       {"x/y/bin/bun", true},
      {"bun", false},              {"package/bun", false},     {"package/BIN/bun", false},
      {"package/bin/BUN", false},  {"package/bin/Bun", false}, {"package/bin/bun.exe", false},
      {"package/bin/bun/", false}, {"package/xbin/bun", false}, {"package/bin/bunx", false},
      {"", false},
  };
  for (const auto& [path, match] : cases) EXPECT_EQ(runtime::is_bun_entry(path), match) << path;
}

// on_read returns a percent to send or nullopt. In the first case the total is 150000: 1024 bytes
// is about 0.68 %, so 0 is sent; 2048 is about 1.37 %, so 1 is sent; the last read of 147952
// brings the total to 150000, so 100 is sent.
TEST(DownloadProgressRule, TablesOfReads) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> announced;
    std::vector<std::size_t> reads;
    std::vector<std::optional<unsigned>> sent;
  };
  const Case cases[] = {
      {"first piece under 1 % sends 0", 150000, {1024, 1024, 148000 - 2048 + 2000}, {0, 1, 100}},
      {"equal percentages are not sent again", 1000, {1, 1, 8, 990}, {0, std::nullopt, 1, 100}},
      {"whole body at once", 500, {500}, {100}},
      {"capped at 100", 100, {60, 60}, {60, 100}},
      {"no length: 255 once", std::nullopt, {10, 65536, 3}, {255, std::nullopt, std::nullopt}},
      {"length zero counts as none", 0, {5, 5}, {255, std::nullopt}},
  };
  for (const auto& c : cases) {
    runtime::DownloadProgress p(c.announced);
    std::vector<std::optional<unsigned>> got;
    for (auto n : c.reads) got.push_back(p.on_read(n));
    EXPECT_EQ(got, c.sent) << c.name;
  }
}

// The success path makes two GET requests, metadata then tarball, both with the User-Agent header.
// The installed file has mode 0755, and the staging file is gone afterwards.
TEST_F(BunStep, InstallsTheBuildThroughTheStagingFile) {
  serve_build(*server, "linux-x64", "1.3.14", bun_package(kWorking));
  auto st = install_build();
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(read_text(app.paths.bun_exe), kWorking);
  EXPECT_EQ(fs::status(app.paths.bun_exe).permissions(), fs::perms(0755));
  EXPECT_FALSE(fs::exists(app.paths.bin_dir / "bun.download"));
  EXPECT_EQ(app.steps(), (std::vector<std::string>{"download:核心组件:100", "extract:255"}));
  EXPECT_EQ(app.progress().back(), R"({"step":"extract","message":"正在展开核心组件","percent":255})");
  auto reqs = server->requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/@oven%2fbun-linux-x64");
  EXPECT_EQ(reqs[1].target, "/@oven/bun-linux-x64/-/bun-linux-x64-1.3.14.tgz");
  for (const auto& r : reqs) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("User-Agent"), "vantaro-desktop");
  }
}

// Each of the three tails installs, so the requests come as three identical metadata-then-tarball
// pairs.
TEST_F(BunStep, RegistryWithSlashesGivesOneSlashBeforeTheScope) {
  serve_build(*server, "linux-x64", "1.3.14", bun_package(kWorking));
  for (const std::string tail : {"", "/", "//"}) {
    auto m = manifest_for(server->origin() + tail);
    auto st = runtime::install_bun_build(app.app, app.paths, m, kFirst);
    ASSERT_TRUE(st) << tail << ": " << st.error();
  }
  std::vector<std::string> expected;
  for (int i = 0; i < 3; ++i) {
    expected.push_back("/@oven%2fbun-linux-x64");
    expected.push_back("/@oven/bun-linux-x64/-/bun-linux-x64-1.3.14.tgz");
  }
  EXPECT_EQ(requested_paths(), expected);
}

// Routes exist only under /npm, so success shows that "/npm//" keeps its path and its slashes
// collapse to one before the scope.
TEST_F(BunStep, RegistryWithAPathKeepsIt) {
  std::string tarball = bun_package(kWorking);
  server->route("/npm/@oven%2fbun-linux-x64", Reply::text(package_doc("1.3.14", {{"integrity", sri_of(tarball)}})));
  server->route("/npm/@oven/bun-linux-x64/-/bun-linux-x64-1.3.14.tgz", Reply::text(tarball));
  auto st = runtime::install_bun_build(app.app, app.paths, manifest_for(server->url("/npm//")), kFirst);
  ASSERT_TRUE(st) << st.error();
}

TEST_F(BunStep, RedirectsAreFollowed) {
  std::string tarball = bun_package(kWorking);
  serve_build(*server, "linux-x64", "1.3.14", tarball);
  // The normal tarball address now only redirects; the body is served at /elsewhere alone.
  server->route(tarball_path("linux-x64", "1.3.14"), Reply::redirect(server->url("/elsewhere/bun.tgz")));
  server->route("/elsewhere/bun.tgz", Reply::text(tarball));
  auto st = install_build();
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(read_text(app.paths.bun_exe), kWorking);
}

// A chunked reply announces no length, so the download step sends 255 once, as in the no-length
// case of the progress table.
TEST_F(BunStep, ChunkedAnswerSendsExactlyOne255ThenExtract) {
  std::string tarball = bun_package(kWorking + std::string(200000, '#'));
  serve_build(*server, "linux-x64", "1.3.14", tarball);
  Reply chunked = Reply::text(tarball);
  chunked.chunked = true;
  chunked.piece_size = 4096;
  server->route(tarball_path("linux-x64", "1.3.14"), chunked);
  auto st = install_build();
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(app.steps(), (std::vector<std::string>{"download:核心组件:255", "extract:255"}));
}

TEST_F(BunStep, AnnouncedLengthSendsRisingPercentagesEndingAt100) {
  // The 600000 noise bytes do not compress, so with 8192-byte pieces the body arrives over many
  // reads and several percentages are sent.
  std::string tarball = make_tar_gz({{"package/noise", noise(600000)}, {"package/bin/bun", kWorking}});
  serve_build(*server, "linux-x64", "1.3.14", tarball);
  Reply pieces = Reply::text(tarball);
  pieces.piece_size = 8192;
  server->route(tarball_path("linux-x64", "1.3.14"), pieces);
  auto st = install_build();
  ASSERT_TRUE(st) << st.error();
  auto percents = download_percents();
  ASSERT_GE(percents.size(), 2u);
  EXPECT_LT(percents.front(), 100u);
  EXPECT_EQ(percents.back(), 100u);
  // Each percentage sent must be strictly higher than the one before.
  for (std::size_t i = 1; i < percents.size(); ++i) EXPECT_LT(percents[i - 1], percents[i]) << i;
  EXPECT_EQ(app.steps().back(), "extract:255");
  EXPECT_EQ(read_text(app.paths.bun_exe), kWorking);
}

// setup changes the server after the normal build is served. message builds the expected error
// from the metadata URL. prefix_only marks messages whose ending comes from a library. limits are
// the download limits passed for that case.
struct Fault {
  const char* name;
  std::function<void(LoopbackHttp&, const std::string& tarball)> setup;
  std::function<std::string(const std::string& metadata_url)> message;
  bool prefix_only = false;
  bool extracted = false;  // the body was complete and checked
  runtime::DownloadLimits limits = {};
};

// The argument is ignored; the result is always the linux-x64 1.3.14 tarball path.
std::string tgz(const std::string&) { return tarball_path("linux-x64", "1.3.14"); }
const std::string kMeta = metadata_path("linux-x64");

// Replaces the metadata with a document for 1.3.14 that carries only this integrity value.
void publish(LoopbackHttp& s, const std::string& integrity) {
  s.route(kMeta, Reply::text(package_doc("1.3.14", {{"integrity", integrity}})));
}

// Publishes the right integrity for the body, so the download and the digest check pass and the
// failure comes from unpacking.
void serve_body(LoopbackHttp& s, const std::string& body) {
  publish(s, sri_of(body));
  s.route(tgz(""), Reply::text(body));
}

TEST_F(BunStep, EveryFaultEndsTheAttemptWithItsMessage) {
  const Fault faults[] = {
      {"tarball 404", [](LoopbackHttp& s, const std::string&) { s.route(tgz(""), Reply::text("gone", 404)); },
       [](auto&) { return "download 核心组件: HTTP 404 Not Found"; }},
      {"tarball 500", [](LoopbackHttp& s, const std::string&) { s.route(tgz(""), Reply::text("", 500)); },
       [](auto&) { return "download 核心组件: HTTP 500 Internal Server Error"; }},
      {"metadata 404", [](LoopbackHttp& s, const std::string&) { s.route(kMeta, Reply::text("{}", 404)); },
       [](const std::string& u) { return "download 核心组件: metadata " + u + ": HTTP 404 Not Found"; }},
      {"metadata not JSON", [](LoopbackHttp& s, const std::string&) { s.route(kMeta, Reply::text("<html>")); },
       [](const std::string& u) { return "download 核心组件: metadata " + u + ": "; }, true},
      {"metadata without dist.integrity",
       [](LoopbackHttp& s, const std::string&) { s.route(kMeta, Reply::text(package_doc("1.3.14", {{"shasum", "ab"}}))); },
       [](const std::string& u) { return "download 核心组件: metadata " + u + " has no dist.integrity for 1.3.14"; }},
      {"metadata without the version",
       [](LoopbackHttp& s, const std::string&) {
         s.route(kMeta, Reply::text(package_doc("1.3.13", {{"integrity", sri_of("x")}})));
       },
       [](const std::string& u) { return "download 核心组件: metadata " + u + " has no dist.integrity for 1.3.14"; }},
      {"metadata not an object", [](LoopbackHttp& s, const std::string&) { s.route(kMeta, Reply::text("[]")); },
       [](const std::string& u) { return "download 核心组件: metadata " + u + " has no dist.integrity for 1.3.14"; }},
      {"version without dist",
       [](LoopbackHttp& s, const std::string&) { s.route(kMeta, Reply::text(R"({"versions":{"1.3.14":{}}})")); },
       [](const std::string& u) { return "download 核心组件: metadata " + u + " has no dist.integrity for 1.3.14"; }},
      {"integrity not a string", [](LoopbackHttp& s, const std::string&) { s.route(kMeta, Reply::text(package_doc("1.3.14", {{"integrity", 5}}))); },
       [](const std::string& u) { return "download 核心组件: metadata " + u + " has no dist.integrity for 1.3.14"; }},
      {"integrity without a sha512 entry", [](LoopbackHttp& s, const std::string&) { publish(s, "sha1-AAAA"); },
       [](const std::string& u) { return "download 核心组件: metadata " + u + ": integrity value has no sha512 entry"; }},
      {"wrong integrity", [](LoopbackHttp& s, const std::string&) { publish(s, sri_of("not the tarball")); },
       [](auto&) { return "download 核心组件: the tarball's SHA-512 digest differs from the registry's integrity value"; }},
      {"truncated body",
       [](LoopbackHttp& s, const std::string& t) {
         Reply r = Reply::text(t);
         r.truncate_after = t.size() / 2;
         s.route(tgz(""), r);
       },
       [](auto&) { return "read 核心组件: Transferred a partial file"; }, true},
      {"redirect loop",
       [](LoopbackHttp& s, const std::string&) { s.route(tgz(""), Reply::redirect(s.url(tgz("")))); },
       [](auto&) { return "download 核心组件: Number of redirects hit maximum amount (Maximum (10) redirects followed)"; }},
      {"body over the bound with a length", [](LoopbackHttp&, const std::string&) {},
       [](auto&) { return "read 核心组件: body larger than 1000 bytes"; }, false, false, {.max_body = 1000}},
      {"body over the bound in chunks",
       [](LoopbackHttp& s, const std::string& t) {
         Reply r = Reply::text(t);
         r.chunked = true;
         s.route(tgz(""), r);
       },
       [](auto&) { return "read 核心组件: body larger than 1000 bytes"; }, false, false, {.max_body = 1000}},
      {"no archive at all", [](LoopbackHttp& s, const std::string&) { serve_body(s, "plain bytes, no archive"); },
       [](auto&) { return "read tar: Unrecognized archive format"; }, false, true},
      {"tar without gzip",
       [](LoopbackHttp& s, const std::string&) { serve_body(s, make_tar({{"package/bin/bun", kWorking}})); },
       [](auto&) { return "read tar: not in gzip format"; }, false, true},
      {"gzip but not tar", [](LoopbackHttp& s, const std::string&) { serve_body(s, gzip_bytes(std::string(2048, 'z'))); },
       [](auto&) { return "read tar: Unrecognized archive format"; }, false, true},
      {"damaged second header",
       [](LoopbackHttp& s, const std::string&) {
         std::string tar = make_tar({{"package/a", "x"}, {"package/bin/bun", kWorking}});
         // Tar headers are 512 bytes. The first entry's one-byte body is padded to one block, so
         // the second header starts at 1024, and its checksum field is the 8 bytes at offset 148.
         tar.replace(512 + 512 + 148, 8, "garbage!");  // the second header's checksum
         serve_body(s, gzip_bytes(tar));
       },
       [](auto&) { return "tar entry: Damaged tar archive"; }, false, true},
      {"no bin/bun", [](LoopbackHttp& s, const std::string&) { serve_body(s, make_tar_gz({{"package/bin/node", "x"}})); },
       [](auto&) { return "bun binary not found in tarball"; }, false, true},
      {"upper-case BUN only",
       [](LoopbackHttp& s, const std::string&) { serve_body(s, make_tar_gz({{"package/bin/BUN", kWorking}})); },
       [](auto&) { return "bun binary not found in tarball"; }, false, true},
      {"bun at the top only", [](LoopbackHttp& s, const std::string&) { serve_body(s, make_tar_gz({{"bun", kWorking}})); },
       [](auto&) { return "bun binary not found in tarball"; }, false, true},
      {"empty archive", [](LoopbackHttp& s, const std::string&) { serve_body(s, make_tar_gz({})); },
       [](auto&) { return "bun binary not found in tarball"; }, false, true},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    TempDir d;
    ProvisionApp fresh(d.path());
    fs::create_directories(fresh.paths.bin_dir);
    // Each case starts with an old bun in place, which every failure must leave as it was.
    write_text(fresh.paths.bun_exe, "old bun");
    auto s = LoopbackHttp::create();
    ASSERT_TRUE(s) << s.error();
    // The 4000 noise bytes keep the tarball above the 1000-byte max_body used by the two bound
    // cases.
    const std::string tarball = make_tar_gz({{"package/noise", noise(4000)}, {"package/bin/bun", kWorking}});
    serve_build(*s, "linux-x64", "1.3.14", tarball);
    // setup runs after serve_build, so its routes replace the normal ones.
    f.setup(*s, tarball);
    auto st = runtime::install_bun_build(fresh.app, fresh.paths, manifest_for(s->origin()), kFirst, f.limits);
    ASSERT_FALSE(st);
    // The expected message includes the full metadata URL, taken from the server's own address.
    const std::string expected = f.message(s->url(kMeta));
    if (f.prefix_only) {
      EXPECT_TRUE(st.error().starts_with(expected)) << st.error();
    } else {
      EXPECT_EQ(st.error(), expected);
    }
    bool extract = false;
    for (const auto& step : fresh.steps()) extract |= step.starts_with("extract");
    EXPECT_EQ(extract, f.extracted);
    EXPECT_EQ(read_text(fresh.paths.bun_exe), "old bun");
    EXPECT_FALSE(fs::exists(fresh.paths.bin_dir / "bun.download"));
  }
}

// A self-redirect leads to 11 tarball requests: the first one and ten redirects that are followed.
TEST_F(BunStep, RedirectLoopStopsAfterTenRedirects) {
  serve_build(*server, "linux-x64", "1.3.14", bun_package(kWorking));
  server->route(tgz(""), Reply::redirect(server->url(tgz(""))));
  ASSERT_FALSE(install_build());
  EXPECT_EQ(tarball_requests(*server), 11u);
}

// The metadata request fails, so no progress step is ever sent.
TEST_F(BunStep, ConnectionRefused) {
  auto port = RefusingPort::create();
  ASSERT_TRUE(port) << port.error();
  const std::string registry = "http://127.0.0.1:" + std::to_string(port->port());
  auto st = runtime::install_bun_build(app.app, app.paths, manifest_for(registry), kFirst);
  ASSERT_FALSE(st);
  const std::string expected =
      "download 核心组件: metadata " + registry + "/@oven%2fbun-linux-x64: Couldn't connect to server";
  EXPECT_TRUE(st.error().starts_with(expected)) << st.error();
  EXPECT_TRUE(app.steps().empty());
}

TEST_F(BunStep, TarballRefusedAfterTheMetadata) {
  auto port = RefusingPort::create();
  ASSERT_TRUE(port) << port.error();
  std::string tarball = bun_package(kWorking);
  serve_build(*server, "linux-x64", "1.3.14", tarball);
  // The metadata is served normally, and only the tarball redirects to the port that refuses
  // connections.
  const std::string refused = "http://127.0.0.1:" + std::to_string(port->port()) + "/bun.tgz";
  server->route(tgz(""), Reply::redirect(refused));
  auto st = install_build();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().starts_with("download 核心组件: Couldn't connect to server")) << st.error();
}

TEST_F(BunStep, StagingFileCannotBeCreated) {
  serve_build(*server, "linux-x64", "1.3.14", bun_package(kWorking));
  // A directory at the staging name stops the staging file from being created, so bun_exe never
  // appears.
  fs::create_directory(app.paths.bin_dir / "bun.download");
  auto st = install_build();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "create bun: Is a directory (os error 21)");
  EXPECT_FALSE(fs::exists(app.paths.bun_exe));
}

TEST_F(BunStep, StagingFileCannotBeWrittenWhole) {
  serve_build(*server, "linux-x64", "1.3.14", bun_package(kWorking + std::string(300000, '#')));
  write_text(app.paths.bun_exe, "old bun");
  support::Status st;
  {
    // The file-size limit holds only inside this block. The unpacked binary is over 300000 bytes,
    // so writing it passes 4096 and fails with error 27.
    FileSizeLimit limit(4096);
    st = install_build();
  }
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "write bun: File too large (os error 27)");
  EXPECT_EQ(read_text(app.paths.bun_exe), "old bun");
  // After a failed write the partial staging file is left in place, while the old bun stays
  // unchanged.
  EXPECT_TRUE(fs::exists(app.paths.bin_dir / "bun.download"));
}

TEST_F(BunStep, StagingFileCannotBeMovedIntoPlace) {
  serve_build(*server, "linux-x64", "1.3.14", bun_package(kWorking));
  // bun_exe is a directory that contains a file, so moving the staging file onto it fails. The
  // staging file keeps the whole new binary and the directory is left untouched.
  write_text(app.paths.bun_exe / "occupied", "x");
  auto st = install_build();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "install bun: Is a directory (os error 21)");
  EXPECT_EQ(read_text(app.paths.bin_dir / "bun.download"), kWorking);
  EXPECT_EQ(read_text(app.paths.bun_exe / "occupied"), "x");
}

// The first build installs but fails its version check, so the baseline is downloaded and
// installed over it; the steps show both rounds.
TEST_F(BunStep, FirstBuildThatCannotRunFallsBackToTheBaseline) {
  serve_build(*server, "linux-x64", "1.3.14", bun_package(kBroken));
  serve_build(*server, "linux-x64-baseline", "1.3.14", bun_package(kWorking));
  auto st = runtime::install_bun(app.app, app.paths, manifest(), kBoth);
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(read_text(app.paths.bun_exe), kWorking);
  EXPECT_EQ(app.steps(), (std::vector<std::string>{"download:核心组件:100", "extract:255",
                                                   "download:核心组件（兼容模式）:100", "extract:255"}));
}

// When neither build runs, the error reports an unsupported CPU and no bun is left. There is one
// tarball request per build.
TEST_F(BunStep, NeitherBuildRunsLeavesNoBun) {
  serve_build(*server, "linux-x64", "1.3.14", bun_package(kBroken));
  serve_build(*server, "linux-x64-baseline", "1.3.14", bun_package(kBroken));
  auto st = runtime::install_bun(app.app, app.paths, manifest(), kBoth);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "bun 无法在本机运行（CPU 不受支持）");
  EXPECT_FALSE(fs::exists(app.paths.bun_exe));
  EXPECT_EQ(tarball_requests(*server), 2u);
}

TEST_F(BunStep, AVersionCheckThatNeverAnswersCountsAsNotRunning) {
  struct Case {
    const char* name;
    std::string first, baseline;
    bool installs;
  };
  const Case cases[] = {
      {"hung first build falls back to the baseline", kHanging, kWorking, true},
      {"both hung: this CPU is not supported", kHanging, kHanging, false},
  };
  runtime::DownloadLimits limits;
  // Long enough for a working check on a loaded machine; a hung one costs this much each time.
  limits.version_check = std::chrono::seconds(2);
  for (const auto& c : cases) {
    auto s = LoopbackHttp::create();
    ASSERT_TRUE(s);
    serve_build(*s, "linux-x64", "1.3.14", bun_package(c.first));
    serve_build(*s, "linux-x64-baseline", "1.3.14", bun_package(c.baseline));
    // The pid file is removed before each case so that the count covers only that case.
    fs::remove(app.paths.bin_dir.parent_path() / "hung-pids");
    auto st = runtime::install_bun(app.app, app.paths, manifest_for(s->origin()), kBoth, limits);
    if (c.installs) {
      ASSERT_TRUE(st) << c.name << ": " << st.error();
      EXPECT_EQ(read_text(app.paths.bun_exe), kWorking) << c.name;
    } else {
      ASSERT_FALSE(st) << c.name;
      EXPECT_EQ(st.error(), "bun 无法在本机运行（CPU 不受支持）") << c.name;
      EXPECT_FALSE(fs::exists(app.paths.bun_exe)) << c.name;
    }
    // The whole tree of every hung check is gone, its helper too.
    std::istringstream pids(read_text(app.paths.bin_dir.parent_path() / "hung-pids"));
    int pid = 0, count = 0;
    // Every recorded pid must be gone, which shows the check ended the helper sleep as well as the
    // script.
    while (pids >> pid) {
      ++count;
      EXPECT_FALSE(still_running_after_kill(pid)) << c.name << ": pid " << pid;
    }
    EXPECT_EQ(count, c.installs ? 2 : 4) << c.name;
  }
}

TEST_F(BunStep, PlantedLinksAtTheBunNamesAreNeverWrittenThrough) {
  for (const char* name : {"bun.download", "bun"}) {
    TempDir outside;
    write_text(outside / "target", "outside");
    // fs::remove does not follow links, so this clears the link or file left by the previous
    // round.
    fs::remove(app.paths.bin_dir / "bun.download");
    fs::remove(app.paths.bun_exe);
    fs::create_symlink(outside / "target", app.paths.bin_dir / name);
    serve_build(*server, "linux-x64", "1.3.14", bun_package(kWorking));
    auto st = install_build();
    ASSERT_TRUE(st) << name << ": " << st.error();
    EXPECT_EQ(read_text(outside / "target"), "outside") << name;
    EXPECT_EQ(fs::status(outside / "target").permissions() & fs::perms::owner_exec, fs::perms::none) << name;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(app.paths.bun_exe))) << name;
    EXPECT_EQ(read_text(app.paths.bun_exe), kWorking) << name;
    // symlink_status is used so that a link left at the staging name, even a broken one, would be
    // seen.
    EXPECT_FALSE(fs::exists(fs::symlink_status(app.paths.bin_dir / "bun.download"))) << name;
  }
}

// A download or integrity failure on the first build ends install_bun at once. No request path may
// mention the baseline, and no extract step may appear.
TEST_F(BunStep, AFailedFirstInstallIsNotFollowedByTheBaseline) {
  const std::function<void(LoopbackHttp&)> faults[] = {
      [](LoopbackHttp& s) { s.route(tgz(""), Reply::text("", 404)); },
      [](LoopbackHttp& s) { publish(s, sri_of("other")); },
  };
  const char* messages[] = {"download 核心组件: HTTP 404 Not Found",
                            "download 核心组件: the tarball's SHA-512 digest differs from the registry's integrity value"};
  for (std::size_t i = 0; i < std::size(faults); ++i) {
    auto s = LoopbackHttp::create();
    ASSERT_TRUE(s);
    serve_build(*s, "linux-x64", "1.3.14", bun_package(kWorking));
    serve_build(*s, "linux-x64-baseline", "1.3.14", bun_package(kWorking));
    faults[i](*s);
    auto st = runtime::install_bun(app.app, app.paths, manifest_for(s->origin()), kBoth);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), messages[i]);
    for (const auto& r : s->requests()) EXPECT_EQ(r.path.find("baseline"), std::string::npos) << r.path;
  }
  // extract_sent reads the fixture's app, which both rounds share, so this covers every fault.
  EXPECT_FALSE(extract_sent());
}

// Only the first build is served, and it cannot run. The error then comes from the baseline's
// metadata 404 and names the baseline's label and metadata URL.
TEST_F(BunStep, BaselineThatFailsToInstallEndsWithItsMessage) {
  serve_build(*server, "linux-x64", "1.3.14", bun_package(kBroken));
  auto st = runtime::install_bun(app.app, app.paths, manifest(), kBoth);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "download 核心组件（兼容模式）: metadata " + metadata_url(kBaseline) + ": HTTP 404 Not Found");
  EXPECT_FALSE(fs::exists(app.paths.bun_exe));
}

}  // namespace
