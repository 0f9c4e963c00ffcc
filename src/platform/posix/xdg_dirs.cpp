/*
 * Finds a per-user folder: the XDG variable when it holds an absolute path, otherwise a folder
 * below HOME.
 */
#include "platform/xdg_dirs.h"

#include <cstdlib>

namespace platform {

support::Result<std::filesystem::path> user_dir(UserDir which) {
  struct Rule {
    const char* variable;
    const char* below_home;
  };
  // Indexed by UserDir's value. The first rule has no variable and gives HOME itself.
  static constexpr Rule rules[] = {{nullptr, ""}, {"XDG_CONFIG_HOME", ".config"}, {"XDG_DATA_HOME", ".local/share"},
                                   {"XDG_CACHE_HOME", ".cache"}};
  const Rule& rule = rules[static_cast<int>(which)];
  if (rule.variable) {
    const char* value = std::getenv(rule.variable);
    // A relative or empty value is skipped, and so is a HOME that is not absolute.
    if (value && value[0] == '/') return std::filesystem::path(value);
  }
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') {
    if (rule.variable) return support::fail(std::string("neither ") + rule.variable + " nor HOME names an absolute folder");
    return support::fail("HOME does not name an absolute folder");
  }
  std::filesystem::path base(home);
  return *rule.below_home ? base / rule.below_home : base;
}

}  // namespace platform
