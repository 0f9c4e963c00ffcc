#pragma once
// Page calls for router tests: an Invoke whose answers are recorded and can be waited for.
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/bridge.h"

namespace testing_support {

struct Answer {
  bool ok = false;
  std::string json_text;  // the encoded value or error
};

class PageCall {
 public:
  PageCall(std::string command, shell::json args, std::string label = "main",
           std::string page_url = "app://localhost/index.html");

  shell::Invoke invoke() const { return invoke_; }
  // Blocks until the first answer has come, from any thread.
  Answer wait() const;
  std::size_t answers() const;

 private:
  struct State {
    std::mutex mu;
    std::vector<Answer> answers;
    std::promise<Answer> first;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::shared_future<Answer> first_;
  shell::Invoke invoke_;
};

// The error text a rejected call carries, as the page would read it.
std::string error_text(const Answer& a);

}  // namespace testing_support
