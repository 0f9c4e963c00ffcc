#pragma once
#include <functional>
#include <mutex>
#include <exception>
#include <optional>

namespace support {

// Runs blocking work on a thread of its own (never the main thread, never a fixed pool that
// long CLI runs could exhaust). The thread is detached. Failure to create it is fatal.
void spawn_blocking(std::function<void()> work);

// A mutex over a value that remembers a holder that left by exception: from then on every
// lock attempt reports poisoned, as the shared states' users must answer "... poisoned".
template <class T>
class PoisonMutex {
 public:
  explicit PoisonMutex(T value = T{}) : value_(std::move(value)) {}

  class Guard {
   public:
    Guard(Guard&& o) noexcept : m_(o.m_), lock_(std::move(o.lock_)), exc_(o.exc_) { o.m_ = nullptr; }
    Guard(const Guard&) = delete;
    ~Guard() {
      if (m_ && std::uncaught_exceptions() > exc_) m_->poisoned_ = true;
    }
    T& operator*() { return m_->value_; }
    T* operator->() { return &m_->value_; }
    void unlock() {
      if (m_ && std::uncaught_exceptions() > exc_) m_->poisoned_ = true;
      m_ = nullptr;
      lock_.unlock();
    }

   private:
    friend class PoisonMutex;
    Guard(PoisonMutex* m, std::unique_lock<std::mutex> l) : m_(m), lock_(std::move(l)), exc_(std::uncaught_exceptions()) {}
    PoisonMutex* m_;
    std::unique_lock<std::mutex> lock_;
    int exc_;
  };

  // Waits for the lock. Empty when a former holder left by exception (the lock is released again).
  std::optional<Guard> lock() {
    std::unique_lock<std::mutex> l(mu_);
    if (poisoned_) return std::nullopt;
    return Guard(this, std::move(l));
  }
  bool poisoned() const { return poisoned_; }
  // For tests: mark as a holder that failed would.
  void poison() {
    std::lock_guard<std::mutex> l(mu_);
    poisoned_ = true;
  }

 private:
  std::mutex mu_;
  bool poisoned_ = false;  // read and written under mu_
  T value_;
};

}  // namespace support
