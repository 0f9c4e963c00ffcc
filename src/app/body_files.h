#pragma once
// Body files: post bodies written for a CLI run to read (write_temp_text). Each process keeps
// them in a folder of its own inside the user's private temp folder, named after its pid and
// start time, so that several running instances never take each other's files and a pid used
// again later is not taken for the owner.
#include <filesystem>

#include "support/result.h"

namespace app {

// This process's folder, made (mode 0700) when missing; never a link.
support::Result<std::filesystem::path> own_body_folder();

// At start-up: removes the folders of processes no longer running, and body files left
// loose in the temp folder by earlier versions. Failures are ignored.
void remove_stale_body_files();

// At exit: removes this process's folder; a run still reading a body has ended by then.
void remove_own_body_files();

}  // namespace app
