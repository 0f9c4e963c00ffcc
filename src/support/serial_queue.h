#pragma once
#include <functional>
#include <memory>

namespace support {

// Runs jobs one at a time, in the order they were posted, on one thread of its own that starts
// with the first job. Jobs posted by one thread start in that thread's order.
class SerialQueue {
 public:
  SerialQueue();
  ~SerialQueue();  // waits for the jobs already posted
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void post(std::function<void()> job);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace support
