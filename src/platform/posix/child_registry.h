#pragma once
// The children spawn() started and not yet reaped. Reaping and killing both happen under the
// lock, so a pid found here is still our child, never a recycled number.
#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <set>

namespace platform::posix {

struct ChildRegistry {
  std::mutex lock;
  std::set<pid_t> running;
  // The program is ending: no more children. Set under the lock; read without it by waits,
  // which must not queue behind a start in progress.
  std::atomic<bool> closed{false};
};

ChildRegistry& child_registry();

}  // namespace platform::posix
