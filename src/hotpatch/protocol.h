#pragma once
// The `hot` protocol: the active UI package, with the built-in UI as fallback.
#include <optional>
#include <string>
#include <string_view>

#include "shell/builder.h"

namespace hotpatch {

struct HotFile {
  std::string bytes;
  std::string mime;
};

// Answers once, before returning: a package file, else the built-in file, else 404.
void serve_hot(shell::AppHandle& app, const shell::ProtocolRequest& request, shell::ProtocolResponder responder);

// A regular file under the active package's ui/ folder, links resolved and kept inside it.
// The path is used as given: no percent-decoding, "/" separates folders.
std::optional<HotFile> resolve_hot_file(const shell::AppHandle& app, std::string_view path);

// The package files' MIME type by the text after the last "." (case-sensitive).
std::string hot_mime_type(std::string_view path);

}  // namespace hotpatch
