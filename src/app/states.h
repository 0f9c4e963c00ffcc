#pragma once
// The three process-wide shared states, registered once by type at start-up.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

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

// The shared login record; handlers and watcher threads hold it by shared_ptr.
struct ActiveLogin : support::PoisonMutex<LoginState> {};
// Serialises provisioning runs.
struct ProvisionLock : support::PoisonMutex<std::monostate> {};
// Serialises UI-package installs.
struct HotpatchLock : support::PoisonMutex<std::monostate> {};

}  // namespace app
