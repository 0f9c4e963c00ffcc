/*
 * Derives every runtime path and user-data path from one data folder, without touching the disk.
 */
#include "runtime/paths.h"

#include "platform/executables.h"

namespace runtime {

// Example: d = /data gives bin_dir /data/runtime/bin and installed_file
// /data/runtime/installed.json; bun_exe uses the platform's executable name.
RuntimePaths paths_under(const fs::path& d) {
  RuntimePaths p;
  p.bin_dir = d / "runtime" / "bin";
  p.bun_exe = p.bin_dir / platform::executable_name("bun");
  p.prefix_dir = d / "runtime" / "prefix";
  // The CLI package's entry script, as bun add installs it under prefix_dir.
  p.cli_entry = p.prefix_dir / "node_modules/@hollisfen/opencli/dist/src/main.js";
  p.launcher_script = d / "cli" / "vrz.js";
  p.skill_dir = d / "skill";
  p.settings_file = d / "settings.json";
  p.history_file = d / "history.jsonl";
  p.history_lock = d / "history.lock";
  p.batches_dir = d / "batches";
  p.compose_file = d / "compose.json";
  p.installed_file = d / "runtime" / "installed.json";
  return p;
}

support::Result<RuntimePaths> runtime_paths(const shell::AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return support::fail("no app data dir: " + dir.error());
  return paths_under(*dir);
}

}  // namespace runtime
