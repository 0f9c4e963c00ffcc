#include "shell/gtk/display_loss.h"

// Xlib's names (Status, Bool, None ...) stay in this file.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <cstdlib>
#include <string_view>

namespace shell::gtk {
namespace {

std::function<void()>& handler() {
  // Never destroyed: the loss may be found while the program ends.
  static auto* lost = new std::function<void()>;
  return *lost;
}

[[noreturn]] void run_lost() {
  if (handler()) handler()();
  std::_Exit(1);
}

}  // namespace

bool is_display_loss_message(std::string_view domain, std::string_view message) {
  if (domain != "Gdk") return false;
  for (std::string_view said : {"received an X Window System error", "Error reading events from display",
                                "dispatching to Wayland display", "Error flushing display"})
    if (message.find(said) != std::string_view::npos) return true;
  return false;
}

void prefer_x11_backend() {
  const char* backend = std::getenv("GDK_BACKEND");
  const char* display = std::getenv("DISPLAY");
  if ((backend && *backend) || !display || !*display) return;
  gdk_set_allowed_backends("x11,*");
}

void on_display_lost(std::function<void()> lost) {
  handler() = std::move(lost);
  // Replaces GDK's handler, which ends the program at once, with no exit steps.
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) XSetIOErrorHandler([](Display*) -> int { run_lost(); });

  // Workaround: GDK ends the program on an X error it has not trapped (what a window destroyed
  // from outside brings), and on a Wayland connection it can no longer read or flush, right
  // after saying so and with no hook of its own; the message is the last moment the exit
  // steps can run. Can go if GDK gains such a hook.
  g_log_set_writer_func(
      [](GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) -> GLogWriterOutput {
        const GLogWriterOutput written = g_log_writer_default(level, fields, count, nullptr);
        std::string_view domain, message;
        for (gsize i = 0; i < count; ++i) {
          if (fields[i].length >= 0) continue;  // only text fields are of interest
          const std::string_view key(fields[i].key);
          if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
          else if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
        }
        if (is_display_loss_message(domain, message)) run_lost();
        return written;
      },
      nullptr, nullptr);
}

}  // namespace shell::gtk
