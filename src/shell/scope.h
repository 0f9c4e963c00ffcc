#pragma once
// Scope values a permission carries, and the pattern rule used for labels and addresses.
#include <string_view>
#include <vector>

#include "support/json.h"

namespace shell {

// Allowed and denied values of one scope; what a value holds is up to the plugin that reads it.
struct Scope {
  std::vector<support::json> allow;
  std::vector<support::json> deny;
};

// Whole-text match where '*' stands for any run of characters (also none) and every other
// character stands for itself.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace shell
