#include "runtime/settings.h"

#include "support/fs.h"
#include "support/json.h"
#include "support/utf8.h"

namespace runtime {
namespace {

std::optional<support::json> read_settings(const RuntimePaths& paths) {
  auto text = support::read_state_file(paths.settings_file, kSettingsReadLimit);
  if (!text || !*text || !support::is_valid_utf8(**text)) return std::nullopt;
  auto value = support::parse_strict(**text);
  if (!value) return std::nullopt;
  return std::move(*value);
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
  support::json obj = (v && v->is_object()) ? std::move(*v) : support::json::object();
  obj["browserForeground"] = foreground;
  // Replaced atomically: a failed write leaves the old file, and its other keys, intact.
  if (auto st = support::write_file_atomic(paths.settings_file, support::dump_pretty_sorted(obj)); !st)
    return support::fail("write settings.json: " + st.error());
  return {};
}

}  // namespace runtime
