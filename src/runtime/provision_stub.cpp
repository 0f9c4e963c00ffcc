// Placeholder until provisioning lands.
#include "runtime/provision.h"
#include "runtime/status.h"

namespace runtime {

support::Result<RuntimeManifest> runtime_manifest_from_json(const support::json&) { return support::fail("not available yet"); }
// Returns the empty JSON object, whatever the status holds.
std::string serialize_runtime_status(const RuntimeStatus&) { return "{}"; }
// Returns an Installed whose two versions are empty.
Installed read_installed(const fs::path&) { return {}; }
support::Status write_installed(const fs::path&, const Installed&) { return support::fail("not available yet"); }
support::Result<RuntimeStatus> runtime_status(const shell::AppHandle&, const std::optional<RuntimeManifest>&) {
  return support::fail("not available yet");
}
// Fails with the same text for every manifest, without taking ProvisionLock or emitting progress.
support::Status provision(shell::AppHandle&, const RuntimeManifest&) { return support::fail("not available yet"); }
// Sends no event to any window.
void emit_progress(shell::AppHandle&, const std::string&, const std::string&, unsigned) {}
// Leaves the file as it is.
void patch_managed_chrome(const fs::path&) {}

}  // namespace runtime
