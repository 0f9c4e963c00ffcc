#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/assets.h"
#include "fake_app.h"
#include "hotpatch/commands.h"
#include "hotpatch/protocol.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FakeApp;
using testing_support::TempDir;
using testing_support::write_text;

// Built-in files: answers every path with a marked body, records what it was asked, and
// offers a policy header that the protocol must drop.
class RecordingAssets final : public shell::AssetResolver {
 public:
  // The path is recorded before the miss check, so tests can assert both what was asked and, by an
  // empty list, that the package alone answered. The "builtin:" body prefix and the
  // "x-builtin/type" type let a test spot a fallback answer.
  std::optional<shell::ResolvedAsset> resolve_asset(std::string_view path) const override {
    asked.emplace_back(path);
    if (miss) return std::nullopt;
    return shell::ResolvedAsset{"builtin:" + std::string(path), "x-builtin/type", "default-src 'self'"};
  }
  // Mutable because resolve_asset is const yet must record each call.
  mutable std::vector<std::string> asked;
  // When set, every lookup fails, which drives the 404 test.
  bool miss = false;
};

// Captures a single response; calls counts responder invocations so tests can require exactly one.
struct Answer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int calls = 0;
};

class HotProtocol : public ::testing::Test {
 protected:
  // The files are chosen for the tables below: "a b.woff2" for escapes, data.JSON beside data.json
  // and Index.HTML for case, noext for the index rule. Two secret.txt copies sit beside ui and at
  // the data root as targets for escape attempts. SetUp is also called again inside a test to
  // restore this state.
  void SetUp() override {
    app_.set_assets(&assets_);
    write_text(ui() / "index.html", "<p>package index");
    write_text(ui() / "assets" / "app.js", "package js");
    write_text(ui() / "fonts" / "a b.woff2", "font bytes");
    write_text(ui() / "data.JSON", "{}");
    write_text(ui() / "data.json", "[]");
    write_text(ui() / "Index.HTML", "upper");
    write_text(ui() / "pic.svg", "<svg/>");
    write_text(ui() / "noext", "plain");
    write_text(pkg() / "secret.txt", "beside ui");
    write_text(dir_ / "secret.txt", "far outside");
    pointer("0.2.0");
  }
  fs::path hot() const { return dir_.path() / "hotpatch"; }
  fs::path pkg() const { return hot() / "versions" / "0.2.0"; }
  fs::path ui() const { return pkg() / "ui"; }
  // The version is spliced into the JSON unescaped, so tests can write odd pointers such as "..",
  // "" or "0.2.0/".
  void pointer(const std::string& version) { write_text(hot() / "current.json", "{\"version\":\"" + version + "\"}"); }

  Answer get(const std::string& path) {
    Answer a;
    shell::ProtocolRequest req{"GET", "hot://localhost" + path, path};
    // The answer is read after serve_hot returns, so a responder that was not called synchronously
    // would leave calls at 0 and fail the checks.
    hotpatch::serve_hot(app_, req, shell::ProtocolResponder([&](shell::ProtocolResponse r) {
      ++a.calls;
      a.status = r.status;
      a.headers = r.headers;
      a.body = r.body;
    }));
    return a;
  }

