/*
 * Keeps the page's event subscriptions in one list guarded by a mutex and builds the script that
 * delivers an event to a subscriber. listen hands out ids counting up from 1, and unlisten and
 * forget_window remove entries from the same list. listeners_of returns copies, so a caller can
 * evaluate delivery scripts without holding the lock while other threads listen or unlisten.
 */
#include "shell/events.h"

#include <algorithm>

namespace shell {

std::uint32_t EventRegistry::listen(std::string event, std::string window_label, std::uint32_t handler) {
  std::lock_guard<std::mutex> l(mu_);
  std::uint32_t id = next_id_++;
  subs_.push_back({id, std::move(event), std::move(window_label), handler});
  return id;
}

void EventRegistry::unlisten(const std::string& event, std::uint32_t id) {
  std::lock_guard<std::mutex> l(mu_);
  // Both the id and the event name must match; an id given with another event's name removes
  // nothing.
  std::erase_if(subs_, [&](const Subscription& s) { return s.id == id && s.event == event; });
}

void EventRegistry::forget_window(const std::string& window_label) {
  std::lock_guard<std::mutex> l(mu_);
  std::erase_if(subs_, [&](const Subscription& s) { return s.window_label == window_label; });
}

std::vector<Subscription> EventRegistry::listeners_of(const std::string& event) const {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<Subscription> out;
  for (const auto& s : subs_)
    if (s.event == event) out.push_back(s);
  return out;
}

std::string delivery_script(const Subscription& sub, const support::ordered_json& payload) {
  support::ordered_json msg;
  msg["event"] = sub.event;
  msg["id"] = sub.id;
  msg["payload"] = payload;
  // JSON is a subset of JavaScript once U+2028/2029 are escaped, which dump() leaves raw.
  std::string text = support::dump_compact(msg);
  std::string safe;
  safe.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Near the end of the text, compare sees fewer than three bytes and cannot match; i += 2
    // together with the loop's ++i steps over all three bytes of the separator.
    if (text.compare(i, 3, "\xE2\x80\xA8") == 0) { safe += "\\u2028"; i += 2; }
    else if (text.compare(i, 3, "\xE2\x80\xA9") == 0) { safe += "\\u2029"; i += 2; }
    else safe += text[i];
  }
  // The && guard makes the script do nothing on a page without the bridge object; handler 7 gives
  // "…__deliver(7,{"event":…});".
  return "window.__VANTARO_IPC__&&window.__VANTARO_IPC__.__deliver(" + std::to_string(sub.handler) + "," + safe + ");";
}

}  // namespace shell
