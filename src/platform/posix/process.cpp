#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fmt/format.h>
#include <map>
#include <mutex>

#include "platform/posix/child_registry.h"
#include "platform/posix/launch.h"
#include "platform/posix/pipe_drain.h"
#include "platform/signals.h"
#include "support/fs.h"

extern char** environ;

namespace platform {

using support::fail;
using posix::child_registry;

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

// Reads what the pipe holds straight onto the end of `sink`, whose room grows geometrically
// up to `most` bytes in all.
ssize_t read_appending(int fd, std::string& sink, std::size_t most, int& error) {
  constexpr std::size_t kMinRoom = std::size_t{64} << 10;
  const std::size_t at = sink.size();
  if (sink.capacity() - at < kMinRoom) sink.reserve(std::min(std::max(2 * sink.capacity(), at + kMinRoom), std::max(most, at + 1)));
  const std::size_t room = std::max<std::size_t>(1, std::min(sink.capacity(), std::max(most, at + 1)) - at);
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

std::string cap_text(std::size_t bytes) {
  if (bytes >= (std::size_t{1} << 20) && bytes % (std::size_t{1} << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  return fmt::format("{} bytes", bytes);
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

  posix::LaunchPlan plan;
  plan.candidates = posix::exec_candidates(cmd.program);
  plan.argv = std::move(argv);
  plan.envp = std::move(envp);
  auto stream = [](Stdio mode, int pipe_w) {
    if (mode == Stdio::null) return posix::StreamPlan{posix::StreamPlan::Kind::null};
    if (mode == Stdio::piped) return posix::StreamPlan{posix::StreamPlan::Kind::fd, pipe_w};
    return posix::StreamPlan{};
  };
  plan.streams[0] = stream(cmd.in, -1);
  plan.streams[1] = stream(cmd.out, out.w);
  plan.streams[2] = stream(cmd.err, err.w);
  if (cmd.cwd) plan.cwd = cmd.cwd->string();
  // Handlers of ours are not the child's; a signal this program was started with ignored
  // (nohup's hang-up, a background job's interrupt) stays ignored in its children too.
  sigfillset(&plan.reset_to_default);
  for (int sig = 1; sig < NSIG; ++sig)
    if (ignored_at_start(sig)) sigdelset(&plan.reset_to_default, sig);
  plan.new_process_group = cmd.new_process_group;

  pid_t pid = -1;
  int rc = 0;
  {
    // Tracked from the moment it exists, so that an exit in between cannot miss it.
    std::lock_guard guard(child_registry().lock);
    if (child_registry().closed) {
      rc = -1;
    } else {
      auto started = posix::launch(plan);
      pid = started.pid;
      rc = started.error;
      if (rc == 0) child_registry().running.insert(pid);
    }
  }
  if (rc < 0) return fail("the program is exiting: no new process is started");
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

support::Result<int> Child::reap() {
  std::lock_guard guard(child_registry().lock);
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    return fail(support::errno_text(errno));
  }
  child_registry().running.erase(pid_);
  reaped_ = true;
  return exit_code_from_wait_status(status);
}

namespace {

// True once the child has ended; it stays a zombie, unreaped, so its pid stays ours.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// A descriptor that polls readable when the child ends (Linux 5.3 and later), or -1.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace

support::Result<int> Child::wait() {
  if (reaped_) return fail("child already waited for");
  // Waits without reaping, so that the reap itself happens under the tracker's lock.
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) break;
    if (errno == EINTR) continue;
    return fail(support::errno_text(errno));
  }
  return reap();
}

support::Result<Output> Child::wait_with_output(TimeLimit limit, std::size_t stream_cap) {
  using Clock = std::chrono::steady_clock;
  // Without a pidfd the child's end is looked for at this pace.
  constexpr int kEndCheckMs = 50;
  const Clock::time_point deadline = limit ? Clock::now() + *limit : Clock::time_point::max();
  Clock::time_point drain_until = Clock::time_point::max();
  auto ms_until = [](Clock::time_point t) -> long long {
    if (t == Clock::time_point::max()) return -1;
    return std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count());
  };
  Output result;
  std::string* sinks[2] = {&result.out, &result.err};
  int* fds[2] = {&out_fd_, &err_fd_};
  const char* stream_names[2] = {"standard output", "standard error"};
  std::optional<std::string> error;
  bool capped = false;
  int pidfd = open_pidfd(pid_);
  bool ended = has_ended(pid_);
  for (;;) {
    if (ended && drain_until == Clock::time_point::max()) {
      // Told apart now, not after the drain: a quit during it does not undo an answer given.
      result.ended_at_exit = children_ended();
      // The grace counts from here, so that what the child wrote is read at least once.
      drain_until = Clock::now() + kExitDrainGrace;
    }
    const bool pipes_open = *fds[0] >= 0 || *fds[1] >= 0;
    if (ended && (!pipes_open || Clock::now() >= drain_until)) break;
    // The limit is for a child still running: one that ended by itself is answered as it ended,
    // though its pipes are still drained past the limit.
    if (!ended && Clock::now() >= deadline) {
      ended = has_ended(pid_);
      if (!ended) {
        result.timed_out = true;
        result.ended_at_exit = children_ended();
        break;
      }
      continue;
    }
    pollfd pfds[3];
    int n = 0;
    int which[3];
    for (int i = 0; i < 2; ++i) {
      if (*fds[i] >= 0) {
        pfds[n] = {*fds[i], POLLIN, 0};
        which[n++] = i;
      }
    }
    if (!ended && pidfd >= 0) {
      pfds[n] = {pidfd, POLLIN, 0};
      which[n++] = 2;
    }
    long long wait_ms = ms_until(ended ? drain_until : std::min(deadline, drain_until));
    if (!ended && pidfd < 0) wait_ms = wait_ms < 0 ? kEndCheckMs : std::min<long long>(wait_ms, kEndCheckMs);
    int pr = ::poll(pfds, static_cast<nfds_t>(n), static_cast<int>(std::min<long long>(wait_ms, 1000)));
    if (pr < 0) {
      if (errno == EINTR) continue;
      error = support::errno_text(errno);
      break;
    }
    for (int k = 0; k < n; ++k) {
      if (which[k] == 2 || !(pfds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      int i = which[k];
      int read_errno = 0;
      ssize_t got = read_appending(*fds[i], *sinks[i], stream_cap + 1, read_errno);
      if (got == 0 || (got < 0 && read_errno != EINTR && read_errno != EAGAIN)) {
        if (got < 0) error = support::errno_text(read_errno);
        ::close(*fds[i]);
        *fds[i] = -1;
      } else if (sinks[i]->size() > stream_cap) {
        error = fmt::format("the child's {} passed its cap of {}; its process tree was ended", stream_names[i], cap_text(stream_cap));
        capped = true;
      }
    }
    if (error) break;
    if (!ended) ended = has_ended(pid_);
  }
  if (pidfd >= 0) ::close(pidfd);
  // Still unreaped, so the pid cannot have been reused.
  const bool killed = result.timed_out || capped;
  if (killed) kill_process_tree(pid());
  for (int i = 0; i < 2; ++i) {
    if (*fds[i] < 0) continue;
    // A grandchild that inherited the pipe (a browser, a helper still printing) is no child of
    // ours to end: its writes keep being taken, within the stream's cap, until it lets go.
    if (!killed && !error) posix::discard_in_background(*fds[i], stream_cap - std::min(stream_cap, sinks[i]->size()));
    else ::close(*fds[i]);
    *fds[i] = -1;
  }
  auto code = wait();
  if (!code) return fail(code.error());
  result.code = *code;
  if (error) return fail(*error);
  return result;
}

support::Result<Output> run(const Command& cmd, TimeLimit limit, std::size_t stream_cap) {
  auto child = spawn(cmd);
  if (!child) return fail(child.error());
  return child->wait_with_output(limit, stream_cap);
}

}  // namespace platform
