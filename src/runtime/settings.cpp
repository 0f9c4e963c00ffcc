#include "runtime/settings.h"

#include "support/fs.h"
#include "support/json.h"
#include "support/utf8.h"

namespace runtime {
namespace {

std::optional<support::json> read_settings(const RuntimePaths& paths) {
  // A link to a regular file (a dotfile manager's way of keeping it) is read; a FIFO, a
  // device or an oversized file is not.
  auto text = support::read_regular_file(paths.settings_file, kSettingsReadLimit);
  if (!text || !*text || !support::is_valid_utf8(**text)) return std::nullopt;
  auto value = support::parse_strict(**text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// Where a link at the name leads, when that is a regular file; otherwise the name itself.
fs::path link_target_or_self(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
  auto target = fs::canonical(path, ec);
  if (ec || !fs::is_regular_file(fs::symlink_status(target, ec))) return path;
  return target;
}

}  // namespace

bool read_browser_foreground(const RuntimePaths& paths) {
  auto v = read_settings(paths);
  if (!v || !v->is_object()) return false;
  auto it = v->find("browserForeground");
  return it != v->end() && it->is_boolean() && it->get<bool>();
}

support::Status write_browser_foreground(const RuntimePaths& paths, bool foreground) {
  if (auto st = support::create_dirs(paths.settings_file.parent_path()); !st) return support::fail("create settings dir: " + st.error());
  auto v = read_settings(paths);
  const bool settings_object = v && v->is_object();
  support::json obj = settings_object ? std::move(*v) : support::json::object();
  obj["browserForeground"] = foreground;
  // Replaced atomically: a failed write leaves the old file, and its other keys, intact. A
  // link to a file of settings stays a link: the file it names is the one replaced. A link to
  // anything else is no settings file of the user's; the name gets a file of its own.
  const fs::path target = settings_object ? link_target_or_self(paths.settings_file) : paths.settings_file;
  if (auto st = support::write_file_atomic(target, support::dump_pretty_sorted(obj)); !st)
    return support::fail("write settings.json: " + st.error());
  return {};
}

}  // namespace runtime
