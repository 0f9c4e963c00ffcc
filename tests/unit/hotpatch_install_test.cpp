/*
 * Drives the hotpatch install against a local test server and a fake app, judging each stage by
 * what it leaves on disk and how many requests the server saw. The tests pin down an order: a
 * version that is already active answers false before any gate, the gates on the flag, versions
 * and folder names refuse before any request, the digest and signature are checked before anything
 * is written, and the package unpacks into versions/<version>.tmp. That folder is renamed to
 * versions/<version> before the pointer current.json is switched through current.json.tmp, and
 * other versions are pruned only after that. Each failure is checked for its exact error text, for
 * leaving no staging folder and for keeping the old pointer.
 */
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sodium.h>
#include <sys/ioctl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hotpatch/commands.h"
#include "hotpatch/install.h"
#include "hotpatch/protocol.h"
#include "hotpatch/versions.h"
#include "child_helpers.h"
#include "hotpatch_test_support.h"
#include "support/crypto.h"
#include "support/hex.h"

namespace {

namespace fs = std::filesystem;
using hotpatch::HotpatchManifest;
using testing_support::InstallBench;
using testing_support::make_test_package;
using testing_support::minimal_entries;
using testing_support::read_text;
using testing_support::Reply;
using testing_support::write_text;
using ui_package::Entry;

// Sorted so comparisons do not depend on directory order; errors end the loop instead of throwing,
// so a missing folder gives an empty list.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Each test gets a fresh bench; the helpers name the layout the install writes, a pointer file and
// one folder per version.
class Install : public ::testing::Test {
 protected:
  fs::path hot() const { return bench_.hot(); }
  fs::path versions() const { return hot() / "versions"; }
  std::string pointer() const { return read_text(hot() / "current.json"); }
  // Concatenates without escaping, so it is only used with plain version strings.
  void set_pointer(const std::string& version) { write_text(hot() / "current.json", "{\"version\":\"" + version + "\"}"); }
  // Counts the requests the bench's server received; tests use it to prove a path made no
  // download.
  std::size_t gets() { return bench_.server().requests().size(); }

  InstallBench bench_;
};

TEST_F(Install, SuccessSwitchesThePointerAndLeavesOneFolder) {
  auto m = bench_.serve(make_test_package("0.2.0"));
  auto r = bench_.install(m);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_EQ(pointer(), R"({"version":"0.2.0"})");
  // The install leaves exactly the pointer and the versions folder, with one version folder
  // holding the unpacked files and the embedded record.
  EXPECT_EQ(names_in(hot()), (std::vector<std::string>{"current.json", "versions"}));
  EXPECT_EQ(names_in(versions()), std::vector<std::string>{"0.2.0"});
  EXPECT_EQ(names_in(versions() / "0.2.0"), (std::vector<std::string>{"agent.js", "hotpatch.json", "ui"}));
  EXPECT_EQ(read_text(versions() / "0.2.0" / "ui" / "index.html"), "<p>index v</p>");
  EXPECT_EQ(read_text(versions() / "0.2.0" / "hotpatch.json"), R"({"version":"0.2.0","minNative":"0.1.0"})");

  auto requests = bench_.server().requests();
  // Exactly one request, with the client's User-Agent header.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("User-Agent"), "corvelle-desktop");

  // Both the status and file serving read through the new pointer.
  EXPECT_EQ(hotpatch::hotpatch_status(bench_.app()).active_version, "0.2.0");
  auto served = hotpatch::resolve_hot_file(bench_.app(), "assets/app.js");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->bytes, "console.log('v');");
}

TEST_F(Install, PlantedLinksAtThePointerNamesAreNeverWrittenThrough) {
  // Each round plants a link at one of the two pointer names, aimed at a file outside; the install
  // must replace the link, not write through it, and leave no temporary pointer behind.
  for (const char* name : {"current.json.tmp", "current.json"}) {
    testing_support::TempDir outside;
    write_text(outside / "target", "outside");
    fs::remove_all(hot());
    fs::create_directories(hot());
    fs::create_symlink(outside / "target", hot() / name);
    auto r = bench_.install(bench_.serve(make_test_package("0.2.0")));
    ASSERT_TRUE(r) << name << ": " << r.error();
    EXPECT_EQ(read_text(outside / "target"), "outside") << name;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(hot() / "current.json"))) << name;
    EXPECT_EQ(pointer(), R"({"version":"0.2.0"})") << name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(hot() / "current.json.tmp"))) << name;
  }
}

TEST_F(Install, SameVersionAgainIsFalseWithoutTraffic) {
  auto m = bench_.serve(make_test_package("0.2.0"));
  ASSERT_TRUE(bench_.install(m));
  auto before = pointer();
  // A second install of the active version is a success with false, not an error, and makes no
  // request.
  auto again = bench_.install(m);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(*again);
  EXPECT_EQ(gets(), 1u);

  // Even a manifest that would fail every later step answers false.
  HotpatchManifest odd{.version = "0.2.0", .url = "http://127.0.0.1:1/none", .sha256 = "x", .signature = "y", .min_native = "9.9.9"};
  // Its minNative of 9.9.9 would fail the client-version gate, so the active-version shortcut must
  // come before every gate.
  auto shortcut = bench_.install(odd);
  ASSERT_TRUE(shortcut) << shortcut.error();
  EXPECT_FALSE(*shortcut);
  EXPECT_EQ(gets(), 1u);
  EXPECT_EQ(pointer(), before);
}

// "Already active" only when the pointer's version is there to serve: anything else at its
// folder is repaired by installing it again.
TEST_F(Install, SameVersionWhoseFolderIsGoneInstallsAgain) {
  // plant arranges what sits at versions/0.2.0; installs says whether a download, and so a true
  // result, is expected.
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder, const fs::path& outside)> plant;
    bool installs;
  };
  const Case cases[] = {
      {"the folder is there", [](const fs::path& f, const fs::path&) { write_text(f / "ui" / "index.html", "kept"); }, false},
      {"no folder", [](const fs::path&, const fs::path&) {}, true},
      {"no versions folder at all", [](const fs::path& f, const fs::path&) { fs::remove_all(f.parent_path()); }, true},
      {"a file at the folder's name", [](const fs::path& f, const fs::path&) { write_text(f, "not a package"); }, true},
      {"a link to a folder",
       [](const fs::path& f, const fs::path& outside) {
         write_text(outside / "ui" / "index.html", "outside");
         fs::create_directory_symlink(outside, f);
       },
       true},
  };
  auto m = bench_.serve(make_test_package("0.2.0"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir outside;
    std::error_code ec;
    // The error code is taken because hot() may not exist yet in the first round.
    fs::remove_all(hot(), ec);
    set_pointer("0.2.0");
    fs::create_directories(versions());
    c.plant(versions() / "0.2.0", outside.path());
    const auto before = gets();
    auto r = bench_.install(m);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.installs);
    EXPECT_EQ(gets() - before, c.installs ? 1u : 0u);
    EXPECT_EQ(pointer(), R"({"version":"0.2.0"})");
    // symlink_status, so a link to a folder does not pass: in the link case the install must put a
    // real folder in its place.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(versions() / "0.2.0")));
    EXPECT_EQ(read_text(versions() / "0.2.0" / "ui" / "index.html"), c.installs ? "<p>index v</p>" : "kept");
    // Only the link case writes into outside, and its file must be untouched.
    if (fs::exists(outside / "ui")) {
      EXPECT_EQ(read_text(outside / "ui" / "index.html"), "outside") << "a link is not followed";
    }
    auto served = hotpatch::resolve_hot_file(bench_.app(), "index.html");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->bytes, c.installs ? "<p>index v</p>" : "kept");
  }
}

