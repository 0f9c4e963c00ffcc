#pragma once
// Child processes: exact argument vectors, no shell, output captured until the child ends.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/result.h"

namespace platform {

enum class Stdio { inherit, null, piped };

struct Command {
  std::string program;            // a path, or a name looked up on this process's PATH
  std::vector<std::string> args;  // after the program name, each passed as exactly one argument
  std::vector<std::pair<std::string, std::string>> env;  // set (or replaced) in the inherited environment
  std::optional<std::filesystem::path> cwd;
  Stdio in = Stdio::inherit;
  Stdio out = Stdio::inherit;
  Stdio err = Stdio::inherit;
  bool new_process_group = false;  // so the whole tree can be killed together

  Command& set_env(std::string name, std::string value);
};

struct Output {
  std::string out;
  std::string err;
  int code = 0;  // exit status; 128 + N for a child ended by signal N
  bool timed_out = false;  // the time limit passed and the child's tree was killed
  // The child had not ended by itself when end_all_children began: the program's exit ended it.
  bool ended_at_exit = false;
};

// How long a wait may last; none waits as long as the child runs.
using TimeLimit = std::optional<std::chrono::milliseconds>;

// Once the child has ended, what its pipes already hold is read for this long; a grandchild
// that inherited them (a browser, say) does not keep the wait going.
inline constexpr std::chrono::milliseconds kExitDrainGrace{500};
// The most one captured stream may hold; past it the child's tree is killed.
inline constexpr std::size_t kCapturedStreamCap = std::size_t{512} << 20;

class Child {
 public:
  Child(Child&& o) noexcept;
  Child& operator=(Child&&) = delete;
  ~Child();  // closes pipes; does not kill

  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  // Reads the piped streams while waiting, until the child has ended and its pipes are empty
  // or kExitDrainGrace has passed since, then reaps it. When the limit passes first, the
  // child's whole tree is killed and the output says timed_out; a stream past `stream_cap`
  // kills the tree too and is an error naming the cap.
  support::Result<Output> wait_with_output(TimeLimit limit = std::nullopt, std::size_t stream_cap = kCapturedStreamCap);
  support::Result<int> wait();

 private:
  friend support::Result<Child> spawn(const Command& cmd);
  Child() = default;
  support::Result<int> reap();
  int pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool reaped_ = false;
};

support::Result<Child> spawn(const Command& cmd);
// spawn() then wait_with_output(limit, stream_cap).
support::Result<Output> run(const Command& cmd, TimeLimit limit = std::nullopt, std::size_t stream_cap = kCapturedStreamCap);

// Exit status as the program reports it: the code, or 128 + N for signal N.
int exit_code_from_wait_status(int status);

// Kills the process, its process group and every descendant still alive; returns when done.
void kill_process_tree(std::uint32_t pid);

// Every child spawn() started is tracked until it is reaped, and reaped only under the
// tracker's lock: a pid found there is still our child, never a recycled number.

// Kills the tree of this child if it is one of ours and not yet reaped; false otherwise.
bool kill_child_tree(std::uint32_t pid);
// Kills the tree of every child still tracked; from then on spawn() refuses to start more.
void end_all_children();
// True once end_all_children has run: the program is ending, and a child that ends now was
// ended by it.
bool children_ended();
// The pids of the children not yet reaped.
std::vector<std::uint32_t> running_children();

}  // namespace platform
