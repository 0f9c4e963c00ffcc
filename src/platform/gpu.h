#pragma once
// What the machine offers for rendering.
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// True when the folder (normally /dev/dri) holds a render node, renderD*, that this user can
// open for reading and writing.
bool render_node_usable(const std::filesystem::path& dri_dir);

// Sets an environment variable of this process unless it is set already.
void set_env_unless_set(const char* name, const char* value);
// The variable's value; none when it is not set.
std::optional<std::string> env_value(const char* name);

}  // namespace platform
