// A crashed page is reloaded a few times, not for ever; crashes far apart never use it up.
#include <gtest/gtest.h>

#include <vector>

#include "shell/reload_budget.h"

namespace {

using shell::ReloadBudget;
using std::chrono::seconds;

TEST(ReloadBudget, AFewReloadsWithinTheSpanThenNoMore) {
  struct Case {
    const char* name;
    std::vector<int> at;  // seconds of each crash
    std::vector<bool> reloaded;
  } cases[] = {
      {"one crash", {0}, {true}},
      {"three in a row", {0, 1, 2}, {true, true, true}},
      {"the fourth within the span", {0, 1, 2, 3}, {true, true, true, false}},
      {"and every one after it", {0, 1, 2, 3, 4}, {true, true, true, false, false}},
      {"crashes a span apart", {0, 60, 120, 180, 240}, {true, true, true, true, true}},
      {"the oldest leaves the span", {0, 30, 40, 61}, {true, true, true, true}},
  };
  for (const auto& c : cases) {
    ReloadBudget budget;
    const auto start = ReloadBudget::Clock::time_point{} + seconds(1000);
    for (std::size_t i = 0; i < c.at.size(); ++i)
      EXPECT_EQ(budget.allow(start + seconds(c.at[i])), c.reloaded[i]) << c.name << ", crash " << i + 1;
  }
}

}  // namespace
