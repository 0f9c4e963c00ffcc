#pragma once
// The Bun step: a build's tarball from the manifest's registry, checked, unpacked, put in place.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/cli_env.h"
#include "runtime/manifest.h"
#include "runtime/paths.h"
#include "shell/app_handle.h"
#include "support/http.h"

namespace runtime {

struct BunBuild {
  std::string platform;  // "linux-x64"
  std::string label;     // shown in progress events and messages
};

// The builds this machine tries, in order; the second only when the first cannot run.
const std::vector<BunBuild>& bun_builds();

struct DownloadLimits {
  // Room reserved from an announced length; the buffer grows past it as data arrives.
  std::size_t reserve_cap = std::size_t{256} << 20;
  // A body longer than this ends the download.
  std::size_t max_body = std::size_t{512} << 20;
  // How long the installed build's "--version" may take before it counts as not running.
  std::chrono::milliseconds version_check = kBunVersionTimeLimit;
  // Rate floor and deadline of each request.
  support::TransferBounds transfer{};
};

// The percentage a download reports after each non-empty read: received * 100 / announced,
// capped at 100, or 255 without a (non-zero) announced length; sent only when it changes.
class DownloadProgress {
 public:
  explicit DownloadProgress(std::optional<std::uint64_t> announced) : announced_(announced) {}
  // The value to send after a read of `bytes`, or nothing when it is the one sent last.
  std::optional<unsigned> on_read(std::size_t bytes);

 private:
  std::optional<std::uint64_t> announced_;
  std::uint64_t received_ = 0;
  std::optional<unsigned> last_sent_;
};

// <registry>/@oven/bun-<platform>/-/bun-<platform>-<version>.tgz, the registry trimmed.
std::string bun_tarball_url(std::string_view registry, const std::string& platform, const std::string& version);
// The registry's package document of @oven/bun-<platform>, whose versions carry dist.integrity.
std::string bun_metadata_url(std::string_view registry, const std::string& platform);

// True for a tar path whose last two components, split at "/" and "\", are exactly bin and bun.
bool is_bun_entry(std::string_view tar_path);

// Downloads one build and puts its bun at bun_exe through the staging file bun.download.
support::Status install_bun_build(shell::AppHandle& app, const RuntimePaths& paths, const RuntimeManifest& manifest,
                                  const BunBuild& build, const DownloadLimits& limits = {});

// Tries the builds in order until one installs and runs; a failed install ends the step.
support::Status install_bun(shell::AppHandle& app, const RuntimePaths& paths, const RuntimeManifest& manifest,
                            const std::vector<BunBuild>& builds = bun_builds(), const DownloadLimits& limits = {});

}  // namespace runtime
