#pragma once
// Noticing that the display has gone away (the X server ended, a remote session dropped).
#include <functional>
#include <string_view>

namespace shell::gtk {

// Calls `lost` where GDK would end the program at once: the connection to the X server or to
// the Wayland compositor broken, or an X error it did not expect. `lost` must end the program
// itself; if it returns, the program ends with status 1.
void on_display_lost(std::function<void()> lost);

// Before GDK opens its display: the X11 backend where one is offered (DISPLAY is set, as
// under XWayland), unless GDK_BACKEND says otherwise. The automation windows are found and
// closed over X11, and an X connection's loss is caught before GDK ends the program.
void prefer_x11_backend();

// True when GDK's message says the display is gone (the X11 and Wayland wordings).
bool is_display_loss_message(std::string_view domain, std::string_view message);

}  // namespace shell::gtk
