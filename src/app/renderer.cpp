#include "app/renderer.h"

#include "platform/gpu.h"

namespace app {

bool should_disable_dmabuf(bool user_set, bool automation, bool render_node_usable) {
  return !user_set && !automation && !render_node_usable;
}

void choose_renderer(const std::filesystem::path& dri_dir) {
  const bool user_set = platform::env_value(kDisableDmabufVariable).has_value();
  const bool automation = platform::env_value("VANTARO_AUTOMATION") == "1";
  // Either of those decides alone, so the render nodes are not even opened then.
  if (user_set || automation) return;
  if (should_disable_dmabuf(user_set, automation, platform::render_node_usable(dri_dir)))
    platform::set_env_unless_set(kDisableDmabufVariable, "1");
}

}  // namespace app
