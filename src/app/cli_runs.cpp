#include "app/cli_runs.h"

#include <charconv>
#include <cstdlib>
#include <fmt/format.h>

#include "app/body_files.h"
#include "runtime/cli_env.h"
#include "runtime/paths.h"
#include "support/fs.h"
#include "support/json.h"
#include "support/utf8.h"

namespace app {

using support::fail;

support::Result<platform::Command> cli_command(const shell::AppHandle& app, const std::vector<std::string>& args) {
  auto paths = runtime::runtime_paths(app);
  if (!paths) return fail(paths.error());
  if (!support::exists(paths->cli_entry)) return fail("cvcli 尚未就绪，请先完成运行环境准备");
  platform::Command cmd;
  cmd.program = paths->bun_exe.string();
  cmd.args.reserve(args.size() + 1);
  cmd.args.push_back(paths->cli_entry.string());
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  runtime::configure_cli_env(cmd, *paths);
  return cmd;
}

namespace {

// Standard input closed, both outputs captured, run to the end or the limit.
support::Result<platform::Output> run_captured(platform::Command cmd, platform::TimeLimit limit = std::nullopt, bool* started = nullptr) {
  cmd.in = platform::Stdio::null;
  cmd.out = platform::Stdio::piped;
  cmd.err = platform::Stdio::piped;
  auto child = platform::spawn(cmd);
  if (!child) return support::fail(child.error());
  if (started) *started = true;
  return child->wait_with_output(limit);
}

std::chrono::milliseconds limit_from_environment() {
  const char* text = std::getenv("VANTARO_CLI_RUN_TIMEOUT_MS");
  if (!text || !*text) return kCliRunTimeLimit;
  long long ms = 0;
  const char* end = text + std::char_traits<char>::length(text);
  auto [at, ec] = std::from_chars(text, end, ms);
  if (ec != std::errc() || at != end || ms <= 0) return kCliRunTimeLimit;
  return std::chrono::milliseconds(ms);
}

}  // namespace

std::chrono::milliseconds cli_run_time_limit() {
  static const std::chrono::milliseconds limit = limit_from_environment();
  return limit;
}

support::Result<RunOutput> opencli_run_blocking(const shell::AppHandle& app, const std::vector<std::string>& args,
                                                std::chrono::milliseconds limit, bool* started) {
  if (started) *started = false;
  auto cmd = cli_command(app, args);
  if (!cmd) return fail(cmd.error());
  auto out = run_captured(std::move(*cmd), limit, started);
  if (!out) return fail("cvcli unavailable: " + out.error());
  const bool timed_out = out->timed_out;
  RunOutput run = run_output_from(std::move(*out));
  if (timed_out) {
    // A failed run the page can tell apart by its last line, with what came before it.
    run.code = kTimedOutCode;
    if (!run.stderr_text.empty() && run.stderr_text.back() != '\n') run.stderr_text += '\n';
    run.stderr_text += fmt::format("opencli_run timed out after {} s", std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  }
  return run;
}

RunOutput run_output_from(const platform::Output& out) {
  return {support::utf8_lossy(out.out), support::utf8_lossy(out.err), out.code, out.ended_at_exit};
}

RunOutput run_output_from(platform::Output&& out) {
  RunOutput r{std::move(out.out), std::move(out.err), out.code, out.ended_at_exit};
  support::make_utf8_lossy(r.stdout_text);
  support::make_utf8_lossy(r.stderr_text);
  return r;
}

std::string serialize_run_output(RunOutput&& out) {
  // Written directly, the output in its own buffer: it can be hundreds of megabytes, and is
  // valid UTF-8 already.
  std::string tail(R"(,"stderr":)");
  support::append_json_string(tail, out.stderr_text);
  tail.append(fmt::format(R"(,"code":{}}})", out.code));
  std::string j = std::move(out.stdout_text);
  support::wrap_as_json_string(j, R"({"stdout":)", tail);
  return j;
}

std::string serialize_run_output(const RunOutput& out) { return serialize_run_output(RunOutput(out)); }

support::Result<std::string> install_skill(const shell::AppHandle& app) {
  auto paths = runtime::runtime_paths(app);
  if (!paths) return fail(paths.error());
  platform::Command cmd;
  cmd.program = paths->bun_exe.string();
  cmd.args = {paths->launcher_script.string(), "install-skill"};
  runtime::configure_cli_env(cmd, *paths);
  auto out = run_captured(std::move(cmd));
  if (!out) return fail("接入失败: " + out.error());
  if (out->code == 0) return support::trim_unicode_ws(support::utf8_lossy(out->out));
  return fail(support::trim_unicode_ws(support::utf8_lossy(out->err)));
}

std::uint64_t millis_since_epoch(std::chrono::system_clock::time_point t) {
  auto since = t.time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

support::Result<std::string> write_temp_text(const std::string& content) {
  // The body stays until this process ends: the page hands its path to a CLI run.
  auto dir = own_body_folder();
  if (!dir) return fail("创建临时目录失败: " + dir.error());
  // Two calls within one millisecond must not share a file a run may still read: each call
  // claims a name of its own, exclusively and never through a link, taking the next free number.
  for (auto ms = millis_since_epoch(std::chrono::system_clock::now());; ++ms) {
    auto file = support::OutFile::claim(*dir / fmt::format("body-{}.md", ms), 0600);
    if (!file) return fail("写临时文件失败: " + file.error());
    if (!*file) continue;
    auto st = (*file)->write(content);
    if (st) st = (*file)->close();
    if (!st) {
      (*file)->discard();
      return fail("写临时文件失败: " + st.error());
    }
    return support::utf8_lossy((*file)->path().string());
  }
}

}  // namespace app