TEST_F(Install, TwoInstallsAtOnceAreSerialised) {
  auto m = bench_.serve(make_test_package("0.2.0"));
  // Both threads run the same install; the lock lets exactly one download, and the other then sees
  // the version active and answers false, so one request in all.
  support::Result<bool> a = false, b = false;
  std::thread ta([&] { a = bench_.install(m); });
  std::thread tb([&] { b = bench_.install(m); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b) << "one installs, the other then finds it active";
  EXPECT_EQ(gets(), 1u);
}

TEST_F(Install, ReplacesAnyOtherVersionAndPrunes) {
  // Before: 0.3.0 active, a stale 0.1.5.tmp staging folder and a plain file. After: only 0.1.5 and
  // readme.txt, so pruning removes other version folders and leftover staging folders but keeps
  // plain files.
  write_text(versions() / "0.3.0" / "ui" / "index.html", "newer");
  write_text(versions() / "0.1.5.tmp" / "junk", "stale staging");
  write_text(versions() / "readme.txt", "plain file");
  set_pointer("0.3.0");
  // Nothing refuses a version older than the active one; only the client version gates.
  auto m = bench_.serve(make_test_package("0.1.5"));  // older than the active one: allowed
  auto r = bench_.install(m);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_EQ(pointer(), R"({"version":"0.1.5"})");
  EXPECT_EQ(names_in(versions()), (std::vector<std::string>{"0.1.5", "readme.txt"}));
}

TEST_F(Install, GatesBeforeAnyDownload) {
  struct Case {
    std::string version;
    std::string min_native;
    bool no_hotpatch;
    std::string error;
  };
  // The cases come in gate order. The --no-hotpatch flag refuses even a good version, and a
  // minNative above the client refuses next ("1" counts as above 0.1.0). Versions below the
  // client, including "" and "..", fail the version comparison before the folder-name rule is
  // reached, so that rule only sees versions at or above the client. It refuses separators, a
  // colon, an embedded NUL (the explicit length 5 keeps it) and names ending in .tmp.
  const Case cases[] = {
      {"0.2.0", "0.1.0", true, "已用 --no-hotpatch 启动，跳过热更"},
      {"0.2.0", "0.1.1", false, "热更包需要客户端 ≥ v0.1.1，请先升级客户端"},
      {"0.2.0", "1", false, "热更包需要客户端 ≥ v1，请先升级客户端"},
      {"0.0.9", "0.1.0", false, "热更包 v0.0.9 低于当前客户端 v0.1.0，已忽略"},
      {"", "0.1.0", false, "热更包 v 低于当前客户端 v0.1.0，已忽略"},
      {"..", "0.1.0", false, "热更包 v.. 低于当前客户端 v0.1.0，已忽略"},
      {"1.0/../../x", "0.1.0", false, "热更包版本号不能用作文件夹名，已拒绝安装"},
      {"1.0\\x", "0.1.0", false, "热更包版本号不能用作文件夹名，已拒绝安装"},
      {"1.0:x", "0.1.0", false, "热更包版本号不能用作文件夹名，已拒绝安装"},
      {std::string("1.0\0x", 5), "0.1.0", false, "热更包版本号不能用作文件夹名，已拒绝安装"},
      // A staging folder's name: the start-up guard would delete it as one.
      {"1.0.0.tmp", "0.1.0", false, "热更包版本号不能以 .tmp 结尾（安装时的暂存文件夹用这个名字），已拒绝安装"},
      {"0.2.0-rc.tmp", "0.1.0", false, "热更包版本号不能以 .tmp 结尾（安装时的暂存文件夹用这个名字），已拒绝安装"},
  };
  auto m = bench_.serve(make_test_package("0.2.0"));
  for (const auto& c : cases) {
    // The flag is read from the app's argument list, so it is reset for every case.
    bench_.app().set_args(c.no_hotpatch ? std::vector<std::string>{"vantaro", "--no-hotpatch"} : std::vector<std::string>{"vantaro"});
    // A copy of the served manifest, so its URL, digest and signature stay valid and only the gate
    // can refuse.
    auto cm = m;
    cm.version = c.version;
    cm.min_native = c.min_native;
    auto r = bench_.install(cm);
    ASSERT_FALSE(r) << c.version;
    EXPECT_EQ(r.error(), c.error) << c.version;
  }
  EXPECT_EQ(gets(), 0u);
  // Refusal at a gate creates not even the hotpatch folder.
  EXPECT_FALSE(fs::exists(hot()));
}

TEST_F(Install, VersionsAtTheGateBoundariesPass) {
  struct Case {
    const char* version;
    const char* min_native;
  };
  // "0.1" passes against a client of 0.1.0, so a shorter version counts as equal, not lower; an
  // empty minNative and a pre-release suffix pass too. "0.1" and "0.1.0" then both install with
  // true, so the already-active check compares the version text, not its value.
  const Case cases[] = {{"0.1", "0.1.0"}, {"0.1.0", "0.1"}, {"0.3.0", ""}, {"0.4.0-rc.1", "0.0.1"}};
  for (const auto& c : cases) {
    auto m = bench_.serve(make_test_package(c.version, c.min_native));
    auto r = bench_.install(m);
    ASSERT_TRUE(r) << c.version << ": " << r.error();
    EXPECT_TRUE(*r) << c.version;
  }
}

TEST_F(Install, PoisonedLockAnswersAtOnce) {
  // A poisoned lock refuses before any request.
  bench_.lock()->poison();
  auto r = bench_.install(bench_.serve(make_test_package("0.2.0")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "hotpatch lock poisoned");
  EXPECT_EQ(gets(), 0u);
}

// Delegates to a FakeApp, but its argument list throws: an internal fault inside the install.
class FaultyArgsApp final : public shell::AppHandle {
 public:
  explicit FaultyArgsApp(testing_support::FakeApp& inner) : inner_(inner) {}
  shell::Result<fs::path> app_data_dir() const override { return inner_.app_data_dir(); }
  shell::Result<fs::path> resolve_resource(std::string_view r) const override { return inner_.resolve_resource(r); }
  // The install reads the argument list while holding the lock, so this throw happens inside the
  // locked section.
  const std::vector<std::string>& args() const override { throw std::runtime_error("argument list unavailable"); }
  std::shared_ptr<shell::Window> get_window(std::string_view label) const override { return inner_.get_window(label); }
  void emit(const std::string& e, const support::ordered_json& p) override { inner_.emit(e, p); }
  shell::StateRegistry& states() override { return inner_.states(); }
  shell::Autostart& autostart() override { return inner_.autostart(); }
  const shell::AssetResolver* assets() const override { return inner_.assets(); }
  std::optional<shell::Icon> default_window_icon() const override { return inner_.default_window_icon(); }
  shell::Result<shell::MenuItem> create_menu_item(const std::string& id, const std::string& text) override {
    return inner_.create_menu_item(id, text);
  }
  shell::Result<std::vector<shell::MenuItem>> create_menu(std::vector<shell::MenuItem> items) override {
    return inner_.create_menu(std::move(items));
  }
  shell::Status build_tray(shell::TrayOptions options) override { return inner_.build_tray(std::move(options)); }
  void exit(int code) override { inner_.exit(code); }

 private:
  testing_support::FakeApp& inner_;
};

TEST_F(Install, AFaultInsideTheInstallPoisonsTheLockForGood) {
  auto m = bench_.serve(make_test_package("0.2.0"));
  FaultyArgsApp faulty(bench_.app());
  // The exception reaches the caller, and the lock stays poisoned.
  EXPECT_THROW((void)hotpatch::install_hotpatch_with(faulty, m, bench_.settings()), std::runtime_error);
  EXPECT_TRUE(bench_.lock()->poisoned());
  // Twice, to show that the first refusal does not clear the poison.
  for (int i = 0; i < 2; ++i) {
    auto r = bench_.install(m);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "hotpatch lock poisoned");
  }
  EXPECT_EQ(gets(), 0u);
}

TEST(InstallWithoutLockDeathTest, IsAProgrammingError) {
  // "threadsafe" runs the child by re-executing the test binary rather than forking the live
  // process, which matters because the bench's server runs threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing_support::TempDir dir;
  testing_support::FakeApp app{dir.path()};
  // With no HotpatchLock registered in the app's states, the install aborts the process with this
  // message instead of returning an error.
  EXPECT_DEATH((void)hotpatch::install_hotpatch(app, HotpatchManifest{}), "hotpatch::HotpatchLock is not registered");
}

TEST_F(Install, DownloadFailures) {
  auto pkg = make_test_package("0.2.0");
  auto refusing = testing_support::RefusingPort::create();
  ASSERT_TRUE(refusing);
  struct Case {
    const char* name;
    std::function<std::string()> url;  // arranges the server and gives the address
    std::string error;                 // exact, or a prefix when it ends in ": "
  };
  // Registers a reply on the bench's server and returns the URL that reaches it.
  auto route = [&](const char* path, Reply reply) {
    bench_.server().route(path, std::move(reply));
    return bench_.server().url(path);
  };
  // HTTP failures carry the status and its reason text, with 599 given as unknown; a redirect is
  // followed and the final status reported. A refused connection and a malformed URL only fix the
  // prefix, since their detail comes from the system. A cut-off body is a read failure, not a
  // download failure.
  const Case cases[] = {
      {"404", [&] { return route("/missing", Reply::text("no", 404)); }, "下载热更包失败: HTTP 404 Not Found"},
      {"500", [&] { return route("/broken", Reply::text("no", 500)); }, "下载热更包失败: HTTP 500 Internal Server Error"},
      {"599", [&] { return route("/odd", Reply::text("no", 599)); }, "下载热更包失败: HTTP 599 <unknown status code>"},
      {"redirect to 404", [&] {
         route("/gone", Reply::text("no", 404));
         return route("/moved", Reply::redirect(bench_.server().url("/gone")));
       }, "下载热更包失败: HTTP 404 Not Found"},
      {"refused", [&] { return "http://127.0.0.1:" + std::to_string(refusing->port()) + "/p.tar.gz"; }, "下载热更包失败: "},
      {"bad address", [] { return std::string("not a url"); }, "下载热更包失败: "},
      {"truncated", [&] {
         // Sends the first half of the archive and then stops.
         Reply r = Reply::text(pkg.archive);
         r.truncate_after = pkg.archive.size() / 2;
         return route("/short", r);
       }, "读取热更包失败: "},
  };
  for (const auto& c : cases) {
    auto m = pkg.manifest;
    m.url = c.url();
    auto r = bench_.install(m);
    ASSERT_FALSE(r) << c.name;
    // A prefix case also needs some detail after the prefix, so an empty cause fails.
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(r.error().starts_with(c.error) && r.error().size() > c.error.size()) << c.name << ": " << r.error();
    } else {
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
  }
  EXPECT_FALSE(fs::exists(hot())) << "nothing is written before the archive is verified";
}

// A server that trickles the package passes the wait limit for ever: the rate floor ends the
// download with the usual read failure, and an install waiting behind it then goes ahead.
TEST_F(Install, ATrickleEndsAtTheRateFloorAndFreesTheLock) {
  auto pkg = make_test_package("0.2.0");
  Reply trickle = Reply::text(pkg.archive);
  // Two bytes every 100 ms is 20 bytes a second, far below the 1024-byte floor measured over 600
  // ms, yet each piece arrives well inside any wait limit.
  trickle.piece_size = 2;
  trickle.delay = std::chrono::milliseconds(100);
  bench_.server().route("/trickle.tar.gz", trickle);
  auto slow = pkg.manifest;
  slow.url = bench_.server().url("/trickle.tar.gz");
  auto settings = bench_.settings();
  settings.transfer = {.floor_bytes_per_second = 1024, .window = std::chrono::milliseconds(600)};
  support::Result<bool> first = false;
  std::thread trickled([&] { first = bench_.install(slow, settings); });
  // Waiting for the trickle's request makes sure the first install holds the lock before the
  // second starts.
  ASSERT_TRUE(testing_support::wait_until([&] { return gets() == 1; }));
  auto fine = bench_.serve(pkg);
  // Blocks until the trickle fails and frees the lock; it then installs with true, since the first
  // never activated anything.
  auto second = bench_.install(fine, settings);
  trickled.join();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "读取热更包失败: the download stayed below 1 KiB/s over 600 ms");
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(*second);
}

