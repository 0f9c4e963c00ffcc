/*
 * Saves and loads the hot UI's page state as webstate.json in the hotpatch folder, and sends the
 * main window to the hot UI address.
 */
#include <fmt/format.h>

#include <filesystem>

#include "hotpatch/commands.h"
#include "hotpatch/versions.h"
#include "support/fs.h"
#include "support/utf8.h"

namespace hotpatch {

support::Status export_webstate(const shell::AppHandle& app, const std::string& data) {
  auto dir = hotpatch_dir(app);
  if (!dir) return support::fail(dir.error());
  // The size is checked before any folder is created, so an oversized state leaves the disk
  // untouched.
  if (data.size() > kWebstateLimit)
    return support::fail(fmt::format("write webstate: page state is larger than {} bytes", kWebstateLimit));
  if (auto st = support::create_dirs(*dir); !st) return support::fail("mkdir hotpatch: " + st.error());
  // Through a fresh sibling: a reader never sees half of the page state.
  if (auto st = support::write_file_atomic(*dir / kWebstateFile, data); !st) return support::fail("write webstate: " + st.error());
  return {};
}

support::Result<std::optional<std::string>> import_webstate(const shell::AppHandle& app) {
  auto dir = hotpatch_dir(app);
  if (!dir) return support::fail(dir.error());
  auto text = support::read_state_file(*dir / kWebstateFile, kWebstateLimit);
  // A missing, unreadable, oversized or non-UTF-8 file gives success with no value; only a missing
  // app data folder is an error.
  if (!text || !*text || !support::is_valid_utf8(**text)) return std::optional<std::string>{};
  return std::move(*text);
}

bool webstate_exists(const shell::AppHandle& app) {
  auto dir = hotpatch_dir(app);
  // This checks existence alone; a file that exists can still come back empty from
  // import_webstate.
  return dir && support::exists(*dir / kWebstateFile);
}

support::Status enter_hot_ui(shell::AppHandle& app) {
  auto window = app.get_window("main");
  if (!window) return support::fail("main window missing");
  // kHotUiUrl is a fixed, well-formed address, so the "bad hot url" case cannot arise here.
  if (auto st = window->navigate(kHotUiUrl); !st) return support::fail("navigate: " + st.error());
  return {};
}

}  // namespace hotpatch
