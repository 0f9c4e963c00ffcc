#pragma once
// What the page asks to be installed, what was installed, and the status answer.
#include <optional>
#include <string>
#include <string_view>

#include "support/json.h"

namespace runtime {

struct RuntimeManifest {
  std::string bun_version;
  std::string opencli_pkg;
  std::string opencli_version;
  std::string registry;
};

struct Installed {
  std::string bun_version;
  std::string opencli_version;
};

struct RuntimeStatus {
  bool bun_installed = false;
  std::string bun_version;
  bool opencli_installed = false;
  std::string opencli_version;
  bool stale = false;
  bool ready = false;
};

// The JSON reader for the command argument; the error is the reader's reason text.
support::Result<RuntimeManifest> runtime_manifest_from_json(const support::json& value);

// installed.json's text: one object, only white space after it, both keys strings, no key
// given twice. The error is the reader's reason text.
support::Result<Installed> parse_installed(std::string_view text);

// The four-line form of installed.json, LF-separated, no final newline.
std::string installed_text(const Installed& installed);

std::string serialize_runtime_status(const RuntimeStatus& status);

// The manifest's registry with every trailing "/" removed.
std::string trim_registry(std::string_view registry);

}  // namespace runtime
