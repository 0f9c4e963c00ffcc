/*
 * Helpers behind gobject.h: GBytes that own a string, and the stderr report for an exception
 * thrown by a guarded callback.
 */
#include "shell/gtk/gobject.h"

#include <cstdio>

namespace shell::gtk {

GBytes* owned_bytes(std::string text) {
  // The string is moved to the heap so its buffer stays put; the free function deletes it at the
  // last unref.
  auto* heap = new std::string(std::move(text));
  return g_bytes_new_with_free_func(heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
}

void report_callback_exception(const char* where, std::exception_ptr error) noexcept {
  const char* what = "an unknown exception";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    what = e.what();  // stays valid: `error` keeps the exception alive
  } catch (...) {
  }
  std::fprintf(stderr, "vantaro: %s threw: %s\n", where, what);
}

}  // namespace shell::gtk
