#pragma once
// The post being written, kept in compose.json so that a quit, a crash or a restart does not
// lose it. The page owns its shape; this side only bounds it and checks the files it names.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <string>

#include "shell/app_handle.h"
#include "support/json.h"

namespace app {

// Which page wrote a copy: the window's document and that page's count of its writes.
struct ComposeWriter {
  std::uint64_t document = 0;
  std::uint64_t revision = 0;
};

// The answer to a write while another running instance keeps its own post here.
inline constexpr std::string_view kComposeHeldElsewhere = "另一个正在运行的 Vantaro 保管着它自己没写完的内容，这里写的内容不会保存";

// Larger posts are refused rather than written: the file is read whole at every start.
inline constexpr std::size_t kComposeMaxBytes = 4u << 20;

// {"value": the stored value, "missing": the paths of its "files" list that no longer exist,
// "heldElsewhere": whether another running instance keeps it}; null when nothing is kept. A file
// that is not JSON is an error and is left as it is.
support::Result<support::json> compose_read(const shell::AppHandle& app);
// Replaces the kept value atomically, stamped with its writer (this process and `by`); null
// removes it. Under a lock across processes: a copy kept by another running instance is neither
// replaced nor removed, and a copy this process wrote later than `by` stays (a late write or an
// end meant for an older copy is a no-op). A value past the bound is refused and the copy on disk
// marked "outdated". The data folder is not created.
support::Status compose_write(const shell::AppHandle& app, const support::json& value, const ComposeWriter& by = {});

}  // namespace app
