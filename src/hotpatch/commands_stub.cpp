// Placeholder until UI packages land.
#include "hotpatch/commands.h"

namespace hotpatch {

support::Result<HotpatchManifest> hotpatch_manifest_from_json(const support::json&) { return support::fail("not available yet"); }
support::Result<bool> install_hotpatch(shell::AppHandle&, const HotpatchManifest&) { return support::fail("not available yet"); }
HotpatchStatus hotpatch_status(const shell::AppHandle&) { return {}; }
std::string serialize_hotpatch_status(const HotpatchStatus&) { return "{}"; }
support::Status clear_hotpatch(const shell::AppHandle&) { return {}; }
void drop_outdated_hotpatch(const shell::AppHandle&) {}
support::Status enter_hot_ui(shell::AppHandle&) { return support::fail("not available yet"); }
support::Status export_webstate(const shell::AppHandle&, const std::string&) { return support::fail("not available yet"); }
support::Result<std::optional<std::string>> import_webstate(const shell::AppHandle&) { return std::optional<std::string>{}; }
bool webstate_exists(const shell::AppHandle&) { return false; }

}  // namespace hotpatch