  TempDir dir_;
  // Declared after dir_, and members are initialised in declaration order, so the temp folder
  // exists when FakeApp receives its path.
  FakeApp app_{dir_.path()};
  RecordingAssets assets_;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

Headers type(const std::string& mime) { return {{"content-type", mime}}; }

// Empty, "/" and repeated-slash paths all reach index.html. Unknown paths and paths without an
// extension also get index.html, even noext, which exists as a file. MIME lookup is
// case-sensitive, so data.JSON and Index.HTML come back as octet-stream.
TEST_F(HotProtocol, PackageFilesTable) {
  struct Case {
    const char* path;
    const char* body;
    const char* mime;
  };
  const Case cases[] = {
      {"/", "<p>package index", "text/html"},
      {"", "<p>package index", "text/html"},
      {"///", "<p>package index", "text/html"},
      {"/index.html", "<p>package index", "text/html"},
      {"//index.html", "<p>package index", "text/html"},
      {"/settings/profile", "<p>package index", "text/html"},
      {"/assets/", "<p>package index", "text/html"},
      {"/noext", "<p>package index", "text/html"},  // no extension: the index rule wins
      {"/assets/app.js", "package js", "text/javascript"},
      {"/data.JSON", "{}", "application/octet-stream"},
      {"/data.json", "[]", "application/json"},
      {"/Index.HTML", "upper", "application/octet-stream"},
      {"/pic.svg", "<svg/>", "image/svg+xml"},
  };
  for (const auto& c : cases) {
    auto a = get(c.path);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(a.status, 200) << c.path;
    EXPECT_EQ(a.headers, type(c.mime)) << c.path;
    EXPECT_EQ(a.body, c.body) << c.path;
  }
  // An empty record proves that every case above, including the index ones, came from the package.
  EXPECT_TRUE(assets_.asked.empty()) << "the package had every file";
}

// Every case misses in the package and reaches the resolver with the request path unaltered.
// "a%20b.woff2" does not match the existing "a b.woff2", and ".." steps that leave ui are refused
// instead of reading a secret.txt. The single content-type header shows that the resolver's third
// field is not forwarded.
TEST_F(HotProtocol, FallsBackToTheBuiltInFileWithSlashPath) {
  struct Case {
    const char* path;
    const char* asked;
  };
  const Case cases[] = {
      {"/assets/missing.js", "/assets/missing.js"},
      {"/fonts/a%20b.woff2", "/fonts/a%20b.woff2"},  // escapes are not decoded for the package
      {"/../../secret.txt", "/../../secret.txt"},
      {"/..%2f..%2fsecret.txt", "/..%2f..%2fsecret.txt"},
      {"/%2e%2e/secret.txt", "/%2e%2e/secret.txt"},
      {"/assets/../../secret.txt", "/assets/../../secret.txt"},
      {"/../secret.txt", "/../secret.txt"},
  };
  for (const auto& c : cases) {
    assets_.asked.clear();
    auto a = get(c.path);
    EXPECT_EQ(a.status, 200) << c.path;
    EXPECT_EQ(a.headers, type("x-builtin/type")) << "one header, no policy: " << c.path;
    EXPECT_EQ(a.body, std::string("builtin:") + c.asked) << c.path;
    EXPECT_EQ(assets_.asked, std::vector<std::string>{c.asked}) << c.path;
  }
}

// A ".." that lands back inside ui is accepted: assets/../assets/app.js normalises to
// assets/app.js.
TEST_F(HotProtocol, InsideRootDotDotStillServesFromThePackage) {
  auto a = get("/assets/../assets/app.js");
  EXPECT_EQ(a.body, "package js");
  EXPECT_EQ(a.headers, type("text/javascript"));
}

// Links are followed and their targets checked. out.txt leads to the root file, up to the package
// folder, far to the temp root, and sib.txt into ui2. ui2 shares the text prefix "ui", so it
// separates a whole-component comparison from a string-prefix one.
TEST_F(HotProtocol, LinksLeadingOutOfUiAreNotServed) {
  fs::create_symlink(dir_ / "secret.txt", ui() / "out.txt");
  fs::create_directory_symlink(pkg(), ui() / "up");
  fs::create_directory_symlink(dir_.path(), ui() / "far");
  write_text(pkg().parent_path() / "ui2" / "x.txt", "sibling");
  fs::create_symlink(pkg().parent_path() / "ui2" / "x.txt", ui() / "sib.txt");
  fs::create_symlink(ui() / "assets" / "app.js", ui() / "inside.js");
  for (const char* path : {"/out.txt", "/up/secret.txt", "/far/secret.txt", "/sib.txt"}) {
    auto a = get(path);
    EXPECT_EQ(a.body, std::string("builtin:") + path) << path;
  }
  auto inside = get("/inside.js");
  EXPECT_EQ(inside.body, "package js") << "a link that stays inside ui is fine";
}

TEST_F(HotProtocol, UiFolderAsALinkIsResolvedBeforeTheCheck) {
  // The canonical root is compared, so a ui folder that is itself a link to another package's
  // files still serves them but nothing beside them; one leading out of the store serves nothing.
  write_text(hot() / "versions" / "shared" / "real-ui" / "index.html", "linked index");
  write_text(hot() / "versions" / "shared" / "beside.txt", "beside");
  fs::remove_all(ui());
  fs::create_directory_symlink(hot() / "versions" / "shared" / "real-ui", ui());
  EXPECT_EQ(get("/").body, "linked index");
  EXPECT_EQ(get("/../beside.txt").body, "builtin:/../beside.txt");

  // A separate temp folder lies outside the hotpatch store entirely.
  TempDir elsewhere;
  write_text(elsewhere / "real-ui" / "index.html", "outside index");
  // fs::remove deletes only the link, leaving the shared real-ui target in place.
  fs::remove(ui());
  fs::create_directory_symlink(elsewhere / "real-ui", ui());
  EXPECT_EQ(get("/").body, "builtin:/index.html");
}

// 0.8.0 exists, so "0.8.0/../../../outside" walks versions/0.8.0 up three levels to the data root
// and then into outside/ui. That folder really holds an index.html, so only the shape of the name
// can cause the refusal. hotpatch_status must agree that no version is active.
TEST_F(HotProtocol, PointerThatIsNotOneFolderNameIsNoPackage) {
  // A package laid out outside the store, where the pointer's dots would lead.
  write_text(dir_ / "outside" / "ui" / "index.html", "outside index");
  fs::create_directories(hot() / "versions" / "0.8.0");
  const char* versions[] = {"0.8.0/../../../outside", "0.2.0/", "..", ""};
  for (const char* version : versions) {
    pointer(version);
    EXPECT_EQ(get("/").body, "builtin:/index.html") << version;
    EXPECT_FALSE(hotpatch::hotpatch_status(app_).active_version) << version;
  }
  pointer("0.2.0");
  EXPECT_EQ(get("/").body, "<p>package index");
  EXPECT_EQ(hotpatch::hotpatch_status(app_).active_version, "0.2.0");
}

// A folder named with an extension is neither served as a file nor given the index rule; the path
// goes to the resolver unchanged.
TEST_F(HotProtocol, FoldersAreNotFiles) {
  fs::create_directories(ui() / "dir.v1");
  auto a = get("/dir.v1");
  EXPECT_EQ(a.body, "builtin:/dir.v1");
}

// Each case rebuilds the files with SetUp and resets args, since the first case leaves
// --no-hotpatch set. An extensionless path falls back as /index.html, so the index rule is applied
// before the resolver is asked.
TEST_F(HotProtocol, NoUsablePackageServesTheBuiltInUi) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"--no-hotpatch", [&] { app_.set_args({"vantaro", "--no-hotpatch"}); }},
      {"pointer below 0.1.0", [&] {
         pointer("0.0.9");
         write_text(hot() / "versions" / "0.0.9" / "ui" / "index.html", "old");
       }},
      {"pointer to a missing folder", [&] { pointer("0.3.0"); }},
      {"no pointer", [&] { fs::remove(hot() / "current.json"); }},
      {"malformed pointer", [&] { write_text(hot() / "current.json", "{"); }},
      {"package without ui", [&] { fs::remove_all(ui()); }},
  };
  for (const auto& c : cases) {
    SetUp();
    app_.set_args({"vantaro"});
    c.arrange();
    assets_.asked.clear();
    auto a = get("/settings/profile");
    EXPECT_EQ(a.body, "builtin:/index.html") << c.name;
    EXPECT_EQ(assets_.asked, std::vector<std::string>{"/index.html"}) << c.name;
  }
}

