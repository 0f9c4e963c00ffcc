#pragma once
// Noticing that the display has gone away (the X server ended, a remote session dropped).
#include <functional>

namespace shell::gtk {

// Calls `lost` where GDK would end the program at once: the connection to the X server broken,
// or an X error it did not expect. `lost` must end the program itself; if it returns, the
// program ends with status 1.
void on_display_lost(std::function<void()> lost);

}  // namespace shell::gtk
