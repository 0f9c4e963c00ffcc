#pragma once
// What the machine offers for rendering.
#include <filesystem>

namespace platform {

// True when the folder (normally /dev/dri) holds a render node, renderD*, that this user can
// open for reading and writing.
bool render_node_usable(const std::filesystem::path& dri_dir);

// Sets an environment variable of this process unless it is set already.
void set_env_unless_set(const char* name, const char* value);
// True when the variable is set, also to the empty text.
bool env_is_set(const char* name);

}  // namespace platform
