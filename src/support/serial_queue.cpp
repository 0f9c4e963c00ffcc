/*
 * Runs posted jobs one at a time on a single worker thread that the first post creates while
 * holding the lock. post and the destructor share one State (mutex, condition variable, job deque,
 * closing flag), and the worker holds its own shared_ptr to it. The destructor sets closing and
 * joins, so it returns only after every queued job has run.
 */
#include "support/serial_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace support {

struct SerialQueue::State {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;  // under mu
  bool closing = false;                    // under mu
  std::thread worker;
};

SerialQueue::SerialQueue() : state_(std::make_shared<State>()) {}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard<std::mutex> l(state_->mu);
    state_->closing = true;
  }
  state_->cv.notify_all();
  if (state_->worker.joinable()) state_->worker.join();
}

void SerialQueue::post(std::function<void()> job) {
  std::lock_guard<std::mutex> l(state_->mu);
  state_->jobs.push_back(std::move(job));
  if (!state_->worker.joinable()) {
    state_->worker = std::thread([s = state_] {
      std::unique_lock<std::mutex> lock(s->mu);
      for (;;) {
        s->cv.wait(lock, [&] { return s->closing || !s->jobs.empty(); });
        // The worker exits only when the deque is empty, so jobs still queued at closing run
        // before the join returns.
        if (s->jobs.empty()) return;
        auto next = std::move(s->jobs.front());
        s->jobs.pop_front();
        lock.unlock();
        next();
        lock.lock();
      }
    });
  }
  state_->cv.notify_one();
}

}  // namespace support
