/*
 * Builds an Invoke whose responder records every answer under a mutex and fulfils a shared promise
 * with the first one, so tests can block on it or count later duplicates.
 */
#include "page_call.h"

namespace testing_support {

PageCall::PageCall(std::string command, shell::json args, std::string label, std::string page_url) {
  first_ = state_->first.get_future().share();
  auto state = state_;
  invoke_.command = std::move(command);
  invoke_.payload = std::move(args);
  invoke_.window_label = std::move(label);
  invoke_.page_url = std::move(page_url);
  invoke_.responder = shell::Responder([state](bool ok, std::string text) {
    std::lock_guard<std::mutex> l(state->mu);
    state->answers.push_back({ok, text});
    // Only the first answer sets the promise, since a second set_value would throw; later answers
    // are just counted.
    if (state->answers.size() == 1) state->first.set_value({ok, std::move(text)});
  });
}

Answer PageCall::wait() const { return first_.get(); }

std::size_t PageCall::answers() const {
  std::lock_guard<std::mutex> l(state_->mu);
  return state_->answers.size();
}

std::string error_text(const Answer& a) {
  if (a.ok) return "(not an error: " + a.json_text + ")";
  auto v = shell::json::parse(a.json_text, nullptr, false);
  return v.is_string() ? v.get<std::string>() : a.json_text;
}

}  // namespace testing_support
