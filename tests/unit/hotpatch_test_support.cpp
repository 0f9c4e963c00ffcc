/*
 * Builds signed test packages with the fixture key and provides an install bench: a temp data
 * folder, a FakeApp on it, a loopback server and a registered install lock. serve() publishes a
 * package's archive on the server and returns its manifest with the url filled in. install() then
 * runs the real installer, using the fixture public key unless the caller gives another.
 */
#include "hotpatch_test_support.h"

#include <stdexcept>

namespace testing_support {

const ui_package::KeyPair& fixture_key() {
  // Read once on first use; a missing or bad fixture throws so the tests using it fail at once.
  static const ui_package::KeyPair key = [] {
    auto k = ui_package::read_key_file(VANTARO_SOURCE_DIR "/tests/fixtures/ui-package/TEST-ONLY-ed25519.key");
    if (!k) throw std::runtime_error(k.error());
    return *k;
  }();
  return key;
}

std::vector<ui_package::Entry> minimal_entries(const std::string& marker) {
  return {ui_package::folder("ui"), ui_package::file("ui/index.html", "<p>index " + marker + "</p>"),
          ui_package::file("ui/assets/app.js", "console.log('" + marker + "');"),
          ui_package::file("agent.js", "// agent " + marker)};
}

ui_package::Package make_test_package(const std::string& version, const std::string& min_native,
                                      std::vector<ui_package::Entry> entries) {
  // The url stays empty until serve() points it at the loopback server.
  auto p = ui_package::make_package(std::move(entries), {.version = version, .min_native = min_native, .url = ""}, fixture_key());
  if (!p) throw std::runtime_error(p.error());
  return *p;
}

namespace {

LoopbackHttp start_server() {
  auto s = LoopbackHttp::create();
  if (!s) throw std::runtime_error(s.error());
  return std::move(*s);
}

}  // namespace

// dir_ is built before app_ by declaration order, and lock_ has its initializer before the body
// runs. The body registers the lock in the app's state and throws if that fails.
InstallBench::InstallBench() : app_(std::make_unique<FakeApp>(dir_.path())), server_(start_server()) {
  if (auto st = app_->states().manage(lock_); !st) throw std::runtime_error(st.error());
}

hotpatch::HotpatchManifest InstallBench::serve(const ui_package::Package& package, const std::string& name) {
  // Default names count up as pkg-1.tar.gz, pkg-2.tar.gz, so repeated serves never replace an
  // earlier route.
  std::string path = "/" + (name.empty() ? "pkg-" + std::to_string(++served_) + ".tar.gz" : name);
  server_.route(path, Reply::text(package.archive));
  auto m = package.manifest;
  m.url = server_.url(path);
  return m;
}

hotpatch::InstallSettings InstallBench::settings() const { return {.public_key_hex = fixture_key().public_hex}; }

support::Result<bool> InstallBench::install(const hotpatch::HotpatchManifest& manifest, hotpatch::InstallSettings s) {
  // An empty key counts as none given and is replaced by the fixture key.
  if (s.public_key_hex.empty()) s.public_key_hex = fixture_key().public_hex;
  return hotpatch::install_hotpatch_with(*app_, manifest, s);
}

}  // namespace testing_support
