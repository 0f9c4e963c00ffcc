/*
 * Runs a function on a new thread with a chosen stack size and name, then waits for it to finish.
 * Also splits this process's command line from /proc into arguments.
 */
#include "platform/thread.h"

#include <pthread.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "support/fs.h"

namespace platform {

support::Status run_on_thread_and_join(std::size_t stack_size, const std::string& name, std::function<void()> fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int err = pthread_attr_setstacksize(&attr, stack_size);
  struct Job {
    std::function<void()> fn;
    std::string name;
  };
  // Kept on the heap so the thread can reach it through its void* argument. It is freed after the
  // join, or at once if the thread never started.
  auto* job = new Job{std::move(fn), name};
  pthread_t thread{};
  if (err == 0) {
    err = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
          auto* j = static_cast<Job*>(p);
          // Linux thread names hold at most 15 characters, so longer names are cut.
          pthread_setname_np(pthread_self(), j->name.substr(0, 15).c_str());
          j->fn();
          return nullptr;
        },
        job);
  }
  pthread_attr_destroy(&attr);
  if (err != 0) {
    delete job;
    return support::fail(support::errno_text(err));
  }
  pthread_join(thread, nullptr);
  delete job;
  return {};
}

std::vector<std::string> process_args() {
  auto text = support::read_file("/proc/self/cmdline");
  std::vector<std::string> args;
  if (!text) return args;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text->size(); ++i) {
    if ((*text)[i] == '\0') {
      args.push_back(text->substr(start, i - start));
      start = i + 1;
    }
  }
  // A last argument with no closing nul is kept too.
  if (start < text->size()) args.push_back(text->substr(start));
  return args;
}

}  // namespace platform
