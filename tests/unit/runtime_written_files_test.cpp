// Every file provisioning writes is made fresh: a link planted at its name, aimed at a file
// elsewhere, is replaced by a regular file and the file elsewhere stays as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/executables.h"
#include "runtime/cli_package.h"
#include "runtime/manifest.h"
#include "runtime/paths.h"
#include "runtime/settings.h"
#include "runtime/status.h"
#include "support/json.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

// Each case names one provisioned file, the call that writes it and the text it must hold
// afterwards. The loop first plants a symlink at that name, aimed at a file in a second temp
// folder. The write must then leave that outside file unchanged and put a regular file in the
// link's place.
TEST(WrittenFiles, PlantedLinksAreReplacedNeverWrittenThrough) {
  struct Case {
    const char* name;
    // The three functions all take the same RuntimePaths. The expected content is therefore
    // computed from the same bun_exe and entry paths the writer used.
    std::function<fs::path(const runtime::RuntimePaths&)> file;
    std::function<support::Status(const runtime::RuntimePaths&)> write;
    std::function<std::string(const runtime::RuntimePaths&)> content;
  };
  const Case cases[] = {
      {"settings.json", [](const auto& p) { return p.settings_file; },
       [](const auto& p) { return runtime::write_browser_foreground(p, true); },
       [](const auto&) { return std::string("{\n  \"browserForeground\": true\n}"); }},
      {"installed.json", [](const auto& p) { return p.installed_file; },
       [](const auto& p) { return runtime::write_installed(p.installed_file, {"1.3.14", "npm:x@1"}); },
       [](const auto&) { return runtime::installed_text({"1.3.14", "npm:x@1"}); }},
      {"cvcli launcher", [](const auto& p) { return p.bin_dir / "cvcli"; },
       [](const auto& p) { return runtime::write_wrappers(p); },
       [](const auto& p) { return platform::launcher_text(p.bun_exe, p.cli_entry); }},
      {"vrz launcher", [](const auto& p) { return p.bin_dir / "vrz"; },
       [](const auto& p) { return runtime::write_wrappers(p); },
       [](const auto& p) { return platform::launcher_text(p.bun_exe, p.launcher_script); }},
  };
  for (const auto& c : cases) {
    // Fresh folders for every case keep one case's files and links out of the next. The target
    // lives outside the data folder, so writing through the link would show up as "outside" being
    // changed.
    TempDir data, outside;
    const auto paths = runtime::paths_under(data.path());
    fs::create_directories(paths.bin_dir);
    write_text(outside / "target", "outside");
    const fs::path file = c.file(paths);
    fs::create_directories(file.parent_path());
    // The name cannot exist yet because the data folder is new. A second case writing the same
    // launcher name never meets the link the previous case planted.
    fs::create_symlink(outside / "target", file);
    // The two launcher cases both call write_wrappers, but each case checks only its own file, so
    // each name is tested with a link of its own.
    auto st = c.write(paths);
    ASSERT_TRUE(st) << c.name << ": " << st.error();
    EXPECT_EQ(read_text(outside / "target"), "outside") << c.name;
    // symlink_status does not follow links. A link left at the name fails this check even though
    // it points at a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << c.name;
    EXPECT_EQ(read_text(file), c.content(paths)) << c.name;
    // Nothing is left beside it.
    for (const auto& e : fs::directory_iterator(file.parent_path()))
      EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << c.name << ": " << e.path();
  }
}

}  // namespace
