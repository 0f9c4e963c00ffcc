/*
 * Runs provisioning one call at a time under ProvisionLock. Each run creates bin_dir and
 * prefix_dir, and reuses Bun only when it exists, matches the recorded version and runs. It
 * reinstalls the CLI package when the entry is missing or the version differs, always rewrites the
 * launchers, and records installed.json last.
 */
#include "runtime/provision.h"

#include "runtime/bun_download.h"
#include "runtime/cli_env.h"
#include "runtime/cli_package.h"
#include "runtime/progress.h"
#include "runtime/status.h"
#include "support/fs.h"

namespace runtime {
namespace {

support::Status provision_locked(shell::AppHandle& app, const RuntimeManifest& manifest, const DownloadLimits& limits) {
  auto paths = runtime_paths(app);
  if (!paths) return support::fail(paths.error());
  if (auto st = support::create_dirs(paths->bin_dir); !st) return support::fail("mkdir bin: " + st.error());
  if (auto st = support::create_dirs(paths->prefix_dir); !st) return support::fail("mkdir prefix: " + st.error());
  emit_progress(app, "start", "正在准备运行环境", 0);

  const Installed installed = read_installed(paths->installed_file);
  // The && order starts the run check only when the file exists and the version already matches.
  const bool keep_bun = support::exists(paths->bun_exe) && installed.bun_version == manifest.bun_version &&
                        bun_works(paths->bun_exe, limits.version_check);
  if (!keep_bun) {
    if (auto st = install_bun(app, *paths, manifest, bun_builds(), limits); !st) return st;
  }
  if (!support::exists(paths->cli_entry) || installed.opencli_version != manifest.opencli_version) {
    if (auto st = install_cli_package(app, *paths, manifest); !st) return st;
  }
  if (auto st = write_wrappers(*paths); !st) return st;
  // Written last, so any earlier failure keeps the old record and a later run repeats the steps
  // that are still missing.
  if (auto st = write_installed(paths->installed_file, {manifest.bun_version, manifest.opencli_version}); !st) return st;
  emit_progress(app, "done", "运行环境就绪", 100);
  return {};
}

}  // namespace

support::Status provision(shell::AppHandle& app, const RuntimeManifest& manifest, const DownloadLimits& limits) {
  auto lock = app.states().expect<ProvisionLock>();
  auto guard = lock->lock();
  // A guard that reports poisoning ends the call before any work is done.
  if (!guard) return support::fail("provision lock poisoned");
  return provision_locked(app, manifest, limits);
}

}  // namespace runtime
