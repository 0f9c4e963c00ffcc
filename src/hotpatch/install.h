#pragma once
// The UI-package install behind `install_hotpatch`, with its fixed settings made explicit so
// tests can install packages signed by a test key and exercise the body bound.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "hotpatch/manifest.h"
#include "shell/app_handle.h"
#include "support/http.h"
#include "support/tasks.h"

namespace hotpatch {

// Serialises UI-package installs; registered once at start-up.
struct HotpatchLock : support::PoisonMutex<std::monostate> {};

struct InstallSettings {
  // 64 hex characters; the command always passes the key built into the program.
  std::string public_key_hex;
  // The whole body is held in memory: refuse one larger than this.
  std::size_t max_body_bytes = 256u << 20;
  // Rate floor and deadline of the download.
  support::TransferBounds transfer{};
  // What the unpacked package may hold; a small download can unpack to far more.
  std::uint64_t max_unpacked_bytes = 256u << 20;
  std::uint64_t max_entries = 20000;
  // Folders the unpack creates, parents included, and how deep a path may go.
  std::uint64_t max_folders = 5000;
  std::size_t max_depth = 32;
};

// The key this build verifies packages with (the VANTARO_HOTPATCH_PUBKEY build setting).
std::string_view builtin_public_key_hex();

// install_hotpatch with the given settings.
support::Result<bool> install_hotpatch_with(shell::AppHandle& app, const HotpatchManifest& manifest,
                                            const InstallSettings& settings);

// One plain folder name: not empty, not "." or "..", no "/", "\", ":" or NUL.
bool is_plain_folder_name(std::string_view name);

}  // namespace hotpatch
