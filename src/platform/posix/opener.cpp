/*
 * Opens a target by running xdg-open as a child process and turning its start failure, wait
 * failure or non-zero exit into an error.
 */
#include "platform/opener.h"

#include <fmt/format.h>

#include "platform/process.h"

namespace platform {

support::Status open_with_default_handler(const std::string& target) {
  // xdg-open would read a leading '-' as an option of its own.
  if (target.empty() || target[0] == '-') return support::fail(fmt::format("xdg-open: refusing to open {:?}", target));
  Command cmd;
  cmd.program = "xdg-open";
  cmd.args = {target};
  // Standard input is null, so xdg-open cannot read this program's input.
  cmd.in = Stdio::null;
  auto child = spawn(cmd);
  if (!child) return support::fail(fmt::format("xdg-open: {}", child.error()));
  auto code = child->wait();
  if (!code) return support::fail(fmt::format("xdg-open: {}", code.error()));
  // A non-zero exit is reported with the target and the exit code.
  if (*code != 0) return support::fail(fmt::format("xdg-open could not open {} (exit code {})", target, *code));
  return {};
}

}  // namespace platform
