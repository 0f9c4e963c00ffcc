#include "runtime/resources.h"

#include <fmt/format.h>

#include <string_view>

#include "support/fs.h"

namespace runtime {
namespace {

// The launcher script and the skill file are some KiB each.
constexpr std::size_t kShippedResourceLimit = std::size_t{16} << 20;

}  // namespace

support::Status install_resources(const shell::AppHandle& app, const RuntimePaths& paths) {
  const std::pair<std::string_view, fs::path> shipped[] = {
      {"resources/vrz.js", paths.launcher_script},
      {"resources/skill/vantaro/SKILL.md", paths.skill_dir / "vantaro" / "SKILL.md"},
  };
  for (const auto& [relative, dest] : shipped) {
    auto source = app.resolve_resource(relative);
    if (!source) return support::fail(fmt::format("resolve {}: {}", relative, source.error()));
    // Read before the loop starts: bounded, and never kept waiting by a FIFO at the name.
    auto bytes = support::read_regular_file(*source, kShippedResourceLimit);
    if (bytes && !*bytes) continue;
    if (auto st = support::create_dirs(dest.parent_path()); !st)
      return support::fail(fmt::format("mkdir {}: {}", dest.parent_path().string(), st.error()));
    // Read and write ourselves: the library's copy reports a refused destination without the OS text.
    auto st = bytes ? support::write_file_atomic_if_changed(dest, **bytes) : support::fail(bytes.error());
    if (!st) return support::fail(fmt::format("copy {}: {}", relative, st.error()));
  }
  return {};
}

}  // namespace runtime
