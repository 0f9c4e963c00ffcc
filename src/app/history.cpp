#include "app/history.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/paths.h"
#include "support/fs.h"
#include "support/utf8.h"

namespace app {

using support::fail;

support::Result<std::string> history_read(const shell::AppHandle& app) {
  auto paths = runtime::runtime_paths(app);
  if (!paths) return fail(paths.error());
  if (!support::exists(paths->history_file)) return std::string();
  auto text = support::read_file(paths->history_file);
  if (!text) return fail("读发布记录失败: " + text.error());
  if (!support::is_valid_utf8(*text)) return fail("读发布记录失败: stream did not contain valid UTF-8");
  return text;
}

support::Status history_append(const shell::AppHandle& app, std::string line) {
  auto paths = runtime::runtime_paths(app);
  if (!paths) return fail(paths.error());
  if (line.empty() || line.back() != '\n') line += '\n';
  // O_APPEND puts each write at the end of the file as it is then, also after another program's append.
  int fd = ::open(paths->history_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail("打开发布记录失败: " + support::errno_text(errno));
  support::Status st;
  for (std::string_view left = line; !left.empty();) {
    ssize_t n = ::write(fd, left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      st = fail("写发布记录失败: " + support::errno_text(errno));
      break;
    }
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
  return st;
}

support::Status history_clear(const shell::AppHandle& app) {
  auto paths = runtime::runtime_paths(app);
  if (!paths) return fail(paths.error());
  if (!support::exists(paths->history_file)) return {};
  if (::unlink(paths->history_file.c_str()) != 0) return fail("清空发布记录失败: " + support::errno_text(errno));
  return {};
}

}  // namespace app
