#pragma once
// The main window's right-click menu.
#include <webkit2/webkit2.h>

namespace shell::gtk {

// Keeps only the editing entries (cut, copy, paste, delete, select all), in their order and
// with Chinese labels; true (show no menu) when none is left.
bool only_edit_entries(WebKitContextMenu* menu);

}  // namespace shell::gtk
