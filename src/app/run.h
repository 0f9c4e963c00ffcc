#pragma once

namespace app {

// Assembles the shell and runs its event loop; the process ends with the loop's exit code.
[[noreturn]] void run();

}  // namespace app
