#include "shell/gtk/gobject.h"

#include <cstdio>

namespace shell::gtk {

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
