#pragma once
// Programs as files on this system: their names, their mode, the launcher text that starts
// one with a script, and the Bun builds this machine can run.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "support/result.h"

namespace platform {

// A program's file name: the name itself here.
std::string executable_name(std::string_view name);

// The mode a program or launcher file is created with: everyone may run it.
inline constexpr unsigned kExecutableMode = 0755;

// A launcher's file name: the name itself here (a shell script needs no suffix).
std::string launcher_name(std::string_view name);
// `text` as one word for sh, inside double quotes.
std::string sh_quote(std::string_view text);
// The launcher that runs `program` with `script` and passes every argument on.
std::string launcher_text(const std::filesystem::path& program, const std::filesystem::path& script);

struct BunTarget {
  std::string_view platform;  // the registry's name, "linux-x64"
  bool baseline;              // the build for processors without the newer instructions
};
// The builds this machine can run, in the order to try them.
std::span<const BunTarget> bun_targets();

}  // namespace platform