// Clearing and then rewriting the pointer switches serving both ways with no restart, so no
// package choice is cached between requests.
TEST_F(HotProtocol, ClearedPointerNoLongerServesThePackage) {
  EXPECT_EQ(get("/assets/app.js").body, "package js");
  ASSERT_TRUE(hotpatch::clear_hotpatch(app_));
  EXPECT_EQ(get("/assets/app.js").body, "builtin:/assets/app.js");
  pointer("0.2.0");
  EXPECT_EQ(get("/assets/app.js").body, "package js") << "read afresh on every request";
}

// A miss in both places gives one 404 with no headers and an empty body. A null resolver also
// counts as a miss, while package files are still served.
TEST_F(HotProtocol, MissEverywhereIs404WithNoHeader) {
  assets_.miss = true;
  auto a = get("/assets/missing.js");
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(a.status, 404);
  EXPECT_TRUE(a.headers.empty());
  EXPECT_TRUE(a.body.empty());

  app_.set_assets(nullptr);
  EXPECT_EQ(get("/assets/missing.js").status, 404);
  EXPECT_EQ(get("/assets/app.js").body, "package js");
}

// With current.json removed, every request goes to the real embedded store.
TEST_F(HotProtocol, RealBuiltInStoreAsFallback) {
  auto store = config::EmbeddedAssetStore::built_in();
  app_.set_assets(&store);
  fs::remove(hot() / "current.json");
  auto page = get("/settings/profile");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers, type("text/html"));
  EXPECT_EQ(page.body, *store.lookup_asset("/index.html"));
  auto missing = get("/assets/app.js");
  EXPECT_EQ(missing.headers, type("text/html")) << "the page document, whatever the path";
  EXPECT_EQ(missing.body, *store.lookup_asset("/index.html"));
}

// The match is exact and case-sensitive on the text after the last dot: dir/x.min.js maps by .js,
// x.tar.gz by the unmapped .gz. .htm is not mapped, and "a." or no dot gives octet-stream.
TEST(HotMimeType, Table) {
  struct Case {
    const char* path;
    const char* mime;
  };
  const Case cases[] = {
      {"a.js", "text/javascript"},       {"a.mjs", "text/javascript"},   {"a.css", "text/css"},
      {"a.html", "text/html"},           {"a.json", "application/json"}, {"a.map", "application/json"},
      {"a.svg", "image/svg+xml"},        {"a.png", "image/png"},         {"a.jpg", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},          {"a.gif", "image/gif"},         {"a.webp", "image/webp"},
      {"a.ico", "image/x-icon"},         {"a.wasm", "application/wasm"}, {"a.woff", "font/woff"},
      {"a.woff2", "font/woff2"},         {"a.ttf", "font/ttf"},          {"a.otf", "font/otf"},
      {"a.txt", "text/plain"},           {"a.htm", "application/octet-stream"},
      {"app.JS", "application/octet-stream"}, {"image.PNG", "application/octet-stream"},
      {"a.", "application/octet-stream"},      {"a", "application/octet-stream"},
      {"x.tar.gz", "application/octet-stream"}, {"dir/x.min.js", "text/javascript"},
  };
  for (const auto& c : cases) EXPECT_EQ(hotpatch::hot_mime_type(c.path), c.mime) << c.path;
}

}  // namespace
