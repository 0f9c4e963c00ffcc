#pragma once
// Matches a page call against the program's named commands and answers it exactly once.
#include <functional>
#include <string_view>

#include "shell/app_handle.h"
#include "shell/bridge.h"

namespace app {

// True when the name is one of the program's commands (the call is or will be answered).
bool dispatch_command(shell::AppHandle& app, shell::Invoke call);

// Runs an asynchronous command's work on a blocking thread; an exception escaping it answers
// "<task> task failed: <what>".
void run_blocking_task(shell::Responder responder, std::string_view task, std::function<void()> work);

}  // namespace app
