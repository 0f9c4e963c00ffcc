/*
 * Gives Bun child processes the runtime's environment, and checks whether an installed Bun
 * executable runs at all.
 */
#include "runtime/cli_env.h"

#include <cstdlib>

#include "runtime/settings.h"
#include "support/utf8.h"

namespace runtime {

void configure_cli_env(platform::Command& cmd, const RuntimePaths& paths) {
  std::string path = paths.bin_dir.string();
  const char* own = std::getenv("PATH");
  // PATH is bin_dir alone when the process's own PATH is unset or is not valid UTF-8.
  if (own && support::is_valid_utf8(own)) path += ":" + std::string(own);
  cmd.set_env("PATH", path);
  cmd.set_env("BUN_INSTALL", paths.prefix_dir.string());
  cmd.set_env("OPENCLI_WINDOW", read_browser_foreground(paths) ? "foreground" : "background");
  cmd.set_env("CORVELLE_SITE_SESSION", "persistent");
}

bool bun_works(const fs::path& bun, std::chrono::milliseconds limit) {
  platform::Command cmd;
  cmd.program = bun.string();
  cmd.args = {"--version"};
  cmd.in = platform::Stdio::null;
  cmd.out = platform::Stdio::piped;
  cmd.err = platform::Stdio::piped;
  // Output is piped and ignored; the result counts only start-up, the absence of a timeout and
  // exit code 0.
  auto out = platform::run(cmd, limit);
  return out && !out->timed_out && out->code == 0;
}

}  // namespace runtime