TEST_F(Install, FollowsRedirectsAndReadsChunkedBodies) {
  auto pkg = make_test_package("0.2.0");
  Reply chunked = Reply::text(pkg.archive);
  // A redirect hop to a chunked body sent in 1000-byte pieces still installs.
  chunked.chunked = true;
  chunked.piece_size = 1000;
  bench_.server().route("/chunked.tar.gz", chunked);
  bench_.server().route("/hop", Reply::redirect(bench_.server().url("/chunked.tar.gz")));
  auto m = pkg.manifest;
  m.url = bench_.server().url("/hop");
  auto r = bench_.install(m);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
}

TEST_F(Install, BodyLargerThanTheBoundIsRefused) {
  auto pkg = make_test_package("0.2.0");
  // The bound holds both when the size is declared up front and when the body is chunked.
  for (bool chunked : {false, true}) {
    Reply reply = Reply::text(pkg.archive);
    reply.chunked = chunked;
    bench_.server().route("/big", reply);
    auto m = pkg.manifest;
    m.url = bench_.server().url("/big");
    auto settings = bench_.settings();
    // One byte under the archive size refuses, with the bound named in bytes; equal to the size
    // installs.
    settings.max_body_bytes = pkg.archive.size() - 1;
    auto r = bench_.install(m, settings);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "读取热更包失败: 热更包大小超过上限（" + std::to_string(pkg.archive.size() - 1) + " 字节），已停止下载");
    settings.max_body_bytes = pkg.archive.size();
    auto fits = bench_.install(m, settings);
    ASSERT_TRUE(fits) << fits.error();
    // Clearing makes 0.2.0 inactive, so the next round installs it again instead of answering
    // false.
    ASSERT_TRUE(hotpatch::clear_hotpatch(bench_.app()));
  }
}

