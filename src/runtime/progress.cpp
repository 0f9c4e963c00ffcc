#include "runtime/progress.h"

namespace runtime {

support::ordered_json progress_payload(const std::string& step, const std::string& message, unsigned percent) {
  support::ordered_json payload;
  payload["step"] = step;
  payload["message"] = message;
  payload["percent"] = percent;
  return payload;
}

void emit_progress(shell::AppHandle& app, const std::string& step, const std::string& message, unsigned percent) {
  // The handle takes a plain json value; its members are the payload's, in the handle's order.
  app.emit("runtime-progress", progress_payload(step, message, percent));
}

}  // namespace runtime
