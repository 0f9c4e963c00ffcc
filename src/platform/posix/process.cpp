#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fmt/format.h>
#include <map>
#include <set>

#include "support/fs.h"

extern char** environ;

namespace platform {

using support::fail;

Command& Command::set_env(std::string name, std::string value) {
  for (auto& [k, v] : env) {
    if (k == name) {
      v = std::move(value);
      return *this;
    }
  }
  env.emplace_back(std::move(name), std::move(value));
  return *this;
}

int exit_code_from_wait_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

namespace {

struct Pipe {
  int r = -1, w = -1;
  ~Pipe() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
};

// Reads what the pipe holds straight onto the end of `sink`, whose room grows geometrically.
ssize_t read_appending(int fd, std::string& sink, int& error) {
  constexpr std::size_t kMinRoom = std::size_t{64} << 10;
  const std::size_t at = sink.size();
  if (sink.capacity() - at < kMinRoom) sink.reserve(std::max(2 * sink.capacity(), at + kMinRoom));
  const std::size_t room = sink.capacity() - at;
  ssize_t got = 0;
  sink.resize_and_overwrite(at + room, [&](char* p, std::size_t) {
    got = ::read(fd, p + at, room);
    error = got < 0 ? errno : 0;
    return at + static_cast<std::size_t>(std::max<ssize_t>(got, 0));
  });
  return got;
}

// Room for a fast writer to run ahead of the reader; best effort, the system may refuse it.
void widen_pipe(int fd) {
#ifdef F_SETPIPE_SZ
  ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#else
  (void)fd;
#endif
}

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

support::Status check_nul(const Command& cmd) {
  auto bad = [] { return fail("invalid argument: a nul byte cannot be passed to a child process (os error 22)"); };
  if (has_nul(cmd.program)) return bad();
  for (const auto& a : cmd.args)
    if (has_nul(a)) return bad();
  for (const auto& [k, v] : cmd.env)
    if (has_nul(k) || has_nul(v)) return bad();
  if (cmd.cwd && has_nul(cmd.cwd->string())) return bad();
  for (const auto& [k, v] : cmd.env)
    if (k.empty() || k.find('=') != std::string::npos)
      return fail("invalid argument: an environment variable name must be non-empty and hold no '=' (os error 22)");
  return {};
}

}  // namespace

support::Result<Child> spawn(const Command& cmd) {
  if (auto st = check_nul(cmd); !st) return fail(st.error());

  std::vector<std::string> env_strings;
  {
    std::map<std::string, std::size_t> index;
    for (char** e = environ; e && *e; ++e) {
      std::string entry(*e);
      auto eq = entry.find('=');
      std::string name = entry.substr(0, eq);
      index[name] = env_strings.size();
      env_strings.push_back(std::move(entry));
    }
    for (const auto& [k, v] : cmd.env) {
      auto it = index.find(k);
      if (it != index.end()) env_strings[it->second] = k + "=" + v;
      else {
        index[k] = env_strings.size();
        env_strings.push_back(k + "=" + v);
      }
    }
  }
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings;
  argv_strings.push_back(cmd.program);
  argv_strings.insert(argv_strings.end(), cmd.args.begin(), cmd.args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  Pipe out, err;
  if (cmd.out == Stdio::piped && ::pipe2(&out.r, O_CLOEXEC) != 0) return fail(support::errno_text(errno));
  if (cmd.err == Stdio::piped && ::pipe2(&err.r, O_CLOEXEC) != 0) return fail(support::errno_text(errno));
  if (cmd.out == Stdio::piped) widen_pipe(out.r);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  auto apply = [&](Stdio mode, int target, int pipe_w) {
    if (mode == Stdio::null) posix_spawn_file_actions_addopen(&fa, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    else if (mode == Stdio::piped) posix_spawn_file_actions_adddup2(&fa, pipe_w, target);
  };
  apply(cmd.in, 0, -1);
  apply(cmd.out, 1, out.w);
  apply(cmd.err, 2, err.w);
  if (cmd.cwd) posix_spawn_file_actions_addchdir_np(&fa, cmd.cwd->c_str());
  // Nothing of ours leaks into the child beyond the three standard streams.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  if (cmd.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = -1;
  int rc = cmd.program.find('/') == std::string::npos
               ? ::posix_spawnp(&pid, cmd.program.c_str(), &fa, &attr, argv.data(), envp.data())
               : ::posix_spawn(&pid, cmd.program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(support::errno_text(rc));

  Child child;
  child.pid_ = pid;
  if (cmd.out == Stdio::piped) {
    child.out_fd_ = out.r;
    out.r = -1;
  }
  if (cmd.err == Stdio::piped) {
    child.err_fd_ = err.r;
    err.r = -1;
  }
  return child;
}

Child::Child(Child&& o) noexcept : pid_(o.pid_), out_fd_(o.out_fd_), err_fd_(o.err_fd_), reaped_(o.reaped_) {
  o.pid_ = -1;
  o.out_fd_ = o.err_fd_ = -1;
  o.reaped_ = true;
}

Child::~Child() {
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

support::Result<int> Child::wait() {
  if (reaped_) return fail("child already waited for");
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    return fail(support::errno_text(errno));
  }
  reaped_ = true;
  return exit_code_from_wait_status(status);
}

support::Result<Output> Child::wait_with_output(TimeLimit limit) {
  using Clock = std::chrono::steady_clock;
  const bool limited = limit.has_value();
  const Clock::time_point deadline = limited ? Clock::now() + limit.value_or(std::chrono::milliseconds(0)) : Clock::time_point::max();
  auto expired = [&] { return limited && Clock::now() >= deadline; };
  auto poll_timeout = [&]() -> int {
    if (!limited) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1000));
  };
  Output result;
  std::string* sinks[2] = {&result.out, &result.err};
  int* fds[2] = {&out_fd_, &err_fd_};
  std::optional<std::string> read_error;
  for (;;) {
    pollfd pfds[2];
    int n = 0;
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (*fds[i] >= 0) {
        pfds[n] = {*fds[i], POLLIN, 0};
        which[n++] = i;
      }
    }
    if (n == 0) break;
    if (expired()) {
      result.timed_out = true;
      break;
    }
    int pr = ::poll(pfds, static_cast<nfds_t>(n), poll_timeout());
    if (pr < 0) {
      if (errno == EINTR) continue;
      read_error = support::errno_text(errno);
      break;
    }
    for (int k = 0; k < n; ++k) {
      if (!(pfds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      int i = which[k];
      int error = 0;
      ssize_t got = read_appending(*fds[i], *sinks[i], error);
      if (got == 0 || (got < 0 && error != EINTR && error != EAGAIN)) {
        if (got < 0) read_error = support::errno_text(error);
        ::close(*fds[i]);
        *fds[i] = -1;
      }
    }
    if (read_error) break;
  }
  // A child still writing to a pipe we stopped reading would never end: close them first.
  for (int* fd : fds) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  // The streams may end before the child does: wait for it only until the limit.
  while (limited && !result.timed_out) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      result.code = exit_code_from_wait_status(status);
      break;
    }
    if (r < 0 && errno != EINTR) return fail(support::errno_text(errno));
    if (expired()) result.timed_out = true;
    else ::usleep(10000);
  }
  if (result.timed_out) kill_process_tree(pid());
  if (!reaped_) {
    auto code = wait();
    if (!code) return fail(code.error());
    result.code = *code;
  }
  if (read_error) return fail(*read_error);
  return result;
}

support::Result<Output> run(const Command& cmd, TimeLimit limit) {
  auto child = spawn(cmd);
  if (!child) return fail(child.error());
  return child->wait_with_output(limit);
}

namespace {

// Parent pid of every live process, read from /proc.
std::map<pid_t, pid_t> parent_map() {
  std::map<pid_t, pid_t> parents;
  DIR* d = ::opendir("/proc");
  if (!d) return parents;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (!end || *end != '\0' || pid <= 0) continue;
    auto stat = support::read_file(fmt::format("/proc/{}/stat", pid));
    if (!stat) continue;
    // The command name may hold spaces and parentheses: the fields follow the last ')'.
    auto close = stat->rfind(')');
    if (close == std::string::npos || close + 4 > stat->size()) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat->c_str() + close + 2, "%c %d", &state, &ppid) == 2 && state != 'Z')
      parents[static_cast<pid_t>(pid)] = static_cast<pid_t>(ppid);
  }
  ::closedir(d);
  return parents;
}

std::set<pid_t> descendants(pid_t root) {
  std::set<pid_t> found;
  auto parents = parent_map();
  bool grew = true;
  while (grew) {
    grew = false;
    for (auto [pid, ppid] : parents) {
      if ((ppid == root || found.count(ppid)) && !found.count(pid)) {
        found.insert(pid);
        grew = true;
      }
    }
  }
  return found;
}

}  // namespace

void kill_process_tree(std::uint32_t pid_u) {
  auto pid = static_cast<pid_t>(pid_u);
  if (pid <= 1) return;
  // Freeze the tree first so nothing forks away while we collect it.
  std::set<pid_t> tree{pid};
  ::kill(pid, SIGSTOP);
  for (int round = 0; round < 8; ++round) {
    auto more = descendants(pid);
    std::size_t before = tree.size();
    for (pid_t p : more) {
      if (tree.insert(p).second) ::kill(p, SIGSTOP);
    }
    if (tree.size() == before) break;
  }
  if (::getpgid(pid) == pid) ::kill(-pid, SIGKILL);
  for (pid_t p : tree) ::kill(p, SIGKILL);
}

}  // namespace platform
