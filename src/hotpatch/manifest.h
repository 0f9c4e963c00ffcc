#pragma once
#include <string>
#include <string_view>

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
// Five required strings, other members ignored; also an array of exactly five strings in
// member order.
support::Result<HotpatchManifest> hotpatch_manifest_from_json(const support::json& value);

// The same from the argument's JSON text, where a member given twice is still visible:
// "duplicate field `version`". A parsed value has already lost the earlier copy.
support::Result<HotpatchManifest> hotpatch_manifest_from_json_text(std::string_view text);

}  // namespace hotpatch
