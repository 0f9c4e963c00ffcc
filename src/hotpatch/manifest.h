#pragma once
#include <string>

#include "support/json.h"

namespace hotpatch {

struct HotpatchManifest {
  std::string version;
  std::string url;
  std::string sha256;
  std::string signature;
  std::string min_native;
};

// The JSON reader for the command argument; the error is the reader's reason text.
support::Result<HotpatchManifest> hotpatch_manifest_from_json(const support::json& value);

}  // namespace hotpatch
