#pragma once
// The children spawn() started and not yet reaped. Reaping and killing both happen under the
// lock, so a pid found here is still our child, never a recycled number.
#include <sys/types.h>

#include <mutex>
#include <set>

namespace platform::posix {

struct ChildRegistry {
  std::mutex lock;
  std::set<pid_t> running;
  bool closed = false;  // the program is ending: no more children
};

ChildRegistry& child_registry();

}  // namespace platform::posix
