/*
 * Keeps one CLI login run at a time in the shared ActiveLogin record. login_start spawns the
 * process, raises the generation and hands it to a detached watcher, which waits and stores the
 * exit code and output only if the generation still matches. login_stop and each new start raise
 * the generation too, so the outcome of a replaced or stopped run is dropped. login_poll only
 * reads the stored outcome. Whichever side takes the pid out of the record first is the one that
 * kills it.
 */
#include "app/login.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "app/cli_runs.h"
#include "support/json.h"
#include "support/utf8.h"

namespace app {

using support::fail;

namespace {
constexpr const char* kPoisoned = "login state poisoned";
}

support::Status login_start(const shell::AppHandle& app, const std::shared_ptr<ActiveLogin>& login,
                            const std::vector<std::string>& args) {
  auto cmd = cli_command(app, args);
  if (!cmd) return fail(cmd.error());
  // Standard output is piped so the watcher can collect it as stdout_text; standard error is
  // discarded.
  cmd->out = platform::Stdio::piped;
  cmd->err = platform::Stdio::null;
  // Its own group, so that killing the tree also reaches helpers it started.
  cmd->new_process_group = true;
  auto child = platform::spawn(*cmd);
  if (!child) return fail("failed to launch cvcli: " + child.error());
  const auto pid = child->pid();

  std::uint64_t generation = 0;
  {
    auto guard = login->lock();
    if (!guard) {
      // Nobody could ever stop a process the record cannot track: end it now.
      platform::kill_process_tree(pid);
      (void)child->wait();
      return fail(kPoisoned);
    }
    auto& state = **guard;
    // Only while it is still our unreaped child: its watcher may have reaped it already.
    if (auto old = std::exchange(state.pid, std::nullopt)) platform::kill_child_tree(*old);
    // Raising the generation under the lock makes every earlier watcher stale, and clearing the
    // result makes polls report unfinished until this run ends.
    generation = ++state.generation;
    state.result.reset();
    state.pid = pid;
  }

  // Without a watcher the child would never be waited on and no outcome would ever be stored, so
  // the program aborts rather than return.
  try {
    std::thread(login_watcher, std::move(*child), login, generation).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to start the login watcher thread: %s\n", e.what());
    std::abort();
  }
  return {};
}

void login_watcher(platform::Child child, std::shared_ptr<ActiveLogin> login, std::uint64_t generation) {
  auto out = child.wait_with_output();
  // A failed wait still counts as finished, with code -1 and empty output.
  LoginStatus status{.finished = true, .code = out ? out->code : -1, .stdout_text = out ? support::utf8_lossy(out->out) : ""};
  auto guard = login->lock();
  if (!guard) return;
  auto& state = **guard;
  if (state.generation != generation) return;  // stopped or replaced meanwhile
  state.result = std::move(status);
  state.pid.reset();
}

support::Result<LoginStatus> login_poll(ActiveLogin& login) {
  auto guard = login.lock();
  if (!guard) return fail(kPoisoned);
  // The outcome is copied, not removed, so repeated polls see it; with none stored, the default
  // reads finished false, code 0.
  return (*guard)->result.value_or(LoginStatus{});
}

support::Status login_stop(ActiveLogin& login) {
  std::optional<std::uint32_t> pid;
  {
    auto guard = login.lock();
    if (!guard) return fail(kPoisoned);
    auto& state = **guard;
    // The running watcher now holds an old generation and will discard its outcome.
    ++state.generation;
    state.result.reset();
    pid = std::exchange(state.pid, std::nullopt);
  }
  if (pid) platform::kill_child_tree(*pid);
  return {};
}

void kill_active_login(shell::AppHandle& app) {
  auto login = app.states().get<ActiveLogin>();
  if (!login) return;
  auto guard = login->lock();
  if (!guard) return;
  // Only the pid is taken; the result and generation stay as they are.
  if (auto pid = std::exchange((*guard)->pid, std::nullopt)) platform::kill_child_tree(*pid);
}

std::string serialize_login_status(const LoginStatus& status) {
  support::ordered_json j;
  j["finished"] = status.finished;
  j["code"] = status.code;
  j["stdout"] = status.stdout_text;
  return support::dump_compact(j);
}

}  // namespace app
