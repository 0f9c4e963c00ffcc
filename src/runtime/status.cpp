/*
 * Keeps the record of installed bun and opencli versions and judges the runtime from it.
 * runtime_status resolves the layout, status_of reads the record and checks both installed files,
 * and write_installed replaces the record atomically.
 */
#include "runtime/status.h"

#include "support/fs.h"
#include "support/utf8.h"

namespace runtime {

Installed read_installed(const fs::path& installed_file) {
  auto text = support::read_state_file(installed_file, kInstalledReadLimit);
  // Any failure to read or parse gives both versions empty, not an error.
  if (!text || !*text || !support::is_valid_utf8(**text)) return {};
  auto inst = parse_installed(**text);
  return inst ? std::move(*inst) : Installed{};
}

support::Status write_installed(const fs::path& installed_file, const Installed& installed) {
  if (auto st = support::write_file_atomic(installed_file, installed_text(installed)); !st)
    return support::fail("write installed.json: " + st.error());
  return {};
}

RuntimeStatus status_of(const RuntimePaths& paths, const std::optional<RuntimeManifest>& manifest) {
  Installed inst = read_installed(paths.installed_file);
  RuntimeStatus s;
  s.bun_installed = support::exists(paths.bun_exe);
  s.opencli_installed = support::exists(paths.cli_entry);
  const bool present = s.bun_installed && s.opencli_installed;
  if (manifest) {
    // With a manifest, both files must be present and both recorded versions must match; stale is
    // set whenever the runtime is not ready, a missing file included. Without a manifest, presence
    // alone decides.
    s.ready = present && inst.bun_version == manifest->bun_version && inst.opencli_version == manifest->opencli_version;
    s.stale = !s.ready;
  } else {
    s.ready = present;
  }
  s.bun_version = std::move(inst.bun_version);
  s.opencli_version = std::move(inst.opencli_version);
  return s;
}

support::Result<RuntimeStatus> runtime_status(const shell::AppHandle& app, const std::optional<RuntimeManifest>& manifest) {
  auto paths = runtime_paths(app);
  if (!paths) return support::fail(paths.error());
  return status_of(*paths, manifest);
}

}  // namespace runtime
