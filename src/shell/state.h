#pragma once
// Process-wide shared states, registered once by type and looked up by type.
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "support/result.h"

namespace shell {

std::string demangled_type_name(const std::type_info& type);

class StateRegistry {
 public:
  template <class T>
  support::Status manage(std::shared_ptr<T> value) {
    std::lock_guard<std::mutex> lock(mu_);
    auto [it, inserted] = states_.try_emplace(std::type_index(typeid(T)), std::move(value));
    if (!inserted) return already_managed(typeid(T));
    return {};
  }

  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // A state start-up registers before any page exists. Missing, the program is assembled
  // wrongly: that is reported on standard error and the process aborts.
  template <class T>
  std::shared_ptr<T> expect() const {
    auto value = get<T>();
    if (!value) not_registered(typeid(T));
    return value;
  }

 private:
  static support::Status already_managed(const std::type_info& type);
  [[noreturn]] static void not_registered(const std::type_info& type);
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace shell
