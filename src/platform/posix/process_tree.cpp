#include "platform/posix/process_tree.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fmt/format.h>
#include <unordered_map>
#include <vector>

#include "platform/posix/proc_stat.h"
#include "platform/process.h"
#include "support/fs.h"

namespace platform {
namespace posix {
namespace {

// The children of every live process, read from /proc in one pass.
std::unordered_map<pid_t, std::vector<pid_t>> child_map() {
  std::unordered_map<pid_t, std::vector<pid_t>> children;
  DIR* d = ::opendir("/proc");
  if (!d) return children;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (!end || *end != '\0' || pid <= 0) continue;
    auto stat = support::read_file(fmt::format("/proc/{}/stat", pid));
    if (!stat) continue;
    auto fields = parse_proc_stat(*stat);
    if (fields && fields->state != 'Z') children[static_cast<pid_t>(fields->ppid)].push_back(static_cast<pid_t>(pid));
  }
  ::closedir(d);
  return children;
}

}  // namespace

void kill_process_trees(const std::set<pid_t>& roots) {
  // Freeze the trees first so nothing forks away while we collect them.
  std::set<pid_t> tree;
  for (pid_t root : roots) {
    if (root <= 1) continue;
    tree.insert(root);
    ::kill(root, SIGSTOP);
  }
  if (tree.empty()) return;
  for (int round = 0; round < 8; ++round) {
    const auto children = child_map();
    std::vector<pid_t> todo(tree.begin(), tree.end());
    std::size_t before = tree.size();
    while (!todo.empty()) {
      pid_t p = todo.back();
      todo.pop_back();
      auto it = children.find(p);
      if (it == children.end()) continue;
      for (pid_t c : it->second) {
        if (!tree.insert(c).second) continue;
        ::kill(c, SIGSTOP);
        todo.push_back(c);
      }
    }
    // Nothing new: every member was frozen before this round read /proc, so none has forked since.
    if (tree.size() == before) break;
  }
  for (pid_t root : roots)
    if (root > 1 && ::getpgid(root) == root) ::kill(-root, SIGKILL);
  for (pid_t p : tree) ::kill(p, SIGKILL);
}

}  // namespace posix

void kill_process_tree(std::uint32_t pid) { posix::kill_process_trees({static_cast<pid_t>(pid)}); }

}  // namespace platform