TEST_F(Install, BoundOfWholeMebibytesIsNamedSo) {
  // Incompressible data, so that the archive is larger than 1 MiB.
  std::string noise(1100 * 1024, '\0');
  // Random bytes do not compress, so the archive stays above the 1 MiB bound.
  randombytes_buf(noise.data(), noise.size());
  auto entries = minimal_entries();
  entries.push_back(ui_package::file("ui/noise.bin", noise));
  auto m = bench_.serve(make_test_package("0.2.0", "0.1.0", entries));
  auto settings = bench_.settings();
  // A bound of whole mebibytes is named in MiB rather than in bytes.
  settings.max_body_bytes = 1u << 20;
  auto r = bench_.install(m, settings);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "读取热更包失败: 热更包大小超过上限（1 MiB），已停止下载");
  EXPECT_EQ(hotpatch::InstallSettings{}.max_body_bytes, 256u << 20);
}

TEST_F(Install, DigestTable) {
  auto pkg = make_test_package("0.2.0");
  std::string upper = pkg.manifest.sha256;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  struct Case {
    std::string sha256;
    bool ok;
  };
  // Whitespace on either side, a shortened digest, zeros and an empty string all fail; the
  // upper-case digest passes, so the hex is compared without regard to case.
  const Case cases[] = {
      {pkg.manifest.sha256 + " ", false},
      {pkg.manifest.sha256 + "\n", false},
      {" " + pkg.manifest.sha256, false},
      {pkg.manifest.sha256.substr(1), false},
      {std::string(64, '0'), false},
      {"", false},
      {upper, true},
  };
  for (const auto& c : cases) {
    // A fresh route and manifest each round, so only the sha256 differs.
    auto m = bench_.serve(pkg);
    m.sha256 = c.sha256;
    auto r = bench_.install(m);
    if (c.ok) {
      ASSERT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r) << c.sha256;
      EXPECT_EQ(r.error(), "热更包 sha256 不匹配（下载损坏或被篡改）");
      // A failed digest writes nothing, not even the hotpatch folder.
      EXPECT_FALSE(fs::exists(hot()));
    }
  }
}

TEST_F(Install, SignatureHexRuleThenAValidInstall) {
  auto pkg = make_test_package("0.2.0");
  const std::string& sig = pkg.manifest.signature;
  struct Case {
    std::string signature;
    std::string error;
  };
  // The signature is 128 hex characters. 127 fails on odd length before any digit is read; 130 and
  // 126 are even but decode to the wrong byte count. The length test counts bytes: two UTF-8 bytes
  // plus 126 characters is 128 and fails on the digit, while three bytes plus 126 is 129 and fails
  // on length first. A leading space is a bad digit, not trimmed.
  const Case cases[] = {
      {sig.substr(0, 127), "hex 长度不是偶数"},
      {sig + "ab", "签名格式错误: signature error"},
      {sig.substr(0, 126), "签名格式错误: signature error"},
      {"", "签名格式错误: signature error"},
      {"zz" + sig.substr(2), "非法 hex: invalid digit found in string"},
      {sig.substr(0, 64) + "0g" + sig.substr(66), "非法 hex: invalid digit found in string"},
      {"\xc3\xa9" + sig.substr(2), "非法 hex: invalid digit found in string"},  // é, two bytes
      {"a\xc3\xa9" + sig.substr(3), "非法 hex: invalid digit found in string"},  // split across a pair
      {"\xe4\xb8\x80" + sig.substr(3), "非法 hex: invalid digit found in string"},  // 一, three bytes
      {"\xe4\xb8\x80" + sig.substr(2), "hex 长度不是偶数"},                          // odd byte count
      {" " + sig.substr(1), "非法 hex: invalid digit found in string"},
  };
  for (const auto& c : cases) {
    auto m = bench_.serve(pkg);
    m.signature = c.signature;
    auto r = bench_.install(m);
    ASSERT_FALSE(r) << c.signature;
    EXPECT_EQ(r.error(), c.error) << c.signature;
  }
  // Upper-case hex decodes the same, so the real signature still installs.
  std::string upper = sig;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  auto m = bench_.serve(pkg);
  m.signature = upper;
  auto ok = bench_.install(m);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(*ok);
}

