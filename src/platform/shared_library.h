#pragma once
// Libraries loaded while the program runs instead of before main: those only a rare
// operation needs, so that a normal start neither maps them nor pays for their relocations.
#include <string>
#include <utility>

#include "support/result.h"

namespace platform {

class SharedLibrary {
 public:
  // Loads `name` (a file name such as "libcurl.so.4", found the way the system finds
  // libraries) and whatever it needs, binding every symbol now. It stays loaded until the
  // process ends, so the addresses it gives never dangle. The error is the loader's text.
  static support::Result<SharedLibrary> open(const std::string& name);

  // The address of `name` in this library, or the loader's text naming what is missing.
  support::Result<void*> symbol(const char* name) const;

  // Sets `slot` to the function `name`; F is the pointer type its header declares.
  template <class F>
  support::Status resolve(F& slot, const char* name) const {
    auto address = symbol(name);
    if (!address) return support::fail(std::move(address).error());
    slot = reinterpret_cast<F>(*address);
    return {};
  }

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

// A table of a library's functions: a struct listing them with an X-macro list, a slot and a
// visit each. A slot has the type the library's header declares, so a signature cannot drift.
//   struct Table { LIST(VANTARO_FUNCTION_SLOT) template <class V> void each(V visit) { LIST(VANTARO_FUNCTION_VISIT) } };
#define VANTARO_FUNCTION_SLOT(name) decltype(&::name) name = nullptr;
#define VANTARO_FUNCTION_VISIT(name) visit(name, #name);

// Opens `file` and fills every slot of Table; the error is the first thing missing.
template <class Table>
support::Result<Table> load_functions(const std::string& file) {
  auto library = SharedLibrary::open(file);
  if (!library) return support::fail(std::move(library).error());
  Table table;
  support::Status found;
  table.each([&](auto& slot, const char* name) {
    if (found) found = library->resolve(slot, name);
  });
  if (!found) return support::fail(std::move(found).error());
  return table;
}

// Table of `file` (one file per table), loaded the first time it is asked for and kept for the
// process; threads that come at once load it once. `ready` runs once on it before anyone uses it,
// for an initialisation the library asks for. A failed load reads "<what> is not available: …".
template <class Table>
const support::Result<Table>& loaded_functions(const std::string& file, const char* what,
                                               support::Status (*ready)(const Table&) = nullptr) {
  static const support::Result<Table> table = [&]() -> support::Result<Table> {
    auto loaded = load_functions<Table>(file);
    if (!loaded) return support::fail(std::string(what) + " is not available: " + loaded.error());
    if (ready) {
      if (auto st = ready(*loaded); !st) return support::fail(std::move(st).error());
    }
    return loaded;
  }();
  return table;
}

}  // namespace platform
