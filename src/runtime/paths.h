#pragma once
// Where every file of the private runtime and the user's data lies under the data folder.
#include <filesystem>

#include "shell/app_handle.h"

namespace runtime {

namespace fs = std::filesystem;

struct RuntimePaths {
  fs::path bin_dir;
  fs::path bun_exe;
  fs::path prefix_dir;
  fs::path cli_entry;
  fs::path launcher_script;
  fs::path skill_dir;
  fs::path settings_file;
  fs::path history_file;
  fs::path history_lock;  // held by whoever checks and then writes the history or a batch record
  fs::path batches_dir;  // records of batches still being published, one file each
  fs::path compose_file;
  fs::path installed_file;
};

// The layout under a given data folder; creates nothing.
RuntimePaths paths_under(const fs::path& data_dir);

// Computed afresh on every call; "no app data dir: {}" when the shell cannot name the folder.
support::Result<RuntimePaths> runtime_paths(const shell::AppHandle& app);

}  // namespace runtime