// S + L, little-endian: the same point equation, but a non-canonical scalar.
std::string add_group_order(const std::string& sig_hex) {
  static const std::uint8_t L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                     0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                     0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  // Decodes the 64-byte signature; the second 32 bytes are S.
  auto sig = *support::hex_decode(sig_hex);
  unsigned carry = 0;
  // Adds the table to bytes 32 to 63, least significant first, carrying into the next byte; a
  // carry out of the last byte is dropped.
  for (int i = 0; i < 32; ++i) {
    unsigned sum = sig[32 + i] + L[i] + carry;
    sig[32 + i] = static_cast<std::uint8_t>(sum & 0xff);
    carry = sum >> 8;
  }
  return support::hex_encode(sig);
}

TEST_F(Install, SignatureTable) {
  auto pkg = make_test_package("0.2.0");
  auto other_key = ui_package::generate_key_pair();
  std::string flipped = pkg.archive;
  // One bit changed mid-archive; the digest is recomputed for it below, so only the signature can
  // fail.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x01);
  std::string tar_of_files;
  // Paths and data laid end to end, not an archive: the signature must cover the archive bytes
  // exactly.
  for (const auto& e : minimal_entries()) tar_of_files += e.path + e.data;
  const std::string identity = "01" + std::string(62, '0');
  const std::string not_a_point = "02" + std::string(62, '0');
  struct Case {
    const char* name;
    std::string archive;
    std::string signature;
  };
  const Case cases[] = {
      {"one flipped bit in the archive", flipped, pkg.manifest.signature},
      {"signed over the unpacked files", pkg.archive, ui_package::sign_hex(tar_of_files, testing_support::fixture_key())},
      {"signed by another key", pkg.archive, ui_package::sign_hex(pkg.archive, other_key)},
      {"S plus the group order", pkg.archive, add_group_order(pkg.manifest.signature)},
      {"R of small order", pkg.archive, identity + pkg.manifest.signature.substr(64)},
      {"R not a point", pkg.archive, not_a_point + pkg.manifest.signature.substr(64)},
      {"all zero", pkg.archive, std::string(128, '0')},
  };
  for (const auto& c : cases) {
    auto m = pkg.manifest;
    m.url = bench_.server().url("/case.tar.gz");
    bench_.server().route("/case.tar.gz", Reply::text(c.archive));
    // Each case gets a digest that matches its archive, so the refusal comes from the signature
    // check.
    m.sha256 = support::sha256_hex(c.archive);
    m.signature = c.signature;
    auto r = bench_.install(m);
    ASSERT_FALSE(r) << c.name;
    // Every kind of bad signature gives the same error, and nothing is written.
    EXPECT_EQ(r.error(), "热更包签名校验失败，已拒绝安装") << c.name;
    EXPECT_FALSE(fs::exists(hot())) << c.name;
  }
}

TEST_F(Install, PublicKeyTable) {
  auto m = bench_.serve(make_test_package("0.2.0"));
  const std::string fixture = testing_support::fixture_key().public_hex;
  struct Case {
    std::string key;
    std::string error;
  };
  // The fixture key is 64 hex characters. An odd length and bad digits fail as in the signature
  // table, 31 or 33 bytes fail on length, and only well-formed 32-byte keys reach the point check,
  // which refuses all three.
  const Case cases[] = {
      {fixture.substr(0, 63), "hex 长度不是偶数"},
      {"zz" + fixture.substr(2), "非法 hex: invalid digit found in string"},
      {fixture.substr(0, 62), "公钥长度错误"},
      {fixture + "00", "公钥长度错误"},
      {"02" + std::string(62, '0'), "公钥无效: invalid Ed25519 public key: not a valid curve point"},  // off the curve
      {"01" + std::string(62, '0'), "公钥无效: invalid Ed25519 public key: not a valid curve point"},  // small order
      {std::string(64, '0'), "公钥无效: invalid Ed25519 public key: not a valid curve point"},
  };
  for (const auto& c : cases) {
    // Only the public key is replaced; the other settings keep their defaults.
    auto r = bench_.install(m, {.public_key_hex = c.key});
    ASSERT_FALSE(r) << c.key;
    EXPECT_EQ(r.error(), c.error) << c.key;
  }
}

TEST_F(Install, TheCommandUsesTheBuiltInKey) {
  auto m = bench_.serve(make_test_package("0.2.0"));
  auto r = hotpatch::install_hotpatch(bench_.app(), m);
  // The command always uses the built-in key, so the outcome depends on whether this build was
  // made with the test key.
  if (hotpatch::builtin_public_key_hex() == testing_support::fixture_key().public_hex) {
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(*r);
  } else {
    // A build with another key refuses packages signed by the test key.
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error() == "热更包签名校验失败，已拒绝安装" || r.error().starts_with("公钥无效: ")) << r.error();
  }
  EXPECT_EQ(hotpatch::builtin_public_key_hex().size(), 64u);
}

TEST_F(Install, TarEntryRules) {
  testing_support::TempDir outside;
  auto entries = minimal_entries();
  entries.push_back(ui_package::file("../x", "escaped"));
  entries.push_back(ui_package::file("ui/../../y", "escaped"));
  entries.push_back(ui_package::file("/abs/x", "absolute"));
  // Paths with .. are skipped, a leading slash is dropped so the file lands inside the package,
  // and . parts are removed.
  entries.push_back(ui_package::file("./ui/./dot.txt", "dots"));
  // Entry fields here are path, type, data, link target and modification time.
  entries.push_back({"ui/out", support::TarEntryType::symlink, {}, outside.path().string(), 0});
  // With the link not made, this file lands in a real folder ui/out inside the package.
  entries.push_back(ui_package::file("ui/out/through.txt", "through the link"));
  entries.push_back({"ui/hard", support::TarEntryType::hardlink, {}, (outside / "target.txt").string(), 0});
  entries.push_back(ui_package::file("ui/index.html", "<p>second copy</p>"));
  entries.push_back({"ui/dated.txt", support::TarEntryType::file, "old", {}, 1234567890});
  write_text(outside / "target.txt", "outside target");

  auto m = bench_.serve(make_test_package("0.2.0", "0.1.0", entries));
  auto r = bench_.install(m);
  ASSERT_TRUE(r) << r.error();
  fs::path pkg = versions() / "0.2.0";
  EXPECT_FALSE(fs::exists(versions() / "x"));
  EXPECT_FALSE(fs::exists(hot() / "x"));
  EXPECT_FALSE(fs::exists(pkg / "x"));
  EXPECT_FALSE(fs::exists(versions() / "y"));
  EXPECT_FALSE(fs::exists(hot() / "y"));
  // The absolute path lands inside the package.
  EXPECT_EQ(read_text(pkg / "abs" / "x"), "absolute");
  EXPECT_EQ(read_text(pkg / "ui" / "dot.txt"), "dots");
  EXPECT_FALSE(fs::is_symlink(pkg / "ui" / "out")) << "links are not made";
  EXPECT_EQ(read_text(pkg / "ui" / "out" / "through.txt"), "through the link");
  EXPECT_EQ(names_in(outside.path()), std::vector<std::string>{"target.txt"}) << "nothing written outside";
  EXPECT_EQ(read_text(outside / "target.txt"), "outside target");
  // Hard links are not made either, and nothing takes their place.
  EXPECT_FALSE(fs::exists(fs::symlink_status(pkg / "ui" / "hard")));
  EXPECT_EQ(read_text(pkg / "ui" / "index.html"), "<p>second copy</p>") << "a later entry replaces an earlier one";
  // The entry's time in seconds becomes the file's modification time.
  EXPECT_EQ(fs::last_write_time(pkg / "ui" / "dated.txt").time_since_epoch(),
            (fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1234567890)))).time_since_epoch());
}

