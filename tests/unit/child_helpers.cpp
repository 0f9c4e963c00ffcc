#include "child_helpers.h"

#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "temp_dir.h"

namespace testing_support {

namespace fs = std::filesystem;

void install_python_bun(const fs::path& bun) {
  write_text(bun, std::string("#!/bin/sh\nexec ") + kPython + " \"$@\"\n", true);
}

bool process_gone(std::uint32_t pid) {
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  // The command name sits in parentheses and may itself hold ')', so the last ')' is taken; the
  // state letter follows it after one space, e.g. "12 (a) b) Z" puts 'Z' at close + 2.
  auto close = stat.rfind(')');
  // An empty read means the /proc entry is gone, and a malformed or short line is also treated as
  // gone rather than as live.
  return stat.empty() || close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
}

bool wait_until(const std::function<bool()>& pred) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<std::uint32_t> wait_for_pids(const fs::path& file, std::size_t count) {
  std::vector<std::uint32_t> pids;
  wait_until([&] {
    // The file is read whole on each poll, so the list is cleared first; on timeout the last,
    // possibly short, list is returned.
    pids.clear();
    std::istringstream in(read_text(file));
    std::uint32_t p;
    while (in >> p) pids.push_back(p);
    return pids.size() >= count;
  });
  return pids;
}

std::vector<std::uint32_t> processes_with_marker(const std::string& marker) {
  std::vector<std::uint32_t> found;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const auto name = e.path().filename().string();
    // Only all-digit entries are process folders; others such as "self" are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = read_text(e.path() / "cmdline");
    auto pid = static_cast<std::uint32_t>(std::stoul(name));
    // The marker may fall in any argument, and zombies are left out through process_gone.
    if (cmdline.find(marker) != std::string::npos && !process_gone(pid)) found.push_back(pid);
  }
  return found;
}

}  // namespace testing_support
