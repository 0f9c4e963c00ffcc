/*
 * Reads and discards whatever arrives on pipes handed over by discard_in_background, all on one
 * background thread, so the writer at the other end is not left blocked on a full pipe. add queues
 * the descriptor under a lock and writes a byte to a wake pipe. The serve loop polls the wake pipe
 * and every kept descriptor, and reads up to 64 KiB from each ready one per pass. It closes a pipe
 * at end of file, on a read error, once its byte budget is spent, when it outlives kMaxKeptAge, or
 * when more than kMaxKeptPipes are kept. kept_pipes reports the count after each pass.
 */
#include "platform/posix/pipe_drain.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::posix {
namespace {

using Clock = std::chrono::steady_clock;

// One thread serves every such pipe: a browser a CLI left behind may hold one for hours.
class PipeDrain {
 public:
  PipeDrain() {
    // Without a wake pipe the thread would never hear of new descriptors, so add closes each one
    // instead of keeping it.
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
      // Only incoming_ is shared; the kept map belongs to the serve thread alone.
      incoming_.push_back({fd, budget, Clock::now()});
    }
    char one = 1;
    (void)!::write(wake_[1], &one, 1);
  }

  std::size_t count() const { return count_.load(); }

 private:
  struct Kept {
    int fd;
    std::size_t budget;  // bytes it may still drop
    Clock::time_point since;
  };

  void serve() {
    std::map<int, Kept> kept;
    std::vector<char> scratch(std::size_t{64} << 10);
    auto drop = [&](int fd) {
      ::close(fd);
      kept.erase(fd);
    };
    for (;;) {
      std::vector<pollfd> pfds{{wake_[0], POLLIN, 0}};
      Clock::time_point first = Clock::time_point::max();
      for (const auto& [fd, k] : kept) {
        pfds.push_back({fd, POLLIN, 0});
        first = std::min(first, k.since);
      }
      int wait_ms = -1;
      if (first != Clock::time_point::max()) {
        // Poll wakes when the oldest pipe reaches its age limit: if that is 2.3 s away, left
        // rounds up to 2300 ms. The clamp turns an overdue negative value into 0 and caps the wait
        // at one minute.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(first + kMaxKeptAge - Clock::now()).count();
        wait_ms = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
      }
      if (::poll(pfds.data(), pfds.size(), wait_ms) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      for (std::size_t i = 1; i < pfds.size(); ++i) {
        if (!pfds[i].revents) continue;
        const int fd = pfds[i].fd;
        ssize_t got = ::read(fd, scratch.data(), scratch.size());
        // A read that would block or was interrupted keeps the pipe for the next pass.
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        auto& budget = kept.at(fd).budget;
        // With a budget of 100, reading 40 leaves 60, while reading 100 or more, or getting end of
        // file (0), closes the pipe.
        if (got <= 0 || static_cast<std::size_t>(got) >= budget) drop(fd);
        else budget -= static_cast<std::size_t>(got);
      }
      // New descriptors join after the reads because pfds was built before they arrived; they are
      // polled from the next pass onward.
      if (pfds[0].revents) {
        char buf[64];
        while (::read(wake_[0], buf, sizeof buf) > 0) {
        }
        std::lock_guard guard(lock_);
        // A descriptor number already kept is replaced by the new entry.
        for (const auto& k : incoming_) kept[k.fd] = k;
        incoming_.clear();
      }
      // Past the bounds the oldest go: descriptors must never run out.
      const auto now = Clock::now();
      for (auto it = kept.begin(); it != kept.end();) {
        if (now - it->second.since >= kMaxKeptAge) {
          ::close(it->first);
          it = kept.erase(it);
        } else {
          ++it;
        }
      }
      // After age pruning, the oldest remaining pipes go one by one until the count is within the
      // bound.
      while (kept.size() > kMaxKeptPipes) {
        auto oldest = std::min_element(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second.since < b.second.since; });
        drop(oldest->first);
      }
      // The atomic lets count() report without taking the lock.
      count_.store(kept.size());
    }
  }

  int wake_[2] = {-1, -1};
  std::mutex lock_;
  std::vector<Kept> incoming_;
  std::atomic<std::size_t> count_{0};
};

PipeDrain& drain() {
  // Never destroyed: its thread runs until the process ends.
  static auto* d = new PipeDrain;
  return *d;
}

}  // namespace

void discard_in_background(int fd, std::size_t budget) { drain().add(fd, budget); }

std::size_t kept_pipes() { return drain().count(); }

}  // namespace platform::posix
