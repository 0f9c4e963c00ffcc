#pragma once
// The UI-package commands and the state they read.
#include <optional>
#include <string>

#include "hotpatch/manifest.h"
#include "shell/app_handle.h"

namespace hotpatch {

inline constexpr const char* kClientUiVersion = "0.1.0";

struct HotpatchStatus {
  std::optional<std::string> active_version;
  std::string native_version = kClientUiVersion;
};

// true: installed and switched to; false: that version is already active.
support::Result<bool> install_hotpatch(shell::AppHandle& app, const HotpatchManifest& manifest);
HotpatchStatus hotpatch_status(const shell::AppHandle& app);
std::string serialize_hotpatch_status(const HotpatchStatus& status);
support::Status clear_hotpatch(const shell::AppHandle& app);
// At start-up: removes staging folders left by an earlier process, and a pointer below the
// client UI version together with every package.
void drop_outdated_hotpatch(const shell::AppHandle& app);

support::Status enter_hot_ui(shell::AppHandle& app);
support::Status export_webstate(const shell::AppHandle& app, const std::string& data);
support::Result<std::optional<std::string>> import_webstate(const shell::AppHandle& app);
bool webstate_exists(const shell::AppHandle& app);

// The address the window navigates to for the hot UI.
inline constexpr const char* kHotUiUrl = "hot://localhost/index.html";

}  // namespace hotpatch