// A package signed as it came, so that only the unpack can refuse it.
ui_package::Package signed_archive(std::string archive) {
  ui_package::Package p;
  p.archive = std::move(archive);
  p.manifest = {.version = "0.2.0", .url = "", .sha256 = support::sha256_hex(p.archive),
                .signature = ui_package::sign_hex(p.archive, testing_support::fixture_key()), .min_native = "0.1.0"};
  return p;
}

// Every failed unpack removes its staging folder: a half-written package can be large.
TEST_F(Install, FailedUnpackLeavesNoStaging) {
  const auto good = make_test_package("0.2.0");
  // A 256 KiB tmpfs; mounting it may need privileges the test process lacks, which prepare
  // reports.
  testing_support::SmallFileSystem small(256 * 1024);
  struct Case {
    const char* name;
    std::function<bool()> prepare;  // false: the case cannot run here
    ui_package::Package package;
    std::string error_start;
  };
  auto noise = [] {
    // 600 KiB of random bytes cannot shrink, so the unpack overruns the small file system.
    std::string bytes(600 * 1024, '\0');
    randombytes_buf(bytes.data(), bytes.size());
    auto entries = minimal_entries();
    entries.push_back(ui_package::file("ui/noise.bin", bytes));
    return make_test_package("0.2.0", "0.1.0", entries);
  };
  const Case cases[] = {
      {"corrupt gzip", [] { return true; }, signed_archive(good.archive.substr(0, 20) + std::string(200, 'x')), "解压热更包失败: "},
      {"not gzip at all", [] { return true; }, signed_archive("plain text, not an archive"), "解压热更包失败: "},
      {"full disk",
       [&] {
         if (!small.mounted()) return false;
         fs::create_directories(hot());
         // versions becomes a link to the small file system, so the staging folder is made there.
         fs::create_directory_symlink(small.path(), versions());
         return true;
       },
       noise(), "解压热更包失败: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(hot(), ec);
    if (!c.prepare()) {
      std::printf("skipped %s: this process may not mount a tmpfs\n", c.name);
      continue;
    }
    // A leftover staging folder from an earlier attempt must be gone after the failure as well.
    write_text(versions() / "0.2.0.tmp" / "leftover", "from an earlier attempt");
    auto r = bench_.install(bench_.serve(c.package));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.error_start) && r.error().size() > c.error_start.size()) << r.error();
    // The full-disk error carries the system's message.
    if (std::string_view(c.name) == "full disk") {
      EXPECT_NE(r.error().find("No space left on device"), std::string::npos) << r.error();
    }
    EXPECT_FALSE(fs::exists(versions() / "0.2.0.tmp"));
    EXPECT_FALSE(fs::exists(versions() / "0.2.0"));
    EXPECT_FALSE(fs::exists(hot() / "current.json"));
  }
}

