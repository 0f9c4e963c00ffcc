#pragma once
// A pipe whose reader is done with it, kept read so that its writer never dies of SIGPIPE.

#include <cstddef>

namespace platform::posix {

// Takes `fd` over: what arrives on it is read and dropped on a thread of its own until the
// writers close their end or `budget` bytes have been dropped, then it is closed.
void discard_in_background(int fd, std::size_t budget);

}  // namespace platform::posix
