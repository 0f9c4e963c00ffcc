#include "platform/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/xdg_dirs.h"
#include "support/fs.h"

namespace platform {

using support::fail;

support::Result<std::filesystem::path> app_data_dir(std::string_view identifier) {
  auto data = user_dir(UserDir::data);
  if (!data) return fail(data.error());
  return *data / identifier;
}

support::Result<std::filesystem::path> executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  return exe.parent_path();
}

namespace {

namespace fs = std::filesystem;

// The folder is a real folder of this user (not a link), now with mode 0700. Nobody else can
// swap it for a link between the check and the chmod: its parent is ours or sticky.
support::Status check_private(const fs::path& dir) {
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return fail(fmt::format("{}: {}", dir.string(), support::errno_text(errno)));
  if (!S_ISDIR(st.st_mode)) return fail(fmt::format("{} is not a folder", dir.string()));
  if (st.st_uid != ::getuid()) return fail(fmt::format("{} belongs to another user", dir.string()));
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return fail(fmt::format("{}: {}", dir.string(), support::errno_text(errno)));
  return {};
}

// Fresh folders made in place of a usual name that was taken, so later calls reuse them.
std::mutex fresh_mutex;
std::map<fs::path, fs::path> fresh_dirs;

support::Result<fs::path> private_dir_under(const fs::path& base, const std::string& leaf) {
  if (auto st = support::create_dirs(base); !st) return fail(fmt::format("create {}: {}", base.string(), st.error()));
  const fs::path usual = base / leaf;
  if (::mkdir(usual.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(fmt::format("create {}: {}", usual.string(), support::errno_text(errno)));
  auto usual_ok = check_private(usual);
  if (usual_ok) return usual;

  // Someone else holds the usual name: never use it, make a folder of our own beside it.
  std::lock_guard lock(fresh_mutex);
  if (auto it = fresh_dirs.find(usual); it != fresh_dirs.end() && check_private(it->second)) return it->second;
  std::string pattern = (base / (leaf + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data()))
    return fail(fmt::format("{}; create a fresh one: {}", usual_ok.error(), support::errno_text(errno)));
  if (auto st = check_private(pattern); !st) return fail(st.error());
  fresh_dirs[usual] = pattern;
  return fs::path(pattern);
}

}  // namespace

support::Result<std::filesystem::path> private_temp_dir(std::string_view name) {
  return private_temp_dir_where(name, [](const fs::path&) { return support::Status{}; });
}

support::Result<std::filesystem::path> private_temp_dir_where(std::string_view name,
                                                              const std::function<support::Status(const std::filesystem::path&)>& use) {
  std::vector<std::pair<fs::path, std::string>> places;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/' && support::exists(runtime)) places.emplace_back(runtime, std::string(name));
  const std::string leaf = fmt::format("{}-{}", name, ::getuid());
  const char* tmp = std::getenv("TMPDIR");
  if (tmp && tmp[0] == '/') places.emplace_back(tmp, leaf);
  if (places.empty() || places.back().first != "/tmp") places.emplace_back("/tmp", leaf);
  std::string why;
  for (const auto& [base, dir_name] : places) {
    auto dir = private_dir_under(base, dir_name);
    // A place that can be made but not used (full, read-only) gives way to the next one.
    support::Status st = dir ? use(*dir) : support::fail(dir.error());
    if (st) return dir;
    why += (why.empty() ? "" : "; ") + st.error();
  }
  return fail("no private temporary folder: " + why);
}

}  // namespace platform