// A small download may unpack to far more: the caps stop it while it unpacks. Folders cost
// inodes however small the archive: those it creates count, and a path's depth is bounded.
TEST_F(Install, UnpackCapsOnBytesEntriesFoldersAndDepth) {
  auto with = [](std::vector<Entry> more) {
    auto entries = minimal_entries();
    for (auto& e : more) entries.push_back(std::move(e));
    return entries;
  };
  // Entries the unpack skips still count.
  auto skipped = [](int n) {
    std::vector<Entry> out;
    for (int i = 0; i < n; ++i) out.push_back(ui_package::file("../skipped-" + std::to_string(i), ""));
    return out;
  };
  const auto base = with({});
  // Unpacked bytes of the minimal package: each entry's data plus the embedded record that
  // make_test_package adds.
  std::uint64_t base_bytes = ui_package::embedded_record("0.2.0", "0.1.0").size();
  for (const auto& e : base) base_bytes += e.data.size();
  // The record is one more entry on top of the listed ones.
  const std::uint64_t base_entries = base.size() + 1;  // and hotpatch.json
  const hotpatch::InstallSettings defaults;
  // chain(n) is ui/ followed by n folders named d.
  auto chain = [](int levels) {
    std::string path = "ui/";
    for (int i = 0; i < levels; ++i) path += "d/";
    return path;
  };
  auto chains = [&](int count, int levels) {
    std::vector<Entry> out;
    for (int i = 0; i < count; ++i) out.push_back(ui_package::file(chain(levels) + std::to_string(i) + "/x", ""));
    return out;
  };
  auto flat = [](int count) {
    std::vector<Entry> out;
    for (int i = 0; i < count; ++i) out.push_back(ui_package::file("ui/f" + std::to_string(i) + "/x", ""));
    return out;
  };
  const std::string too_deep = "热更包里的路径层级超过上限（32 层），已拒绝安装";

  // max_bytes and max_entries replace the settings for the case.
  struct Case {
    const char* name;
    std::function<std::vector<Entry>()> entries;  // made when the case runs: one is 256 MiB
    std::uint64_t max_bytes, max_entries;
    std::string error;  // empty: installs
  };
  const std::string too_large = "热更包解压后超过上限（256 MiB），已拒绝安装";
  const std::string too_many = "热更包条目数超过上限（20000 个），已拒绝安装";
  // Byte cap: 1000 bytes fit exactly, 1001 or two files of 600 go over. Entry cap: five skipped
  // entries fit, six go over. The default byte case writes zeros of 256 MiB plus one minus the
  // base, one byte over, which compresses to a small archive. The default entry case totals 20001
  // entries.
  const Case cases[] = {
      {"bytes at the cap", [&] { return with({ui_package::file("ui/data.bin", std::string(1000, 'a'))}); }, base_bytes + 1000, 100, ""},
      {"bytes one past the cap", [&] { return with({ui_package::file("ui/data.bin", std::string(1001, 'a'))}); }, base_bytes + 1000, 100,
       "热更包解压后超过上限（" + std::to_string(base_bytes + 1000) + " 字节），已拒绝安装"},
      {"bytes past the cap over several files",
       [&] { return with({ui_package::file("ui/a.bin", std::string(600, 'a')), ui_package::file("ui/b.bin", std::string(600, 'b'))}); },
       base_bytes + 1000, 100, "热更包解压后超过上限（" + std::to_string(base_bytes + 1000) + " 字节），已拒绝安装"},
      {"entries at the cap", [&] { return with(skipped(5)); }, 1u << 20, base_entries + 5, ""},
      {"entries one past the cap", [&] { return with(skipped(6)); }, 1u << 20, base_entries + 5,
       "热更包条目数超过上限（" + std::to_string(base_entries + 5) + " 个），已拒绝安装"},
      {"the default byte cap", [&] { return with({ui_package::file("ui/zeros.bin", std::string((256u << 20) + 1 - base_bytes, '\0'))}); },
       defaults.max_unpacked_bytes, defaults.max_entries, too_large},
      {"the default entry cap", [&] { return with(skipped(20000 - static_cast<int>(base_entries) + 1)); }, defaults.max_unpacked_bytes,
       defaults.max_entries, too_many},
      {"a path 32 levels deep", [&] { return with({ui_package::file(chain(30) + "x", "")}); }, defaults.max_unpacked_bytes,
       defaults.max_entries, ""},
      {"a path 33 levels deep", [&] { return with({ui_package::file(chain(31) + "x", "")}); }, defaults.max_unpacked_bytes,
       defaults.max_entries, too_deep},
      {"empty files under 900 nested folders", [&] { return with(chains(10, 900)); }, defaults.max_unpacked_bytes,
       defaults.max_entries, too_deep},
      // ui/ and ui/assets/ are there already; each file then makes one more.
      {"5000 folders", [&] { return with(flat(4998)); }, defaults.max_unpacked_bytes, defaults.max_entries, ""},
      {"5001 folders", [&] { return with(flat(4999)); }, defaults.max_unpacked_bytes, defaults.max_entries,
       "热更包解压出的文件夹数超过上限（5000 个），已拒绝安装"},
  };
  // Pins the default caps that the default-cap cases and error texts rely on.
  EXPECT_EQ(defaults.max_unpacked_bytes, 256u << 20);
  EXPECT_EQ(defaults.max_entries, 20000u);
  EXPECT_EQ(defaults.max_folders, 5000u);
  EXPECT_EQ(defaults.max_depth, 32u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(hot(), ec);
    // An active 0.1.5 shows that a refused package leaves the old pointer and folder alone.
    set_pointer("0.1.5");
    write_text(versions() / "0.1.5" / "ui" / "index.html", "active");
    auto settings = bench_.settings();
    settings.max_unpacked_bytes = c.max_bytes;
    settings.max_entries = c.max_entries;
    auto r = bench_.install(bench_.serve(make_test_package("0.2.0", "0.1.0", c.entries())), settings);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(pointer(), R"({"version":"0.2.0"})");
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(pointer(), R"({"version":"0.1.5"})");
    EXPECT_EQ(names_in(versions()), std::vector<std::string>{"0.1.5"}) << "nothing installed, no staging left";
  }
}

TEST_F(Install, ContentAndRecordChecksDeleteStaging) {
  set_pointer("0.1.5");
  write_text(versions() / "0.1.5" / "ui" / "index.html", "active");
  // An earlier 0.2.0 folder must survive every refused attempt at 0.2.0.
  write_text(versions() / "0.2.0" / "ui" / "index.html", "an earlier copy");
  const std::string incomplete = "热更包内容不完整（缺 ui/index.html 或 agent.js）";
  const std::string record = "热更包内嵌版本信息缺失或与清单不符，已拒绝安装（防降级）";
  auto without = [](const std::string& path) {
    auto e = minimal_entries();
    std::erase_if(e, [&](const Entry& x) { return x.path == path; });
    return e;
  };
  struct Case {
    const char* name;
    std::function<ui_package::Package()> make;
    std::string error;
  };
  auto with_record = [](std::string text) {
    // make_package writes the right record; build the archive by hand to put another one in.
    auto entries = minimal_entries();
    entries.push_back(ui_package::file("hotpatch.json", std::move(text)));
    ui_package::Package p;
    p.archive = *ui_package::write_tar_gz(entries);
    p.manifest = {.version = "0.2.0", .url = "", .sha256 = support::sha256_hex(p.archive),
                  .signature = ui_package::sign_hex(p.archive, testing_support::fixture_key()), .min_native = "0.1.0"};
    return p;
  };
  // agent.js and ui/index.html must both be present as files; a folder at either name counts as
  // missing. The embedded record must match the manifest's version and minNative as text ("0.1"
  // against "0.1.0" is refused), be JSON in UTF-8, and be present.
  const Case cases[] = {
      {"no agent.js", [&] { return make_test_package("0.2.0", "0.1.0", without("agent.js")); }, incomplete},
      {"no ui/index.html", [&] { return make_test_package("0.2.0", "0.1.0", without("ui/index.html")); }, incomplete},
      {"agent.js is a folder", [&] {
         auto e = without("agent.js");
         e.push_back(ui_package::folder("agent.js"));
         return make_test_package("0.2.0", "0.1.0", e);
       }, incomplete},
      {"ui/index.html is a folder", [&] {
         auto e = without("ui/index.html");
         // Makes ui/index.html a folder by putting a file inside it.
         e.push_back(ui_package::file("ui/index.html/inner", "x"));
         return make_test_package("0.2.0", "0.1.0", e);
       }, incomplete},
      {"other minNative", [&] { return with_record(R"({"version":"0.2.0","minNative":"0.1"})"); }, record},
      {"other version", [&] { return with_record(R"({"version":"0.2.1","minNative":"0.1.0"})"); }, record},
      {"not JSON", [&] { return with_record("version=0.2.0"); }, record},
      {"not UTF-8", [&] { return with_record("{\"version\":\"0.2.0\",\"minNative\":\"0.1.0\",\"x\":\"\xff\"}"); }, record},
      {"empty", [&] { return with_record(""); }, record},
      {"no record", [&] {
         auto entries = minimal_entries();
         ui_package::Package p;
         p.archive = *ui_package::write_tar_gz(entries);
         p.manifest = {.version = "0.2.0", .url = "", .sha256 = support::sha256_hex(p.archive),
                       .signature = ui_package::sign_hex(p.archive, testing_support::fixture_key()), .min_native = "0.1.0"};
         return p;
       }, record},
  };
  for (const auto& c : cases) {
    auto m = bench_.serve(c.make());
    auto r = bench_.install(m);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_FALSE(fs::exists(versions() / "0.2.0.tmp")) << c.name;
    // The failed install neither replaces the existing folder of the same version nor leaves
    // staging.
    EXPECT_EQ(read_text(versions() / "0.2.0" / "ui" / "index.html"), "an earlier copy") << c.name;
    EXPECT_EQ(pointer(), R"({"version":"0.1.5"})") << c.name;
    EXPECT_EQ(names_in(versions()), (std::vector<std::string>{"0.1.5", "0.2.0"})) << c.name;
  }
}

