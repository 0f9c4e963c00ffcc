#pragma once
// Provisioning progress as the page sees it: runtime-progress events.
#include <string>

#include "shell/app_handle.h"
#include "support/json.h"

namespace runtime {

// {step, message, percent} in that order, written compactly.
support::ordered_json progress_payload(const std::string& step, const std::string& message, unsigned percent);

// Sends runtime-progress {step, message, percent} to every window.
void emit_progress(shell::AppHandle& app, const std::string& step, const std::string& message, unsigned percent);

}  // namespace runtime
