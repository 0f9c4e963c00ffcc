#include "app/dispatcher.h"

namespace app {

bool dispatch_command(shell::AppHandle&, shell::Invoke) { return false; }

bool dispatch_command_once(shell::AppHandle& app, shell::Invoke call) { return dispatch_command(app, std::move(call)); }

}  // namespace app
