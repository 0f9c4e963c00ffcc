#pragma once
#include <variant>

#include "runtime/bun_download.h"
#include "runtime/manifest.h"
#include "runtime/paths.h"
#include "shell/app_handle.h"
#include "support/tasks.h"

namespace runtime {

// Serialises provisioning runs; registered once at start-up.
struct ProvisionLock : support::PoisonMutex<std::monostate> {};

// The whole provisioning run, under ProvisionLock, on the calling (blocking) thread.
support::Status provision(shell::AppHandle& app, const RuntimeManifest& manifest, const DownloadLimits& limits = {});

}  // namespace runtime
