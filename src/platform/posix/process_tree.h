#pragma once
// Killing whole process trees, found through /proc.
#include <sys/types.h>

#include <set>

namespace platform::posix {

// Kills every root, its process group where it leads one, and every descendant still alive.
// The trees are collected together: each round reads /proc once, however many roots there are.
void kill_process_trees(const std::set<pid_t>& roots);

}  // namespace platform::posix
