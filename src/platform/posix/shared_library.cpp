#include "platform/shared_library.h"

#include <dlfcn.h>

namespace platform {

namespace {

// dlerror's text names the file or the symbol; it is per thread and read once.
std::string last_error(const std::string& fallback) {
  const char* text = ::dlerror();
  return text != nullptr ? text : fallback;
}

}  // namespace

support::Result<SharedLibrary> SharedLibrary::open(const std::string& name) {
  // RTLD_NOW: a symbol the library itself lacks fails here, not as a crash mid-call.
  // RTLD_LOCAL: its symbols serve only the lookups made through this handle.
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return support::fail(last_error(name + ": cannot be loaded"));
  return SharedLibrary(handle);
}

support::Result<void*> SharedLibrary::symbol(const char* name) const {
  ::dlerror();  // drop an earlier text, so that one found below is this lookup's
  void* address = ::dlsym(handle_, name);
  // Functions, the only symbols looked up, never sit at address zero.
  if (address == nullptr) return support::fail(last_error(std::string("undefined symbol: ") + name));
  return address;
}

}  // namespace platform
