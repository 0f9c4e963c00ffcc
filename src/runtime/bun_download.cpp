/*
 * Installs a Bun executable from an npm-style registry. install_bun tries each BunBuild in order,
 * and install_bun_build first calls download. download reads the package document's dist.integrity
 * for the manifest's version, then fetches the tarball into memory while DownloadProgress turns
 * byte counts into runtime-progress percentages, and rejects a body whose SHA-512 differs. The
 * client is released before unpack_bun finds the bin/bun entry, streams it into a fresh staging
 * file and commits that file to bun_exe. A build that installs but fails bun_works is deleted, and
 * the next build is tried.
 */
#include "runtime/bun_download.h"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <system_error>

#include "platform/executables.h"
#include "runtime/cli_env.h"
#include "runtime/progress.h"
#include "support/archive.h"
#include "support/crypto.h"
#include "support/fs.h"
#include "support/http.h"

namespace runtime {
namespace {

// A package document lists every version; this only stops a runaway answer.
constexpr std::size_t max_metadata = std::size_t{64} << 20;

// versions[<version>].dist.integrity of the package document.
support::Result<std::string> published_integrity(support::HttpClient& client, const std::string& url,
                                                 const std::string& version) {
  auto body = client.get_all(url, max_metadata);
  if (!body) return support::fail("metadata " + url + ": " + body.error());
  auto doc = support::parse_strict(*body);
  if (!doc) return support::fail("metadata " + url + ": " + doc.error());
  const support::json* node = &*doc;
  // Walks versions, then <version>, then dist, then integrity. Any step that is not an object
  // holding the key leaves node null; for example, a document without the manifest's version under
  // versions fails below with the "no dist.integrity" message.
  for (const std::string& key : {std::string("versions"), version, std::string("dist"), std::string("integrity")}) {
    node = node->is_object() && node->contains(key) ? &(*node)[key] : nullptr;
    if (!node) break;
  }
  if (!node || !node->is_string()) return support::fail("metadata " + url + " has no dist.integrity for " + version);
  std::string integrity = node->get<std::string>();
  // Refused before the tarball is fetched: a value without a SHA-512 entry can check nothing.
  if (auto usable = support::sri_matches(integrity, {}); !usable)
    return support::fail("metadata " + url + ": " + usable.error());
  return integrity;
}

// The whole body in memory, with a progress event whenever the whole percentage changes.
support::Result<std::string> read_body(shell::AppHandle& app, support::Response& response, const BunBuild& build,
                                       const DownloadLimits& limits) {
  DownloadProgress progress(response.content_length());
  auto body = support::read_body(response, {.max_bytes = limits.max_body, .capacity_hint = limits.reserve_cap},
                                 [&](std::size_t n) {
                                   if (auto percent = progress.on_read(n)) emit_progress(app, "download", build.label, *percent);
                                 });
  if (body) return std::move(*body);
  // A status error carries the HTTP text, too_large names limits.max_body, and any other kind
  // keeps the reader's own text.
  switch (body.error().kind) {
    case support::BodyError::status: return support::fail(fmt::format("download {}: HTTP {}", build.label, body.error().text));
    case support::BodyError::too_large:
      return support::fail(fmt::format("read {}: body larger than {} bytes", build.label, limits.max_body));
    default: return support::fail(fmt::format("read {}: {}", build.label, body.error().text));
  }
}

support::Result<std::string> download(shell::AppHandle& app, const RuntimeManifest& manifest, const BunBuild& build,
                                      const DownloadLimits& limits) {
  // Each call makes its own client; the request deadline and rate floor come from limits.transfer,
  // and the other settings are fixed here.
  auto client = support::HttpClient::create(
      {.user_agent = "vantaro-desktop", .max_redirects = 10, .wait_timeout = std::chrono::seconds(30), .bounds = limits.transfer});
  if (!client) return support::fail("http client: " + client.error());
  // The integrity value is fetched first, so a missing or unusable one fails before the tarball is
  // requested at all.
  auto integrity =
      published_integrity(*client, bun_metadata_url(manifest.registry, build.platform), manifest.bun_version);
  if (!integrity) return support::fail(fmt::format("download {}: {}", build.label, integrity.error()));
  auto response = client->get(bun_tarball_url(manifest.registry, build.platform, manifest.bun_version));
  if (!response) return support::fail(fmt::format("download {}: {}", build.label, response.error()));
  auto body = read_body(app, *response, build, limits);
  if (!body) return body;
  // An error from the check and a plain mismatch both end the download with the same message.
  auto matches = support::sri_matches(*integrity, *body);
  if (!matches || !*matches)
    return support::fail(fmt::format("download {}: the tarball's SHA-512 digest differs from the registry's integrity value",
                                     build.label));
  return body;
}

support::Status unpack_bun(std::string_view tarball, const RuntimePaths& paths) {
  auto reader = support::TarReader::open_gzip_tar(tarball);
  if (!reader) return support::fail("read tar: " + reader.error());
  // Entries are read in archive order and the first one is_bun_entry accepts is used; reaching the
  // end (an empty entry) without a match is an error.
  for (;;) {
    auto entry = reader->next();
    if (!entry) return support::fail("tar entry: " + entry.error());
    if (!*entry) return support::fail("bun binary not found in tarball");
    if (is_bun_entry((*entry)->path)) break;
  }
  // A failed copy or move leaves the staging file; the next attempt removes it unopened.
  auto file = support::OutFile::create_fresh(paths.bin_dir / (platform::executable_name("bun") + ".download"),
                                             platform::kExecutableMode);
  if (!file) return support::fail("create bun: " + file.error());
  auto copied = reader->read_data([&](std::string_view piece) { return file->write(piece); });
  if (!copied) return support::fail("write bun: " + copied.error());
  if (auto st = file->commit(paths.bun_exe); !st) return support::fail("install bun: " + st.error());
  return {};
}

}  // namespace

std::optional<unsigned> DownloadProgress::on_read(std::size_t bytes) {
  // Example with 1000 announced bytes: reads of 250 and then 5 give 25 and then nothing, since 255
  // * 100 / 1000 is still 25; a body longer than announced stays at 100. Without a length, the
  // first read yields 255 and later reads yield nothing.
  received_ += bytes;
  unsigned percent = 255;
  if (announced_ && *announced_ != 0)
    percent = static_cast<unsigned>(std::min<std::uint64_t>(received_ * 100 / *announced_, 100));
  if (percent == last_sent_) return std::nullopt;
  last_sent_ = percent;
  return percent;
}

const std::vector<BunBuild>& bun_builds() {
  // Built once on the first call, in the order platform::bun_targets gives; a baseline target gets
  // the compatibility-mode label.
  static const std::vector<BunBuild> builds = [] {
    std::vector<BunBuild> out;
    for (const auto& target : platform::bun_targets())
      out.push_back({std::string(target.platform), target.baseline ? "核心组件（兼容模式）" : "核心组件"});
    return out;
  }();
  return builds;
}

std::string bun_tarball_url(std::string_view registry, const std::string& platform, const std::string& version) {
  return fmt::format("{}/@oven/bun-{}/-/bun-{}-{}.tgz", trim_registry(registry), platform, platform, version);
}

std::string bun_metadata_url(std::string_view registry, const std::string& platform) {
  // The scope's slash escaped, as npm itself asks for a scoped package's document.
  return fmt::format("{}/@oven%2fbun-{}", trim_registry(registry), platform);
}

bool is_bun_entry(std::string_view tar_path) {
  // Example: package/bin/<bun name> splits into the name and the parent package/bin, whose last
  // part is bin, so the result is true; bin/<bun name> is also true, while a bare name or
  // xbin/<bun name> is false.
  auto cut = tar_path.find_last_of("/\\");
  if (cut == std::string_view::npos || tar_path.substr(cut + 1) != platform::executable_name("bun")) return false;
  std::string_view parent = tar_path.substr(0, cut);
  auto before = parent.find_last_of("/\\");
  return parent.substr(before == std::string_view::npos ? 0 : before + 1) == "bin";
}

support::Status install_bun_build(shell::AppHandle& app, const RuntimePaths& paths, const RuntimeManifest& manifest,
                                  const BunBuild& build, const DownloadLimits& limits) {
  std::string tarball;
  {
    // The client and its response end here, before the long unpack.
    auto body = download(app, manifest, build, limits);
    if (!body) return support::fail(body.error());
    tarball = std::move(*body);
  }
  // Percent 255 marks a step that has no measurable share.
  emit_progress(app, "extract", "正在展开核心组件", 255);
  return unpack_bun(tarball, paths);
}

support::Status install_bun(shell::AppHandle& app, const RuntimePaths& paths, const RuntimeManifest& manifest,
                            const std::vector<BunBuild>& builds, const DownloadLimits& limits) {
  // An install failure returns at once without trying later builds. Only a build that installs but
  // fails the run check is removed, so that the next build can take its place.
  for (const auto& build : builds) {
    if (auto st = install_bun_build(app, paths, manifest, build, limits); !st) return st;
    if (bun_works(paths.bun_exe, limits.version_check)) return {};
    std::error_code ignored;
    fs::remove(paths.bun_exe, ignored);
  }
  return support::fail("bun 无法在本机运行（CPU 不受支持）");
}

}  // namespace runtime
