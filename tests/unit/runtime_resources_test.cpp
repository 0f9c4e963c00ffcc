/*
 * Checks install_resources, which copies the launcher script and the skill file from the app's
 * resource folder into the data-folder paths. Each Fixture gets separate temporary data and
 * resource folders, and ship() places the "v2" texts for whichever files a case wants present. The
 * cases cover every combination of shipped files, overwriting older copies, a failure to resolve
 * resources, and the launcher-then-skill order in which the first failure stops the rest.
 */
#include <gtest/gtest.h>

#include "fake_app.h"
#include "runtime/paths.h"
#include "runtime/resources.h"
#include "support/fs.h"
#include "temp_dir.h"

namespace {

using testing_support::FakeApp;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

// data and res are declared before app and paths, so both folders exist when the members built
// from them are constructed.
struct Fixture {
  TempDir data, res;
  FakeApp app{data.path(), res.path()};
  runtime::RuntimePaths paths = runtime::paths_under(data.path());
  std::filesystem::path skill() const { return paths.skill_dir / "vantaro" / "SKILL.md"; }
  void ship(bool launcher, bool skill_file) {
    if (launcher) write_text(res / "resources/vrz.js", "launcher v2");
    if (skill_file) write_text(res / "resources/skill/vantaro/SKILL.md", "# skill v2");
  }
};

// A file missing from the resources is skipped, not reported. The launcher's "cli" folder under
// data is created only when there is a launcher to copy.
TEST(InstallResources, CopiesWhatIsShippedAndSkipsWhatIsMissing) {
  struct Case {
    bool launcher, skill;
  } cases[] = {{true, true}, {false, true}, {true, false}, {false, false}};
  for (const auto& c : cases) {
    Fixture f;
    f.ship(c.launcher, c.skill);
    auto st = runtime::install_resources(f.app, f.paths);
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(support::exists(f.paths.launcher_script), c.launcher);
    EXPECT_EQ(support::exists(f.skill()), c.skill);
    if (c.launcher) {
      EXPECT_EQ(read_text(f.paths.launcher_script), "launcher v2");
    }
    if (c.skill) {
      EXPECT_EQ(read_text(f.skill()), "# skill v2");
    }
    EXPECT_EQ(support::exists(f.data / "cli"), c.launcher) << "no folder for a skipped file";
  }
}

// The old launcher text is longer than the new one, so matching text shows the copy truncates.
TEST(InstallResources, OverwritesEarlierCopies) {
  Fixture f;
  write_text(f.paths.launcher_script, "launcher v1, a longer old text");
  write_text(f.skill(), "# skill v1");
  f.ship(true, true);
  ASSERT_TRUE(runtime::install_resources(f.app, f.paths));
  EXPECT_EQ(read_text(f.paths.launcher_script), "launcher v2");
  EXPECT_EQ(read_text(f.skill()), "# skill v2");
}

// Without a resource folder, resolving the first relative path fails, and the error is prefixed
// with that path.
TEST(InstallResources, ResolveFailure) {
  TempDir data;
  FakeApp app(data.path());  // no resource folder
  auto st = runtime::install_resources(app, runtime::paths_under(data.path()));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "resolve resources/vrz.js: no resource folder");
}

// Each block makes one step fail and then checks what was left. A mkdir failure names the full
// folder path. A copy failure names only the relative source, whether the directory is at the
// destination or at the source. An earlier successful copy is not undone.
TEST(InstallResources, FirstFailureStopsTheCopying) {
  {
    Fixture f;
    f.ship(true, true);
    write_text(f.data / "cli", "a file where the folder goes");
    auto st = runtime::install_resources(f.app, f.paths);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "mkdir " + (f.data / "cli").string() + ": Not a directory (os error 20)");
    EXPECT_FALSE(support::exists(f.skill())) << "the later pair is not attempted";
  }
  {
    Fixture f;
    f.ship(true, true);
    std::filesystem::create_directories(f.paths.launcher_script);
    auto st = runtime::install_resources(f.app, f.paths);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "copy resources/vrz.js: Is a directory (os error 21)");
    EXPECT_FALSE(support::exists(f.skill()));
  }
  {
    Fixture f;
    f.ship(false, true);
    std::filesystem::create_directories(f.res / "resources/vrz.js");
    auto st = runtime::install_resources(f.app, f.paths);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "copy resources/vrz.js: Is a directory (os error 21)") << "an unreadable source";
    EXPECT_FALSE(support::exists(f.skill()));
  }
  {
    Fixture f;
    f.ship(true, true);
    write_text(f.paths.skill_dir, "a file where the skill folder goes");
    auto st = runtime::install_resources(f.app, f.paths);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "mkdir " + (f.paths.skill_dir / "vantaro").string() + ": Not a directory (os error 20)");
    EXPECT_EQ(read_text(f.paths.launcher_script), "launcher v2") << "the earlier pair was copied";
  }
}

}  // namespace
