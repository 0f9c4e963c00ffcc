#pragma once
// One owner type for every C handle (CURL*, archive*, file descriptors): the release
// function runs exactly once on every path, and a handle can only be moved.
#include <unistd.h>

#include <utility>

namespace support {

template <class T, auto Release, T Empty = T{}>
class handle {
 public:
  handle() noexcept = default;
  explicit handle(T value) noexcept : value_(value) {}
  handle(handle&& other) noexcept : value_(std::exchange(other.value_, Empty)) {}
  handle& operator=(handle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.value_, Empty));
    return *this;
  }
  handle(const handle&) = delete;
  handle& operator=(const handle&) = delete;
  ~handle() { reset(); }

  T get() const noexcept { return value_; }
  explicit operator bool() const noexcept { return value_ != Empty; }

  // Gives up ownership without releasing.
  T release() noexcept { return std::exchange(value_, Empty); }

  void reset(T value = Empty) noexcept {
    T old = std::exchange(value_, value);
    if (old != Empty) Release(old);
  }

 private:
  T value_ = Empty;
};

// close(2) is not retried on EINTR: on Linux the descriptor is gone either way.
inline void close_fd(int fd) noexcept { ::close(fd); }

using unique_fd = handle<int, close_fd, -1>;

}  // namespace support
