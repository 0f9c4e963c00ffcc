/*
 * Keeps each process's CLI body files in its own folder, run-<pid>-<start ticks>, inside the
 * private temp folder, and clears out what ended processes left behind. own_body_folder makes this
 * process's folder. remove_stale_body_files reads each folder name back into a process identity
 * with owner_of, and removes the folder unless that exact process (same pid and start time) still
 * runs. It also removes loose body-*.md files. remove_own_body_files removes this process's folder
 * at exit. folder_name and owner_of must stay each other's inverse, or live folders would be taken
 * for stale ones or never cleaned.
 */
#include "app/body_files.h"

#include <charconv>
#include <fmt/format.h>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/folders.h"
#include "platform/process_identity.h"
#include "support/fs.h"

namespace app {

namespace fs = std::filesystem;
using support::fail;

namespace {

constexpr std::string_view kTempName = "vantaro";
constexpr std::string_view kFolderPrefix = "run-";

// For example, pid 4211 started at tick 98765 gives "run-4211-98765".
std::string folder_name(const platform::ProcessIdentity& id) { return fmt::format("{}{}-{}", kFolderPrefix, id.pid, id.start_ticks); }

// The owner named by "run-<pid>-<start>", or nothing for any other name.
std::optional<platform::ProcessIdentity> owner_of(std::string_view name) {
  if (!name.starts_with(kFolderPrefix)) return std::nullopt;
  name.remove_prefix(kFolderPrefix.size());
  auto dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  platform::ProcessIdentity id;
  // Both numbers must fill their whole part: "run-12-34" gives pid 12 and start 34, while
  // "run-12-3-4" (the rest is "3-4"), "run-12-" (empty) and a value too large for the field are
  // all refused.
  auto number = [](std::string_view text, auto& into) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), into);
    return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
  };
  if (!number(name.substr(0, dash), id.pid) || !number(name.substr(dash + 1), id.start_ticks)) return std::nullopt;
  return id;
}

bool is_loose_body_file(const std::string& name) { return name.starts_with("body-") && name.ends_with(".md"); }

}  // namespace

support::Result<fs::path> own_body_folder() {
  auto dir = platform::private_temp_dir(kTempName);
  if (!dir) return fail(dir.error());
  fs::path own = *dir / folder_name(platform::self_identity());
  // A name planted beforehand is not written into.
  if (auto st = support::create_private_dir(own); !st) return fail(st.error());
  return own;
}

void remove_stale_body_files() {
  auto dir = platform::private_temp_dir(kTempName);
  if (!dir) return;
  std::error_code ec;
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(*dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (auto owner = owner_of(name)) {
      // A folder is kept only while the pid still runs with the same start time, so a pid reused
      // by a later process does not keep a dead owner's folder alive.
      if (platform::running_process(owner->pid) != owner) stale.push_back(it->path());
    } else if (is_loose_body_file(name)) {
      stale.push_back(it->path());
    }
  }
  // remove_all takes a link itself, never what it names.
  for (const auto& path : stale) fs::remove_all(path, ec);
}

void remove_own_body_files() {
  auto dir = platform::private_temp_dir(kTempName);
  if (!dir) return;
  std::error_code ec;
  fs::remove_all(*dir / folder_name(platform::self_identity()), ec);
}

}  // namespace app
