#pragma once
// Helpers for tests that run real child processes: stand-in programs and process checks.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// The interpreter the stand-in scripts run under (an absolute path, so an empty PATH does not matter).
inline constexpr const char* kPython = "/usr/bin/python3";

// Writes an executable `#!/bin/sh` script that runs `python3 "$@"`: a stand-in for Bun whose
// first argument (the entry script) is then a Python program.
void install_python_bun(const std::filesystem::path& bun);

// True once the process no longer runs: gone, or a zombie nobody has reaped yet.
bool process_gone(std::uint32_t pid);

// Polls until pred holds. Returns false only after a minute, as a guard against a hang,
// not as a measure of how fast anything is.
bool wait_until(const std::function<bool()>& pred);

// The whitespace-separated decimal numbers of a file, once it holds `count` of them.
std::vector<std::uint32_t> wait_for_pids(const std::filesystem::path& file, std::size_t count);

// Every live process whose command line holds the marker.
std::vector<std::uint32_t> processes_with_marker(const std::string& marker);

}  // namespace testing_support
