// Placeholder until the package install lands.
#include "hotpatch/commands.h"

namespace hotpatch {

support::Result<bool> install_hotpatch(shell::AppHandle&, const HotpatchManifest&) { return support::fail("not available yet"); }

}  // namespace hotpatch
