#pragma once
// The `hot` protocol: the active UI package, with the built-in UI as fallback.
#include "shell/builder.h"

namespace hotpatch {

void serve_hot(shell::AppHandle& app, const shell::ProtocolRequest& request, shell::ProtocolResponder responder);

}  // namespace hotpatch
