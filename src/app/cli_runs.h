#pragma once
// Runs of the automation CLI (Bun with the CLI's entry script), the assistant-skill installer,
// and temporary body files whose paths are handed to the CLI.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/process.h"
#include "shell/app_handle.h"

namespace app {

struct RunOutput {
  std::string stdout_text;  // invalid UTF-8 replaced by U+FFFD
  std::string stderr_text;
  std::int32_t code = 0;
  // Not sent to the page: the program's exit ended the run, so its answer is not the platform's.
  bool ended_at_exit = false;
};

// Bun with the entry script and the arguments, in the CLI environment; not started.
// Fails when the data folder has no name or the CLI is not installed.
support::Result<platform::Command> cli_command(const shell::AppHandle& app, const std::vector<std::string>& args);

// How long one run may last: long enough for a video upload.
inline constexpr std::chrono::milliseconds kCliRunTimeLimit = std::chrono::minutes(30);
// The code of a run ended by its time limit, as timeout(1) gives.
inline constexpr std::int32_t kTimedOutCode = 124;
// kCliRunTimeLimit, or the whole positive milliseconds of VANTARO_CLI_RUN_TIMEOUT_MS (tests
// set a short one), read once.
std::chrono::milliseconds cli_run_time_limit();

// One run to its end with both outputs captured. Past the limit its tree is killed and it is
// a failed run: code kTimedOutCode, stderr ending "opencli_run timed out after {N} s".
// `started`, when given, says whether the CLI was started at all.
support::Result<RunOutput> opencli_run_blocking(const shell::AppHandle& app, const std::vector<std::string>& args,
                                                std::chrono::milliseconds limit = cli_run_time_limit(), bool* started = nullptr);

RunOutput run_output_from(const platform::Output& out);
RunOutput run_output_from(platform::Output&& out);  // takes the captured bytes over
// {"stdout":…,"stderr":…,"code":…}, compact.
std::string serialize_run_output(const RunOutput& out);
std::string serialize_run_output(RunOutput&& out);  // builds the text in the output's buffer

// Runs the launcher script with "install-skill" and waits: its trimmed output, or its trimmed error.
support::Result<std::string> install_skill(const shell::AppHandle& app);

// Writes the text to a new body-<milliseconds>.md in this process's body folder; its path.
support::Result<std::string> write_temp_text(const std::string& content);

// Whole milliseconds since 1970; 0 for an earlier time.
std::uint64_t millis_since_epoch(std::chrono::system_clock::time_point t);

}  // namespace app
