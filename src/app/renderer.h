#pragma once
// WebKit's renderer for this machine, chosen before GTK starts.
#include <filesystem>

namespace app {

inline constexpr const char* kDisableDmabufVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";

// Without a GPU the DMABUF renderer only adds copies through software GL: it is turned off then.
// A value the user set wins either way. Under automation (VANTARO_AUTOMATION=1) WebKit's default
// stays, since WebDriver screenshots never finish without that renderer.
bool should_disable_dmabuf(bool user_set, bool automation, bool render_node_usable);

// Applies the choice to this process's environment; dri_dir is where render nodes live.
void choose_renderer(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace app
