#include "platform/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>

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

support::Status ensure_private_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(support::errno_text(errno));
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return fail(support::errno_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail(fmt::format("{} is not a folder", dir.string()));
  if (st.st_uid != ::getuid()) return fail(fmt::format("{} belongs to another user", dir.string()));
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return fail(support::errno_text(errno));
  return {};
}

}  // namespace

support::Result<std::filesystem::path> private_temp_dir(std::string_view name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path dir;
  if (runtime && runtime[0] == '/' && support::exists(runtime)) {
    dir = std::filesystem::path(runtime) / name;
  } else {
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path base = (tmp && tmp[0] == '/') ? tmp : "/tmp";
    dir = base / fmt::format("{}-{}", name, ::getuid());
  }
  if (auto st = ensure_private_dir(dir); !st) return fail(st.error());
  return dir;
}

}  // namespace platform
