#include "shell/gtk/main_thread.h"

#include <glib.h>

#include <thread>

#include "shell/gtk/gobject.h"

namespace shell::gtk {
namespace {

std::thread::id main_thread_id;

// Not g_main_context_invoke: from a worker it runs fn right there whenever the main thread
// is outside gtk_main (before it starts, while the program ends), and fn touches WebKit.
void attach(GSource* source, std::function<void()> fn) {
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        call_guarded("a main-thread task", *static_cast<std::function<void()>*>(data));
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace

void mark_main_thread() { main_thread_id = std::this_thread::get_id(); }

void post_to_main(std::function<void()> fn) {
  if (std::this_thread::get_id() == main_thread_id) return fn();
  attach(g_idle_source_new(), std::move(fn));
}

void run_on_main_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  attach(g_timeout_source_new(static_cast<guint>(delay.count())), std::move(fn));
}

}  // namespace shell::gtk
