#pragma once
// The on-disk state of UI packages and the version rules every part of the subsystem applies.
#include <compare>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "shell/app_handle.h"
#include "support/result.h"

namespace hotpatch {

inline constexpr const char* kCurrentFile = "current.json";
inline constexpr const char* kVersionsDir = "versions";
inline constexpr const char* kWebstateFile = "webstate.json";
// An install unpacks into versions/<version> + this, so no version may end with it.
inline constexpr std::string_view kStagingSuffix = ".tmp";

// current.json holds one version string; a larger file is as good as unreadable.
inline constexpr std::size_t kCurrentReadLimit = std::size_t{64} << 10;
// The page state the hot UI saves: refused on export past this, so that whatever is saved
// can be read back.
inline constexpr std::size_t kWebstateLimit = std::size_t{64} << 20;

// Pieces split at "." and "-", each an unsigned 64-bit number ("+" allowed in front,
// anything else or an overflow reads 0), missing pieces 0.
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

// <app data dir>/hotpatch, computed afresh on every call.
support::Result<std::filesystem::path> hotpatch_dir(const shell::AppHandle& app);

// The `version` string of current.json, or none for a missing, unreadable (a link, a FIFO, a
// device, too large) or malformed pointer.
std::optional<std::string> read_current_version(const shell::AppHandle& app);
// The pointer's version when it names an active package: at least the client UI version and
// one plain folder name of the package store. The --no-hotpatch flag is not looked at.
std::optional<std::string> usable_active_version(const shell::AppHandle& app);

// True when versions/<version> is a real folder (not a link), as an install leaves it.
bool is_installed_version(const shell::AppHandle& app, std::string_view version);

// True when any process argument is exactly "--no-hotpatch".
bool no_hotpatch_flag(const shell::AppHandle& app);

// The package's hotpatch.json text against the manifest: both strings equal byte for byte.
bool check_embedded_manifest(std::string_view text, std::string_view version, std::string_view min_native);

// Deletes every folder in versions/ but `keep`; plain files and links stay. Silent.
void prune_versions(const shell::AppHandle& app, std::string_view keep);

// "<message> (os error N)", the wording support's file helpers use.
std::string os_error_text(const std::error_code& ec);

}  // namespace hotpatch
