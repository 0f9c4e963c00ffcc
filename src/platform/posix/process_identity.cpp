/*
 * Reads a process's state, parent and start time from the text of /proc/<pid>/stat and builds a
 * ProcessIdentity from the pid and start time. running_process reads the file and
 * start_ticks_from_stat parses it, giving nothing for a zombie or dead process. self_identity
 * works this out once for this process.
 */
#include "platform/process_identity.h"

#include <unistd.h>

#include <charconv>
#include <fmt/format.h>

#include "platform/posix/proc_stat.h"
#include "support/fs.h"

namespace platform {

namespace posix {

std::optional<ProcStat> parse_proc_stat(std::string_view stat) {
  // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so fields are counted
  // from the last ")". The state is field 3, the parent field 4, the start time field 22.
  auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  ProcStat out;
  // For "12 (a b) S 1 ..." the text after the last ")" is split into fields. Fewer than 22 fields
  // gives nothing.
  for (int n = 3; n <= 22; ++n) {
    std::size_t begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(begin);
    // A newline also ends a field, so the file's closing newline never joins a number.
    std::size_t end = rest.find_first_of(" \n");
    std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    auto number = [&](auto& into) {
      auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), into);
      // The whole field must be digits, so "12x" or an empty field is rejected.
      return ec == std::errc() && ptr == field.data() + field.size();
    };
    if (n == 3) {
      if (field.size() != 1) return std::nullopt;
      out.state = field[0];
    } else if (n == 4 && !number(out.ppid)) {
      return std::nullopt;
    } else if (n == 22 && !number(out.start_ticks)) {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace posix

std::optional<std::uint64_t> start_ticks_from_stat(std::string_view stat) {
  auto fields = posix::parse_proc_stat(stat);
  if (!fields || fields->state == 'Z' || fields->state == 'X') return std::nullopt;
  return fields->start_ticks;
}

std::optional<ProcessIdentity> running_process(std::uint32_t pid) {
  auto stat = support::read_file(fmt::format("/proc/{}/stat", pid));
  if (!stat) return std::nullopt;
  auto ticks = start_ticks_from_stat(*stat);
  if (!ticks) return std::nullopt;
  return ProcessIdentity{pid, *ticks};
}

ProcessIdentity self_identity() {
  // Worked out on the first call and kept. When the stat file cannot be read, start_ticks is 0.
  static const ProcessIdentity self = [] {
    auto pid = static_cast<std::uint32_t>(::getpid());
    return running_process(pid).value_or(ProcessIdentity{pid, 0});
  }();
  return self;
}

}  // namespace platform
