#pragma once
// Page subscriptions to native events ("plugin:event|listen") and their delivery.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "support/json.h"

namespace shell {

struct Subscription {
  std::uint32_t id = 0;
  std::string event;
  std::string window_label;
  std::uint32_t handler = 0;  // the page's callback id
};

class EventRegistry {
 public:
  std::uint32_t listen(std::string event, std::string window_label, std::uint32_t handler);
  void unlisten(const std::string& event, std::uint32_t id);
  // Pages that navigated lose their callbacks; forget their subscriptions.
  void forget_window(const std::string& window_label);
  std::vector<Subscription> listeners_of(const std::string& event) const;

 private:
  mutable std::mutex mu_;
  std::uint32_t next_id_ = 1;
  std::vector<Subscription> subs_;
};

// The script that hands one event to the page's callback.
std::string delivery_script(const Subscription& sub, const support::ordered_json& payload);

}  // namespace shell
