/*
 * Downloads the UI package a manifest names, checks its SHA-256 digest and Ed25519 signature
 * against a hex key, unpacks it into a staging folder under versions/, checks its contents and
 * embedded hotpatch.json, renames it into place, then points current.json at it and prunes every
 * other version folder. install_hotpatch fills InstallSettings with the built-in key and calls
 * install_hotpatch_with, which holds the HotpatchLock from app state while install_locked runs, so
 * two installs never interleave. The order matters: version checks come before the download,
 * verification before anything touches disk, and the pointer is written only after the rename
 * succeeds, so current.json never names a half-unpacked package.
 */
#include "hotpatch/install.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "hotpatch/commands.h"
#include "hotpatch/versions.h"
#include "support/archive.h"
#include "support/crypto.h"
#include "support/fs.h"
#include "support/hex.h"
#include "support/http.h"
#include "support/json.h"
#include "support/utf8.h"

#ifndef VANTARO_HOTPATCH_PUBKEY
#error "VANTARO_HOTPATCH_PUBKEY (the UI-package verification key) must be set by the build"
#endif

namespace hotpatch {

namespace fs = std::filesystem;

namespace {

// An announced Content-Length only sizes the first allocation, and only up to this.
constexpr std::size_t kCapacityHintLimit = 64u << 20;

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

std::string size_text(std::size_t bytes) {
  // A size that is a whole number of MiB prints in MiB, otherwise as a raw byte count: the default
  // 256u << 20 = 268435456 divides by 1 << 20 and shows as "256 MiB".
  if (bytes % (1u << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  return fmt::format("{} 字节", bytes);
}

support::Result<std::string> download(const std::string& url, std::size_t max_body, const support::TransferBounds& bounds) {
  auto client = support::HttpClient::create({.user_agent = "corvelle-desktop", .max_redirects = 10,
                                             .wait_timeout = std::chrono::seconds(30), .bounds = bounds});
  if (!client) return support::fail("http client: " + client.error());
  auto response = client->get(url);
  if (!response) return support::fail("下载热更包失败: " + response.error());
  // With the default 256 MiB body cap the first allocation is capped at 64 MiB; a smaller cap such
  // as 1 MiB is used as the hint itself.
  auto body = support::read_body(*response, {.max_bytes = max_body, .capacity_hint = std::min(kCapacityHintLimit, max_body)});
  if (body) return std::move(*body);
  // Each failure kind gets its own message, and only too_large reports the cap that stopped the
  // read.
  switch (body.error().kind) {
    case support::BodyError::status: return support::fail("下载热更包失败: HTTP " + body.error().text);
    case support::BodyError::too_large:
      return support::fail(fmt::format("读取热更包失败: 热更包大小超过上限（{}），已停止下载", size_text(max_body)));
    default: return support::fail("读取热更包失败: " + body.error().text);
  }
}

support::Status verify(std::string_view body, const HotpatchManifest& manifest, std::string_view key_hex) {
  // The digest is checked before any key work, so a corrupt download fails here. The manifest's
  // hex is lowercased first, so upper-case hex in the manifest still compares equal to a
  // lower-case digest.
  if (support::sha256_hex(body) != ascii_lower(manifest.sha256)) return support::fail("热更包 sha256 不匹配（下载损坏或被篡改）");
  auto key = support::hex_decode(key_hex);
  if (!key) return support::fail(key.error());
  // Ed25519 public keys are 32 bytes and signatures 64 bytes, so any other decoded length is
  // refused before verification.
  if (key->size() != 32) return support::fail("公钥长度错误");
  if (auto st = support::ed25519_check_public_key(*key); !st) return support::fail("公钥无效: " + st.error());
  auto signature = support::hex_decode(manifest.signature);
  if (!signature) return support::fail(signature.error());
  if (signature->size() != 64) return support::fail("签名格式错误: signature error");
  // The signature covers the whole downloaded archive as received, not the unpacked files.
  if (!support::ed25519_verify_strict(*signature, body, *key)) return support::fail("热更包签名校验失败，已拒绝安装");
  return {};
}

// The error_code overload keeps a failed or missing removal silent instead of throwing.
void remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// A missing, unreadable or non-UTF-8 hotpatch.json reaches check_embedded_manifest as empty text
// instead of an error.
std::string read_text_or_empty(const fs::path& path) {
  auto text = support::read_file(path);
  if (!text || !support::is_valid_utf8(*text)) return {};
  return std::move(*text);
}

support::Result<bool> install_locked(shell::AppHandle& app, const HotpatchManifest& m, const InstallSettings& settings) {
  // The flag blocks installs as well as serving.
  if (no_hotpatch_flag(app)) return support::fail("已用 --no-hotpatch 启动，跳过热更");
  // A pointer whose folder went missing is repaired by installing that version again.
  if (auto active = read_current_version(app); active && *active == m.version && is_installed_version(app, m.version)) return false;
  // A package needing a newer client is refused: with kClientUiVersion "0.1.0" and min_native
  // "0.2.0" the comparison is below zero.
  if (compare_versions(kClientUiVersion, m.min_native) < 0)
    return support::fail(fmt::format("热更包需要客户端 ≥ v{}，请先升级客户端", m.min_native));
  // A package older than the client UI is refused ("0.0.9" against "0.1.0"); an equal version is
  // allowed.
  if (compare_versions(m.version, kClientUiVersion) < 0)
    return support::fail(fmt::format("热更包 v{} 低于当前客户端 v{}，已忽略", m.version, kClientUiVersion));
  // The version becomes a folder name under versions/, so it must be a single plain component.
  if (!is_plain_folder_name(m.version)) return support::fail("热更包版本号不能用作文件夹名，已拒绝安装");
  // A version such as "1.0.tmp" would share its folder with the staging folder of version "1.0".
  if (m.version.ends_with(kStagingSuffix))
    return support::fail(fmt::format("热更包版本号不能以 {} 结尾（安装时的暂存文件夹用这个名字），已拒绝安装", kStagingSuffix));

  auto body = download(m.url, settings.max_body_bytes, settings.transfer);
  if (!body) return support::fail(body.error());
  if (auto st = verify(*body, m, settings.public_key_hex); !st) return support::fail(st.error());

  auto dir = hotpatch_dir(app);
  if (!dir) return support::fail(dir.error());
  fs::path versions = *dir / kVersionsDir;
  // For version "1.2.0" this unpacks into versions/1.2.0.tmp and later renames it to
  // versions/1.2.0.
  fs::path staging = versions / (m.version + std::string(kStagingSuffix));
  fs::path final_dir = versions / m.version;

  remove_tree(staging);
  // Held until the install ends: another instance's start-up leaves a folder in use alone.
  auto held = support::FolderLock::create_and_hold(staging);
  if (!held) return support::fail("mkdir hotpatch tmp: " + held.error());
  // A failed install never leaves its staging folder: it may be as large as the caps allow.
  auto unpacked = support::unpack_tar_gz_into(*body, staging,
                                              {.max_bytes = settings.max_unpacked_bytes, .max_entries = settings.max_entries,
                                               .max_folders = settings.max_folders, .max_depth = settings.max_depth});
  // Cap::none means the unpack failed for a reason other than a limit, so it falls through to the
  // generic message.
  if (!unpacked) {
    remove_tree(staging);
    switch (unpacked.error().cap) {
      case support::UnpackError::Cap::bytes:
        return support::fail(fmt::format("热更包解压后超过上限（{}），已拒绝安装", size_text(settings.max_unpacked_bytes)));
      case support::UnpackError::Cap::entries:
        return support::fail(fmt::format("热更包条目数超过上限（{} 个），已拒绝安装", settings.max_entries));
      case support::UnpackError::Cap::folders:
        return support::fail(fmt::format("热更包解压出的文件夹数超过上限（{} 个），已拒绝安装", settings.max_folders));
      case support::UnpackError::Cap::depth:
        return support::fail(fmt::format("热更包里的路径层级超过上限（{} 层），已拒绝安装", settings.max_depth));
      case support::UnpackError::Cap::none: break;
    }
    return support::fail("解压热更包失败: " + unpacked.error().text);
  }
  if (!is_regular(staging / "ui" / "index.html") || !is_regular(staging / "agent.js")) {
    remove_tree(staging);
    return support::fail("热更包内容不完整（缺 ui/index.html 或 agent.js）");
  }
  // hotpatch.json lies inside the signed archive while the manifest's version and minNative do
  // not, so requiring them to match stops a signed package from being installed under another
  // version.
  if (!check_embedded_manifest(read_text_or_empty(staging / "hotpatch.json"), m.version, m.min_native)) {
    remove_tree(staging);
    return support::fail("热更包内嵌版本信息缺失或与清单不符，已拒绝安装（防降级）");
  }

  // An existing folder of that version (the repair case above) is removed first, because a rename
  // cannot replace a non-empty folder.
  remove_tree(final_dir);
  std::error_code ec;
  fs::rename(staging, final_dir, ec);
  if (ec) {
    remove_tree(staging);
    return support::fail("启用热更包失败: " + os_error_text(ec));
  }

  auto pointer_dir = hotpatch_dir(app);
  if (!pointer_dir) return support::fail(pointer_dir.error());
  support::ordered_json pointer = support::ordered_json::object();
  pointer["version"] = m.version;
  // The pointer is written to current.json.tmp and committed onto current.json, so a reader sees
  // either the old pointer or the new one.
  auto tmp = support::OutFile::create_fresh(*pointer_dir / "current.json.tmp");
  if (!tmp) return support::fail("write current.json: " + tmp.error());
  if (auto st = tmp->write(support::dump_compact(pointer)); !st) {
    tmp->discard();
    return support::fail("write current.json: " + st.error());
  }
  // A failed switch keeps the temporary copy; the next install removes it unopened.
  if (auto st = tmp->commit(*pointer_dir / kCurrentFile); !st) return support::fail("切换 current.json: " + st.error());

  // Older versions are pruned only after the pointer names the new one, leaving just the m.version
  // folder.
  prune_versions(app, m.version);
  return true;
}

}  // namespace

std::string_view builtin_public_key_hex() { return VANTARO_HOTPATCH_PUBKEY; }

bool is_plain_folder_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 4 puts the NUL into the character set; a plain literal would end the set
  // at the NUL.
  return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

support::Result<bool> install_hotpatch_with(shell::AppHandle& app, const HotpatchManifest& manifest,
                                            const InstallSettings& settings) {
  // The lock is registered once at start-up; a null guard means an earlier install threw while
  // holding it.
  auto lock_state = app.states().expect<HotpatchLock>();
  auto guard = lock_state->lock();
  if (!guard) return support::fail("hotpatch lock poisoned");
  // An exception leaving here marks the lock poisoned through the guard.
  return install_locked(app, manifest, settings);
}

support::Result<bool> install_hotpatch(shell::AppHandle& app, const HotpatchManifest& manifest) {
  // Every setting except the key keeps its default, such as the 256 MiB body and unpack caps.
  return install_hotpatch_with(app, manifest, {.public_key_hex = std::string(builtin_public_key_hex())});
}

}  // namespace hotpatch
