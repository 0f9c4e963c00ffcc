#pragma once
// The built application: made from the builder and the context, then run until the loop ends.
#include <memory>
#include <string>
#include <vector>

#include "shell/builder.h"
#include "shell/context.h"

namespace shell {

class Application {
 public:
  virtual ~Application() = default;
  // Runs the event loop on this thread; returns the loop's exit code.
  virtual int run(RunEventCallback on_run_event) = 0;

  // Implemented by the platform backend.
  static Result<std::unique_ptr<Application>> build(Builder builder, AppContext context, std::vector<std::string> args);
};

}  // namespace shell
