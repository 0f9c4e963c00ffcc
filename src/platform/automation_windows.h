#pragma once
#include <string_view>

namespace platform {

// Asks every window whose title contains `title_part` and that belongs to a Chrome or Chromium
// process to close, as if the user had closed it. Kills nothing; without a display does nothing.
void close_automation_windows(std::string_view title_part);

}  // namespace platform