TEST_F(Install, NoDataFolderAfterTheDownload) {
  // An empty data folder path makes app_data_dir fail.
  testing_support::FakeApp homeless{{}};
  // A lock must be registered by hand, or the install aborts as in the death test.
  auto lock = std::make_shared<hotpatch::HotpatchLock>();
  ASSERT_TRUE(homeless.states().manage(lock));
  auto m = bench_.serve(make_test_package("0.2.0"));
  auto r = hotpatch::install_hotpatch_with(homeless, m, bench_.settings());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no app data dir: no home folder");
  // The request was made, so the data folder is only asked for after the download.
  EXPECT_EQ(gets(), 1u);
}

TEST_F(Install, StagingFolderCannotBeMade) {
  // A file at the versions name stops the staging folder from being made, and the pointer is never
  // written.
  write_text(versions(), "a file where the versions folder belongs");
  auto r = bench_.install(bench_.serve(make_test_package("0.2.0")));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("mkdir hotpatch tmp: ")) << r.error();
  EXPECT_FALSE(fs::exists(hot() / "current.json"));
}

TEST_F(Install, StagingNameTooLong) {
  // 252 characters fit a 255-byte file name, but the 256 with .tmp do not, so the staging folder
  // cannot be made.
  std::string version = "1." + std::string(250, '1');  // fits as a name, but not with ".tmp"
  auto r = bench_.install(bench_.serve(make_test_package(version)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "mkdir hotpatch tmp: File name too long (os error 36)");
}

// Marks a folder immutable, so that not even root can delete it or its entries.
class Immutable {
 public:
  explicit Immutable(const fs::path& dir) : path_(dir) { ok_ = set(true); }
  ~Immutable() {
    // Cleared only if it was set, so the temporary folder can be removed afterwards.
    if (ok_) set(false);
  }
  bool ok() const { return ok_; }

 private:
  // Reads the flags, then sets or clears the immutable bit; this needs support from the file
  // system and the right privilege, and false reports any failure.
  bool set(bool on) {
    int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }
  fs::path path_;
  bool ok_ = false;
};

TEST_F(Install, RenameFailureRemovesTheStagingFolder) {
  set_pointer("0.1.5");
  write_text(versions() / "0.2.0" / "stuck", "cannot be removed");
  // The existing 0.2.0 folder cannot be removed or replaced, so moving the staging folder into its
  // place fails.
  Immutable guard(versions() / "0.2.0");
  if (!guard.ok()) GTEST_SKIP() << "the file system or this user cannot set the immutable flag";
  auto r = bench_.install(bench_.serve(make_test_package("0.2.0")));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("启用热更包失败: ")) << r.error();
  // The staging folder is removed on that failure, and the pointer keeps 0.1.5.
  EXPECT_FALSE(fs::exists(versions() / "0.2.0.tmp"));
  EXPECT_EQ(pointer(), R"({"version":"0.1.5"})");
}

TEST_F(Install, PointerWriteFailureKeepsTheOldPointer) {
  set_pointer("0.1.5");
  write_text(versions() / "0.1.5" / "ui" / "index.html", "active");
  // A folder at the temporary pointer name makes writing the new pointer fail.
  fs::create_directories(hot() / "current.json.tmp");
  auto r = bench_.install(bench_.serve(make_test_package("0.2.0")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "write current.json: Is a directory (os error 21)");
  EXPECT_EQ(pointer(), R"({"version":"0.1.5"})");
  // The new package folder is already in place, so the rename comes before the pointer write.
  EXPECT_TRUE(fs::is_regular_file(versions() / "0.2.0" / "ui" / "index.html")) << "the new package is in place";
  EXPECT_FALSE(fs::exists(versions() / "0.2.0.tmp"));
  // Pruning runs only after the pointer has switched, so the active 0.1.5 is kept.
  EXPECT_TRUE(fs::exists(versions() / "0.1.5")) << "no prune";
}

TEST_F(Install, PointerSwitchFailureLeavesTheTemporaryCopy) {
  // A folder at the pointer's name: writing the temporary copy succeeds, but renaming it onto the
  // folder fails.
  write_text(hot() / "current.json" / "inner", "a folder where the pointer belongs");
  auto r = bench_.install(bench_.serve(make_test_package("0.2.0")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "切换 current.json: Is a directory (os error 21)");
  // The temporary copy with the new version is left behind.
  EXPECT_EQ(read_text(hot() / "current.json.tmp"), R"({"version":"0.2.0"})");
  EXPECT_TRUE(fs::is_directory(hot() / "current.json"));
  EXPECT_TRUE(fs::is_directory(versions() / "0.2.0"));
}

TEST_F(Install, PointerIsCompactWithUsualEscapes) {
  // Quotes in the version are escaped with a backslash, and its UTF-8 bytes are written as they
  // are, not as escapes; reading the pointer gives back the same version.
  std::string version = "1.0-\"q\"-\xe7\x89\x88";
  auto r = bench_.install(bench_.serve(make_test_package(version)));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(pointer(), "{\"version\":\"1.0-\\\"q\\\"-\xe7\x89\x88\"}");
  EXPECT_EQ(hotpatch::read_current_version(bench_.app()), version);
}

TEST_F(Install, ClearedPointerNoLongerServesTheInstalledPackage) {
  ASSERT_TRUE(bench_.install(bench_.serve(make_test_package("0.2.0"))));
  ASSERT_TRUE(hotpatch::resolve_hot_file(bench_.app(), "index.html"));
  // Clearing switches off the pointer, and files are no longer served from the package.
  ASSERT_TRUE(hotpatch::clear_hotpatch(bench_.app()));
  EXPECT_FALSE(hotpatch::resolve_hot_file(bench_.app(), "index.html"));
  EXPECT_EQ(hotpatch::hotpatch_status(bench_.app()).active_version, std::nullopt);
  EXPECT_TRUE(fs::exists(versions() / "0.2.0")) << "clearing keeps the package";
  // The same version installs again, since it is no longer active.
  auto again = bench_.install(bench_.serve(make_test_package("0.2.0")));
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(*again);
}

}  // namespace
