/*
 * Checks for a render node this user can open, and reads and sets environment variables of this
 * process.
 */
#include "platform/gpu.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace platform {

bool render_node_usable(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dri_dir, ec), end;
  // Any error while listing the folder ends the scan, so an unreadable folder gives false.
  for (; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with("renderD")) continue;
    // Only a real open proves access; the descriptor is closed at once and never leaks into
    // children.
    int fd = ::open(it->path().c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    ::close(fd);
    return true;
  }
  return false;
}

// An overwrite flag of 0 keeps any value already set.
void set_env_unless_set(const char* name, const char* value) { ::setenv(name, value, 0); }

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

}  // namespace platform
