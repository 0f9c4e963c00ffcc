#pragma once
// How often a crashed page is loaded again by itself: a page that crashes at once each time
// would otherwise be reloaded in a loop.
#include <chrono>
#include <cstddef>
#include <deque>

namespace shell {

class ReloadBudget {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMostReloads = 3;
  static constexpr std::chrono::seconds kSpan{60};

  // Records a crash at `now`: true while fewer than kMostReloads crashes came within kSpan
  // before it, so the page may be reloaded.
  bool allow(Clock::time_point now) {
    while (!crashes_.empty() && now - crashes_.front() >= kSpan) crashes_.pop_front();
    crashes_.push_back(now);
    return crashes_.size() <= kMostReloads;
  }

 private:
  std::deque<Clock::time_point> crashes_;
};

}  // namespace shell
