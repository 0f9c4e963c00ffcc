#pragma once
// UI packages for tests, made and signed with the maintainer tool's library and the
// test-only key of tests/fixtures/ui-package, served from a loopback server.
#include <memory>
#include <string>
#include <vector>

#include "fake_app.h"
#include "hotpatch/install.h"
#include "loopback_http.h"
#include "temp_dir.h"
#include "ui_package.h"

namespace testing_support {

// The fixture key pair (test-only; never a deployment's key).
const ui_package::KeyPair& fixture_key();

// ui/index.html, ui/assets/app.js and agent.js.
std::vector<ui_package::Entry> minimal_entries(const std::string& marker = "v");

// Signed with the fixture key; the manifest's url is left empty.
ui_package::Package make_test_package(const std::string& version, const std::string& min_native = "0.1.0",
                                      std::vector<ui_package::Entry> entries = minimal_entries());

// A data folder with the install lock registered, and a loopback server for packages.
class InstallBench {
 public:
  InstallBench();
  FakeApp& app() { return *app_; }
  LoopbackHttp& server() { return server_; }
  const std::filesystem::path& data() const { return dir_.path(); }
  std::filesystem::path hot() const { return dir_.path() / "hotpatch"; }
  std::shared_ptr<hotpatch::HotpatchLock> lock() { return lock_; }

  // Serves the archive at /<name> and returns its manifest with that url.
  hotpatch::HotpatchManifest serve(const ui_package::Package& package, const std::string& name = "");
  support::Result<bool> install(const hotpatch::HotpatchManifest& manifest, hotpatch::InstallSettings settings = {});

  hotpatch::InstallSettings settings() const;

 private:
  TempDir dir_;
  std::unique_ptr<FakeApp> app_;
  LoopbackHttp server_;
  std::shared_ptr<hotpatch::HotpatchLock> lock_ = std::make_shared<hotpatch::HotpatchLock>();
  int served_ = 0;
};

}  // namespace testing_support
