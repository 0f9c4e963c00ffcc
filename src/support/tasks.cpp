/*
 * Starts each piece of work on a new thread and detaches it.
 */
#include "support/tasks.h"

#include <thread>

namespace support {

void spawn_blocking(std::function<void()> work) {
  std::thread(std::move(work)).detach();
}

}  // namespace support
