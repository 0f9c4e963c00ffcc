#pragma once
// A pipe whose reader is done with it, kept read so that its writer never dies of SIGPIPE.

#include <chrono>
#include <cstddef>

namespace platform::posix {

// Pipes are kept this long at most, and no more than this many at once (the oldest goes
// first): a helper that never lets go costs a descriptor for a while, never for good.
inline constexpr std::size_t kMaxKeptPipes = 64;
inline constexpr std::chrono::minutes kMaxKeptAge{10};

// Takes `fd` over: what arrives on it is read and dropped on a thread of its own until the
// writers close their end, `budget` bytes have been dropped or the bounds above pass, then it
// is closed.
void discard_in_background(int fd, std::size_t budget);

// How many pipes are kept now.
std::size_t kept_pipes();

}  // namespace platform::posix
