#pragma once
// The login flow: one long CLI run tracked in ActiveLogin, watched by a detached thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "shell/app_handle.h"
#include "support/tasks.h"

namespace app {

struct LoginStatus {
  bool finished = false;
  std::int32_t code = 0;
  std::string stdout_text;
};

struct LoginState {
  std::optional<LoginStatus> result;
  std::optional<std::uint32_t> pid;
  std::uint64_t generation = 0;
};

// The shared login record, registered once at start-up; handlers and watcher threads hold it
// by shared_ptr.
struct ActiveLogin : support::PoisonMutex<LoginState> {};

// Starts the CLI with the arguments in its own process group, then kills the tree of the
// login it replaces. The new run's outcome is stored by its watcher thread.
support::Status login_start(const shell::AppHandle& app, const std::shared_ptr<ActiveLogin>& login,
                            const std::vector<std::string>& args);
// The stored outcome, or unfinished; polling does not consume it.
support::Result<LoginStatus> login_poll(ActiveLogin& login);
// Forgets the run and kills its tree.
support::Status login_stop(ActiveLogin& login);

// Waits for the process and stores its outcome if no start or stop came since its generation.
void login_watcher(platform::Child child, std::shared_ptr<ActiveLogin> login, std::uint64_t generation);

// At exit: kills the tracked login's tree, if any.
void kill_active_login(shell::AppHandle& app);

// {"finished":…,"code":…,"stdout":…}, compact.
std::string serialize_login_status(const LoginStatus& status);

}  // namespace app
