#pragma once
// Shared pieces of the provisioning tests: tiny Bun tarballs, a loopback registry serving
// them with their integrity, a fake Bun, and an application handle with its provision lock.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "fake_app.h"
#include "loopback_http.h"
#include "runtime/manifest.h"
#include "runtime/paths.h"
#include "support/json.h"

namespace testing_support {

struct TarFile {
  std::string path;
  std::string content;
};

// A gzip-compressed ustar archive of regular files, in the given order.
std::string make_tar_gz(const std::vector<TarFile>& files);
// The same without compression.
std::string make_tar(const std::vector<TarFile>& files);
// Any bytes, gzip-compressed.
std::string gzip_bytes(const std::string& bytes);

// "sha512-" and the base64 of the body's SHA-512 digest.
std::string sri_of(const std::string& body);

// A Bun stand-in: "--version" prints the version; "add" records its arguments, working folder
// and environment in add.log in the working folder and lays out the CLI entry and
// managed-chrome.js with the upstream texts, as installing the CLI would.
std::string fake_bun_script(int version_exit = 0);
// The managed-chrome.js text the real CLI carries.
std::string upstream_managed_chrome();

// A Bun package tarball whose package/bin/bun is the given script.
std::string bun_package(const std::string& bun_script);

// Routes the version document (with the tarball's integrity) and the tarball of one build.
void serve_build(LoopbackHttp& server, const std::string& platform, const std::string& version,
                 const std::string& tarball);
// The package document's path, the scope's slash escaped as npm asks for it.
std::string metadata_path(const std::string& platform);
// A package document with one version whose dist record is `dist`.
std::string package_doc(const std::string& version, const support::json& dist);
std::string tarball_path(const std::string& platform, const std::string& version);

runtime::RuntimeManifest manifest_for(const std::string& registry);

// A FakeApp over a data folder, with the shell's ProvisionLock registered.
struct ProvisionApp {
  explicit ProvisionApp(std::filesystem::path data_dir);
  FakeApp app;
  runtime::RuntimePaths paths;
  // The runtime-progress payloads, in order, as compact JSON.
  std::vector<std::string> progress() const;
  // "step:percent" for each runtime-progress event, the label after a download step.
  std::vector<std::string> steps() const;
};

// Proxy variables of the machine would send loopback requests elsewhere: unset while this
// lives, restored afterwards.
class NoProxyEnv {
 public:
  NoProxyEnv();
  ~NoProxyEnv();
  NoProxyEnv(const NoProxyEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Writes to regular files beyond `bytes` fail with EFBIG while this lives, even for root.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;

 private:
  std::uint64_t old_soft_ = 0;
  void (*old_handler_)(int) = nullptr;
};

// The requests of the server whose path is one of a build's tarballs.
std::size_t tarball_requests(const LoopbackHttp& server);

}  // namespace testing_support
