#pragma once
// The environment every child process that runs Bun for the CLI gets.
#include "platform/process.h"
#include "runtime/paths.h"

namespace runtime {

// PATH with bin_dir first, BUN_INSTALL, OPENCLI_WINDOW from settings.json (read now), and
// CORVELLE_SITE_SESSION "persistent".
void configure_cli_env(platform::Command& cmd, const RuntimePaths& paths);

// True when the executable starts and `--version` ends with exit code 0.
bool bun_works(const fs::path& bun);

}  // namespace runtime
