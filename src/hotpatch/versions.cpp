#include "hotpatch/versions.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "hotpatch/commands.h"
#include "hotpatch/install.h"
#include "support/fs.h"
#include "support/json.h"
#include "support/utf8.h"

namespace hotpatch {

namespace fs = std::filesystem;

namespace {

std::uint64_t piece_value(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return 0;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

std::vector<std::uint64_t> pieces(std::string_view text) {
  std::vector<std::uint64_t> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.' || text[i] == '-') {
      out.push_back(piece_value(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  auto pa = pieces(a), pb = pieces(b);
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    std::uint64_t x = i < pa.size() ? pa[i] : 0;
    std::uint64_t y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x <=> y;
  }
  return std::strong_ordering::equal;
}

std::string os_error_text(const std::error_code& ec) { return fmt::format("{} (os error {})", ec.message(), ec.value()); }

support::Result<fs::path> hotpatch_dir(const shell::AppHandle& app) {
  auto data = app.app_data_dir();
  if (!data) return support::fail("no app data dir: " + data.error());
  return *data / "hotpatch";
}

std::optional<std::string> read_current_version(const shell::AppHandle& app) {
  auto dir = hotpatch_dir(app);
  if (!dir) return std::nullopt;
  auto text = support::read_state_file(*dir / kCurrentFile, kCurrentReadLimit);
  if (!text || !*text || !support::is_valid_utf8(**text)) return std::nullopt;
  auto value = support::parse_strict(**text);
  if (!value || !value->is_object()) return std::nullopt;
  auto it = value->find("version");
  if (it == value->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool is_installed_version(const shell::AppHandle& app, std::string_view version) {
  auto dir = hotpatch_dir(app);
  if (!dir || !is_plain_folder_name(version)) return false;
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(*dir / kVersionsDir / std::string(version), ec));
}

bool no_hotpatch_flag(const shell::AppHandle& app) {
  for (const auto& arg : app.args())
    if (arg == "--no-hotpatch") return true;
  return false;
}

std::optional<std::string> usable_active_version(const shell::AppHandle& app) {
  auto version = read_current_version(app);
  if (!version || compare_versions(*version, kClientUiVersion) < 0) return std::nullopt;
  // Anything but one folder name could lead out of the package store: no active package.
  if (!is_plain_folder_name(*version)) return std::nullopt;
  return version;
}

HotpatchStatus hotpatch_status(const shell::AppHandle& app) {
  HotpatchStatus status;
  if (!no_hotpatch_flag(app)) status.active_version = usable_active_version(app);
  return status;
}

std::string serialize_hotpatch_status(const HotpatchStatus& status) {
  support::ordered_json out = support::ordered_json::object();
  out["activeVersion"] = status.active_version ? support::ordered_json(*status.active_version) : support::ordered_json(nullptr);
  out["nativeVersion"] = status.native_version;
  return support::dump_compact(out);
}

support::Status clear_hotpatch(const shell::AppHandle& app) {
  auto dir = hotpatch_dir(app);
  if (!dir) return support::fail(dir.error());
  fs::path pointer = *dir / kCurrentFile;
  if (!support::exists(pointer)) return {};
  std::error_code ec;
  // remove() would also take an empty folder of that name; the pointer is a file.
  if (fs::is_directory(fs::symlink_status(pointer, ec))) ec = std::make_error_code(std::errc::is_a_directory);
  else fs::remove(pointer, ec);
  if (ec) return support::fail("remove current.json: " + os_error_text(ec));
  return {};
}

namespace {

// Real folders of versions/ whose name passes the test; links are not followed.
std::vector<fs::path> version_folders(const shell::AppHandle& app, const std::function<bool(const std::string&)>& wanted) {
  std::vector<fs::path> found;
  auto dir = hotpatch_dir(app);
  if (!dir) return found;
  std::error_code ec;
  fs::directory_iterator it(*dir / kVersionsDir, ec);
  if (ec) return found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code kind_ec;
    if (!wanted(it->path().filename().string()) || it->is_symlink(kind_ec) || !it->is_directory(kind_ec)) continue;
    found.push_back(it->path());
  }
  return found;
}

// Staging folders an earlier process left (a crash or a full disk mid-install) and no living
// install holds: nothing ever reads them, and they can be as large as an unpacked package. Installs refuse versions
// of such a name, but an earlier build installed them: the one the pointer names is a package.
void remove_staging_folders(const shell::AppHandle& app) {
  std::error_code ec;
  const auto active = read_current_version(app);
  auto staging = [&](const std::string& name) { return name.ends_with(kStagingSuffix) && name != active; };
  for (const auto& path : version_folders(app, staging)) {
    // One another instance is unpacking into right now is not left over.
    auto held = support::FolderLock::try_hold(path);
    if (held) fs::remove_all(path, ec);
  }
}

}  // namespace

void drop_outdated_hotpatch(const shell::AppHandle& app) {
  remove_staging_folders(app);
  auto version = read_current_version(app);
  if (!version || compare_versions(*version, kClientUiVersion) >= 0) return;
  auto dir = hotpatch_dir(app);
  if (!dir) return;
  std::error_code ec;
  fs::remove(*dir / kCurrentFile, ec);
  fs::remove_all(*dir / kVersionsDir, ec);
}

bool check_embedded_manifest(std::string_view text, std::string_view version, std::string_view min_native) {
  auto value = support::parse_strict(text);
  if (!value || !value->is_object()) return false;
  auto string_member_is = [&](const char* key, std::string_view want) {
    auto it = value->find(key);
    return it != value->end() && it->is_string() && it->get_ref<const std::string&>() == want;
  };
  return string_member_is("version", version) && string_member_is("minNative", min_native);
}

void prune_versions(const shell::AppHandle& app, std::string_view keep) {
  std::error_code ec;
  // Only real folders go; a link is not followed into whatever it names.
  for (const auto& path : version_folders(app, [keep](const std::string& name) { return name != keep; })) fs::remove_all(path, ec);
}

}  // namespace hotpatch
