#pragma once
// The two files shipped beside the program, copied into the data folder at every start.
#include "runtime/paths.h"

namespace runtime {

// Copies resources/vrz.js to launcher_script, then resources/skill/vantaro/SKILL.md into
// skill_dir; a missing source is skipped. Stops at the first failure and gives its message.
support::Status install_resources(const shell::AppHandle& app, const RuntimePaths& paths);

}  // namespace runtime
