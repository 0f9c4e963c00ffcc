#pragma once
// Start at logon as an XDG autostart entry: a desktop file in the user's autostart folder.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace platform {

struct AutostartEntry {
  std::string id;                 // file name without ".desktop"
  std::string name;               // shown by session managers
  std::filesystem::path program;  // absolute path of the program to start
  std::vector<std::string> args;
};

// $XDG_CONFIG_HOME (else ~/.config) + "/autostart/<id>.desktop".
support::Result<std::filesystem::path> autostart_entry_path(std::string_view id);

// The Exec value of a desktop file that runs exactly this argument vector: the program quoted,
// arguments quoted where they must be, '%' doubled, then escaped as a string value.
std::string desktop_exec_value(const std::filesystem::path& program, const std::vector<std::string>& args);

// Writes the entry atomically (creating the folder). Its TryExec names the program, so a session
// manager skips the entry once the program has been removed.
support::Status enable_autostart(const AutostartEntry& entry);
// Removes the entry; a missing one is fine.
support::Status disable_autostart(std::string_view id);
// True when the entry exists and is not marked Hidden.
support::Result<bool> autostart_enabled(std::string_view id);

// The absolute path of the running program.
support::Result<std::filesystem::path> current_program();

}  // namespace platform
