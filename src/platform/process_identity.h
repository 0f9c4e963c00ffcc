#pragma once
// A process told apart from a later one that is given the same pid: the pid together with the
// time the process started.
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

struct ProcessIdentity {
  std::uint32_t pid = 0;
  std::uint64_t start_ticks = 0;  // clock ticks after boot at which the process started
  bool operator==(const ProcessIdentity&) const = default;
};

// This process.
ProcessIdentity self_identity();

// The identity of the process running now under pid; nothing when there is none (or it has
// ended and waits to be reaped).
std::optional<ProcessIdentity> running_process(std::uint32_t pid);

// The start time from the text of /proc/<pid>/stat; nothing for a zombie or a malformed text.
std::optional<std::uint64_t> start_ticks_from_stat(std::string_view stat);

}  // namespace platform
