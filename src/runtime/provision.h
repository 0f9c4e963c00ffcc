#pragma once
#include "runtime/bun_download.h"
#include "runtime/manifest.h"
#include "runtime/paths.h"
#include "shell/app_handle.h"

namespace runtime {

// The whole provisioning run, under ProvisionLock, on the calling (blocking) thread.
support::Status provision(shell::AppHandle& app, const RuntimeManifest& manifest, const DownloadLimits& limits = {});

// {step, message, percent} in that order, written compactly.
support::ordered_json progress_payload(const std::string& step, const std::string& message, unsigned percent);

// Sends runtime-progress {step, message, percent} to every window.
void emit_progress(shell::AppHandle& app, const std::string& step, const std::string& message, unsigned percent);

// Rewrites the CLI's page address and domains; reports problems on standard error only.
void patch_managed_chrome(const fs::path& prefix_dir);

}  // namespace runtime
