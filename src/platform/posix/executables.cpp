/*
 * Gives POSIX names and launcher text for programs: names need no suffix, and sh_quote wraps text
 * in double quotes for sh. launcher_text builds a script that execs the program with the script
 * and forwards all arguments, and bun_targets picks builds by processor architecture.
 */
#include "platform/executables.h"

#include <system_error>

#include "support/fs.h"

namespace platform {

std::string executable_name(std::string_view name) { return std::string(name); }

std::string launcher_name(std::string_view name) { return std::string(name); }

std::string sh_quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // These four are the characters sh still interprets inside double quotes; for example a$b
    // becomes "a\$b".
    if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string launcher_text(const std::filesystem::path& program, const std::filesystem::path& script) {
  return "#!/bin/sh\nexec " + sh_quote(program.string()) + " " + sh_quote(script.string()) + " \"$@\"\n";
}

std::span<const BunTarget> bun_targets() {
#if defined(__aarch64__)
  static constexpr BunTarget targets[] = {{"linux-aarch64", false}};
#else
  // The regular x64 build comes first; the baseline build is the fallback for older processors.
  static constexpr BunTarget targets[] = {{"linux-x64", false}, {"linux-x64-baseline", true}};
#endif
  return targets;
}

}  // namespace platform
