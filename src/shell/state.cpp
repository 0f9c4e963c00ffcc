/*
 * Out-of-line helpers for StateRegistry: readable type names for messages, the
 * duplicate-registration error, and the abort on a missing state.
 */
#include "shell/state.h"

#include <cxxabi.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace shell {

std::string demangled_type_name(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc and sets status to 0 on success. Otherwise the
  // raw mangled name is used, and freeing a null result does nothing.
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string out = (status == 0 && name) ? name : type.name();
  std::free(name);
  return out;
}

support::Status StateRegistry::already_managed(const std::type_info& type) {
  return support::fail(fmt::format("state for type '{}' is already being managed", demangled_type_name(type)));
}

void StateRegistry::not_registered(const std::type_info& type) {
  std::fprintf(stderr, "%s is not registered\n", demangled_type_name(type).c_str());
  // Flushed before abort, so the message is not lost when the process ends without normal cleanup.
  std::fflush(stderr);
  std::abort();
}

}  // namespace shell
