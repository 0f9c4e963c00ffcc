/*
 * Keeps the process-wide registry of running children and the calls built on it: killing one
 * child's tree, killing every tree while marking the registry closed, and listing pids. Each call
 * that reads the set holds its lock, so a pid is acted on only while it is still registered.
 */
#include "platform/posix/child_registry.h"

#include "platform/posix/process_tree.h"
#include "platform/process.h"

namespace platform {

posix::ChildRegistry& posix::child_registry() {
  // Never destroyed: workers may still reap while the process ends.
  static auto* registry = new ChildRegistry;
  return *registry;
}

bool kill_child_tree(std::uint32_t pid) {
  auto& children = posix::child_registry();
  std::lock_guard guard(children.lock);
  // A pid not in the set is never signalled; the false result tells the caller nothing was done.
  if (!children.running.contains(static_cast<pid_t>(pid))) return false;
  kill_process_tree(pid);
  return true;
}

void end_all_children() {
  auto& children = posix::child_registry();
  std::lock_guard guard(children.lock);
  // closed is set under the same lock before the kills, so no start in progress can add a child
  // after the sweep.
  children.closed = true;
  posix::kill_process_trees(children.running);
}

bool children_ended() { return posix::child_registry().closed.load(); }

std::vector<std::uint32_t> running_children() {
  auto& children = posix::child_registry();
  std::lock_guard guard(children.lock);
  return {children.running.begin(), children.running.end()};
}

}  // namespace platform
