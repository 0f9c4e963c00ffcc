#include "hotpatch/protocol.h"

namespace hotpatch {

void serve_hot(shell::AppHandle& app, const shell::ProtocolRequest& request, shell::ProtocolResponder responder) {
  shell::ProtocolResponse r;
  std::string path = request.path;
  const auto* assets = app.assets();
  if (auto asset = assets ? assets->resolve_asset(path.empty() ? "/" : path) : std::nullopt) {
    r.headers.emplace_back("content-type", asset->mime);
    r.body = std::move(asset->bytes);
  } else {
    r.status = 404;
  }
  responder.respond(std::move(r));
}

}  // namespace hotpatch
