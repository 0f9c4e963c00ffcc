#include "platform/posix/pipe_drain.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::posix {
namespace {

// One thread serves every such pipe: a browser a CLI left behind may hold one for hours.
class PipeDrain {
 public:
  PipeDrain() {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    std::thread([this] { serve(); }).detach();
  }

  void add(int fd, std::size_t budget) {
    if (wake_[1] < 0) {
      ::close(fd);
      return;
    }
    {
      std::lock_guard guard(lock_);
      incoming_.emplace_back(fd, budget);
    }
    char one = 1;
    (void)!::write(wake_[1], &one, 1);
  }

 private:
  void serve() {
    std::map<int, std::size_t> left;  // fd -> bytes it may still drop
    std::vector<char> scratch(std::size_t{64} << 10);
    for (;;) {
      std::vector<pollfd> pfds{{wake_[0], POLLIN, 0}};
      for (const auto& [fd, budget] : left) pfds.push_back({fd, POLLIN, 0});
      if (::poll(pfds.data(), pfds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (pfds[0].revents) {
        char buf[64];
        while (::read(wake_[0], buf, sizeof buf) > 0) {
        }
        std::lock_guard guard(lock_);
        for (auto [fd, budget] : incoming_) left[fd] = budget;
        incoming_.clear();
      }
      for (std::size_t i = 1; i < pfds.size(); ++i) {
        if (!pfds[i].revents) continue;
        const int fd = pfds[i].fd;
        ssize_t got = ::read(fd, scratch.data(), scratch.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        auto& budget = left[fd];
        if (got <= 0 || static_cast<std::size_t>(got) >= budget) {
          ::close(fd);
          left.erase(fd);
        } else {
          budget -= static_cast<std::size_t>(got);
        }
      }
    }
  }

  int wake_[2] = {-1, -1};
  std::mutex lock_;
  std::vector<std::pair<int, std::size_t>> incoming_;
};

}  // namespace

void discard_in_background(int fd, std::size_t budget) {
  // Never destroyed: its thread runs until the process ends.
  static auto* drain = new PipeDrain;
  drain->add(fd, budget);
}

}  // namespace platform::posix
