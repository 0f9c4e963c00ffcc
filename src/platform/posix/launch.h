#pragma once
// Starts a child by fork and exec on one thread that lives as long as the program, with a
// parent-death signal set: a program killed outright (SIGKILL, the OOM killer) takes its
// children with it. The signal fires when the thread that forked ends, so no pool thread may
// be the one that forks.
#include <signal.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace platform::posix {

// What the child does with one standard stream.
struct StreamPlan {
  enum class Kind { inherit, null, fd } kind = Kind::inherit;
  int fd = -1;  // for Kind::fd: becomes the stream in the child
};

struct LaunchPlan {
  std::vector<std::string> candidates;  // paths tried in turn, as a PATH search would
  std::vector<char*> argv;              // null-terminated
  std::vector<char*> envp;              // null-terminated
  StreamPlan streams[3];
  std::optional<std::string> cwd;
  sigset_t reset_to_default;  // signals whose disposition the child resets
  bool new_process_group = false;
};

// The paths a program name stands for: itself when it holds a "/", else each folder of this
// process's PATH joined with it.
std::vector<std::string> exec_candidates(const std::string& program);

// The child's pid, or the errno that kept it from starting (the exec's own included).
struct LaunchResult {
  pid_t pid = -1;
  int error = 0;
};
LaunchResult launch(const LaunchPlan& plan);

}  // namespace platform::posix
