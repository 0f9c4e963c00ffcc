#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "support/result.h"

namespace platform {

// Runs fn on a new thread with the given stack size and name, and waits for it to end.
// The error is the OS text when the thread cannot be created.
support::Status run_on_thread_and_join(std::size_t stack_size, const std::string& name, std::function<void()> fn);

// The process's own command-line arguments, program path first, as raw bytes.
std::vector<std::string> process_args();

}  // namespace platform
