#include "app/renderer.h"

#include "platform/gpu.h"

namespace app {

bool should_disable_dmabuf(bool user_set, bool render_node_usable) { return !user_set && !render_node_usable; }

void choose_renderer(const std::filesystem::path& dri_dir) {
  const bool user_set = platform::env_is_set(kDisableDmabufVariable);
  // The user's value wins, so the render nodes are not even opened then.
  if (user_set) return;
  if (should_disable_dmabuf(user_set, platform::render_node_usable(dri_dir))) platform::set_env_unless_set(kDisableDmabufVariable, "1");
}

}  // namespace app
