#include "platform/posix/launch.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace platform::posix {

std::vector<std::string> exec_candidates(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  const char* env = std::getenv("PATH");
  std::string path = env ? env : "/bin:/usr/bin";
  std::vector<std::string> out;
  std::size_t from = 0;
  for (;;) {
    std::size_t colon = path.find(':', from);
    std::string dir = path.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
    // An empty entry is the working folder, as for execvp.
    out.push_back(dir.empty() ? program : dir + "/" + program);
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  return out;
}

namespace {

// The one thread every fork happens on; it never ends, so the children's parent-death signal
// fires only when the program itself is gone.
class Forker {
 public:
  static Forker& instance() {
    // Never destroyed: children may be started while the program ends. A process forked from
    // this one (a test's helper) has no such thread yet, and gets its own.
    static std::mutex made_mutex;
    static Forker* forker = nullptr;
    static pid_t made_in = 0;
    std::lock_guard lock(made_mutex);
    if (!forker || made_in != ::getpid()) {
      forker = new Forker;
      made_in = ::getpid();
    }
    return *forker;
  }
  void run(const std::function<void()>& job) {
    if (std::this_thread::get_id() == thread_id_) return job();
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return job_ == nullptr; });
    job_ = &job;
    const std::uint64_t mine = ++posted_;
    ready_.notify_all();
    ready_.wait(lock, [&] { return done_ >= mine; });
  }

 private:
  Forker() {
    std::thread t([this] { loop(); });
    thread_id_ = t.get_id();
    t.detach();
  }
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return job_ != nullptr; });
      const auto* job = job_;
      lock.unlock();
      (*job)();
      lock.lock();
      job_ = nullptr;
      ++done_;
      ready_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  const std::function<void()>* job_ = nullptr;
  std::uint64_t posted_ = 0, done_ = 0;
  std::thread::id thread_id_;
};

// Only async-signal-safe calls from here to the exec: other threads may hold any lock.
[[noreturn]] void become_child(const LaunchPlan& plan, pid_t parent, int report_fd) {
  auto fail = [&](int err) {
    while (::write(report_fd, &err, sizeof err) < 0 && errno == EINTR) {
    }
    ::_exit(127);
  };
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP && sigismember(&plan.reset_to_default, sig) == 1) ::sigaction(sig, &dfl, nullptr);
  if (plan.new_process_group && ::setpgid(0, 0) != 0) fail(errno);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
  // The program may have gone between the fork and the line above.
  if (::getppid() != parent) ::_exit(127);
  for (int target = 0; target < 3; ++target) {
    const StreamPlan& s = plan.streams[target];
    int fd = -1;
    if (s.kind == StreamPlan::Kind::null) {
      fd = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
      if (fd < 0) fail(errno);
    } else if (s.kind == StreamPlan::Kind::fd) {
      fd = s.fd;
    } else {
      continue;
    }
    if (fd == target) {
      if (::fcntl(fd, F_SETFD, 0) != 0) fail(errno);
    } else if (::dup2(fd, target) < 0) {
      fail(errno);
    }
    if (s.kind == StreamPlan::Kind::null && fd != target) ::close(fd);
  }
  if (plan.cwd && ::chdir(plan.cwd->c_str()) != 0) fail(errno);
  // Nothing of ours leaks into the child beyond the three standard streams; the report pipe
  // stays open up to the exec.
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < 65536; ++fd)
      if (fd != report_fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  int err = ENOENT;
  bool denied = false;
  for (const auto& path : plan.candidates) {
    ::execve(path.c_str(), plan.argv.data(), plan.envp.data());
    if (errno == EACCES) denied = true;
    else if (errno != ENOENT && errno != ENOTDIR) {
      err = errno;
      break;
    }
  }
  fail(denied && err == ENOENT ? EACCES : err);
  ::_exit(127);
}

LaunchResult fork_and_exec(const LaunchPlan& plan) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return {-1, errno};
  // No handler of ours may run in the child before it resets them.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t parent = ::getpid();
  const pid_t pid = ::_Fork();
  if (pid == 0) {
    ::close(report[0]);
    become_child(plan, parent, report[1]);
  }
  const int fork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return {-1, fork_errno};
  }
  int err = 0;
  ssize_t n;
  while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return {-1, err};
  }
  return {pid, 0};
}

}  // namespace

LaunchResult launch(const LaunchPlan& plan) {
  LaunchResult result;
  Forker::instance().run([&] { result = fork_and_exec(plan); });
  return result;
}

}  // namespace platform::posix
