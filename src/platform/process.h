#pragma once
// Child processes: exact argument vectors, no shell, both pipes read to the end.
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
};

// How long a wait may last; none waits as long as the child runs.
using TimeLimit = std::optional<std::chrono::milliseconds>;

class Child {
 public:
  Child(Child&& o) noexcept;
  Child& operator=(Child&&) = delete;
  ~Child();  // closes pipes; does not kill

  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  // Reads the piped streams to their end while waiting, then reaps the child. When the limit
  // passes first, the child's whole tree is killed and the output says timed_out.
  support::Result<Output> wait_with_output(TimeLimit limit = std::nullopt);
  support::Result<int> wait();

 private:
  friend support::Result<Child> spawn(const Command& cmd);
  Child() = default;
  int pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool reaped_ = false;
};

support::Result<Child> spawn(const Command& cmd);
// spawn() then wait_with_output(limit).
support::Result<Output> run(const Command& cmd, TimeLimit limit = std::nullopt);

// Exit status as the program reports it: the code, or 128 + N for signal N.
int exit_code_from_wait_status(int status);

// Kills the process, its process group and every descendant still alive; returns when done.
void kill_process_tree(std::uint32_t pid);

}  // namespace platform
