#pragma once
// The fields of /proc/<pid>/stat that process ids, trees and identities are read from.
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::posix {

struct ProcStat {
  char state = 0;  // 'Z' for a zombie, 'X' for a dead one
  std::int64_t ppid = 0;
  std::uint64_t start_ticks = 0;  // clock ticks after boot at which the process started
};

// Nothing for a malformed text.
std::optional<ProcStat> parse_proc_stat(std::string_view stat);

}  // namespace platform::posix
