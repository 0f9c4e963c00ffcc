#pragma once
// The environment every child process that runs Bun for the CLI gets.
#include <chrono>

#include "platform/process.h"
#include "runtime/paths.h"

namespace runtime {

// PATH with bin_dir first, BUN_INSTALL, OPENCLI_WINDOW from settings.json (read now), and
// CORVELLE_SITE_SESSION "persistent".
void configure_cli_env(platform::Command& cmd, const RuntimePaths& paths);

// A version check answers within a second; a Bun still silent after this does not run here.
inline constexpr std::chrono::milliseconds kBunVersionTimeLimit{15'000};
// Installing the CLI package downloads it; past this the install is given up.
inline constexpr std::chrono::milliseconds kCliInstallTimeLimit{600'000};

// True when the executable starts and `--version` ends with exit code 0 within the limit;
// past it the child's tree is killed.
bool bun_works(const fs::path& bun, std::chrono::milliseconds limit = kBunVersionTimeLimit);

}  // namespace runtime
