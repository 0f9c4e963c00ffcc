/*
 * Checks the browserForeground flag kept in settings.json under the data folder.
 * read_browser_foreground returns a plain bool, and any problem with the file reads as false.
 * write_browser_foreground keeps the other keys of a valid object, rewrites the whole file as
 * key-sorted, two-space-indented JSON with no final newline, and starts from an empty object when
 * the old text is not exactly one strict JSON object. Writes go through a temporary sibling that
 * replaces the target, and a link to a regular file is followed so its target is rewritten.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/paths.h"
#include "runtime/settings.h"
#include "temp_dir.h"

namespace {

using runtime::paths_under;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

// nested(3) gives "[[[]]]". Placed as a value inside the top-level object it adds that many
// levels, so nested(127) makes 128 levels in all.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Only the JSON boolean true reads as true; "true", 1, null, a key in another case and a missing
// key all read false. The parse is strict: only space, tab, CR and LF may surround the object. A
// BOM, trailing text, a second value, invalid UTF-8 anywhere, or nesting past 128 levels makes the
// whole file read false.
TEST(BrowserForeground, ReadTable) {
  struct Case {
    std::string name;
    std::string text;
    bool want;
  } cases[] = {
      {"true", R"({"browserForeground": true})", true},
      {"false", R"({"browserForeground": false})", false},
      {"other keys around it", R"({"a": 1, "browserForeground": true, "z": [null]})", true},
      {"string true", R"({"browserForeground": "true"})", false},
      {"number", R"({"browserForeground": 1})", false},
      {"null", R"({"browserForeground": null})", false},
      {"key in other case", R"({"BrowserForeground": true})", false},
      {"key missing", R"({})", false},
      {"array", R"([{"browserForeground": true}])", false},
      {"text after the object", R"({"browserForeground": true} x)", false},
      {"second value", R"({"browserForeground": true}{})", false},
      {"byte-order mark", "\xEF\xBB\xBF{\"browserForeground\": true}", false},
      {"trailing white space", "{\"browserForeground\": true} \t\r\n\n  ", true},
      {"leading white space", "\n  {\"browserForeground\": true}", true},
      {"form feed after", "{\"browserForeground\": true}\f", false},
      {"no final newline", "{\n  \"browserForeground\": true\n}", true},
      {"invalid UTF-8 elsewhere", "{\"browserForeground\": true, \"x\": \"\xff\"}", false},
      {"empty file", "", false},
      {"128 levels", R"({"browserForeground": true, "deep": )" + nested(127) + "}", true},
      {"129 levels", R"({"browserForeground": true, "deep": )" + nested(128) + "}", false},
  };
  for (const auto& c : cases) {
    TempDir d;
    auto paths = paths_under(d.path());
    write_text(paths.settings_file, c.text);
    EXPECT_EQ(runtime::read_browser_foreground(paths), c.want) << c.name;
  }
}

// A missing file and a missing parent folder both read false, not an error.
TEST(BrowserForeground, NoFileReadsFalse) {
  TempDir d;
  EXPECT_FALSE(runtime::read_browser_foreground(paths_under(d.path())));
  EXPECT_FALSE(runtime::read_browser_foreground(paths_under(d / "missing/folder")));
}

// A directory at the settings path cannot be read as a file and also reads false.
TEST(BrowserForeground, UnreadableFileReadsFalse) {
  TempDir d;
  auto paths = paths_under(d.path());
  std::filesystem::create_directories(paths.settings_file);
  EXPECT_FALSE(runtime::read_browser_foreground(paths));
}

// The first write creates every missing parent folder, and the second flips the value in the same
// file.
TEST(BrowserForeground, FirstWriteCreatesTheFoldersAndTheFile) {
  TempDir d;
  auto paths = paths_under(d / "not/yet/there");
  ASSERT_TRUE(runtime::write_browser_foreground(paths, true));
  EXPECT_EQ(read_text(paths.settings_file), "{\n  \"browserForeground\": true\n}");
  EXPECT_TRUE(runtime::read_browser_foreground(paths));
  ASSERT_TRUE(runtime::write_browser_foreground(paths, false));
  EXPECT_EQ(read_text(paths.settings_file), "{\n  \"browserForeground\": false\n}");
  EXPECT_FALSE(runtime::read_browser_foreground(paths));
}

// Keys are sorted by byte order at every depth: "alpha" < "browserForeground" < "zeta", and the
// UTF-8 key "名" sorts after the ASCII ones. Values such as 1.5 and empty containers survive the
// rewrite. Text that fails the strict parse is dropped whole, so "keep" is lost after trailing
// text or a BOM.
TEST(BrowserForeground, WriteKeepsOtherKeysSortedAtEveryDepth) {
  struct Case {
    std::string name;
    std::string before;
    bool value;
    std::string after;
  } cases[] = {
      {"zeta before alpha", R"({"zeta": 1, "alpha": {"b": 1, "a": 2}})", false,
       "{\n  \"alpha\": {\n    \"a\": 2,\n    \"b\": 1\n  },\n  \"browserForeground\": false,\n  \"zeta\": 1\n}"},
      {"replaced in place", R"({"browserForeground": "yes", "x": 1.5})", true,
       "{\n  \"browserForeground\": true,\n  \"x\": 1.5\n}"},
      {"empty containers and UTF-8", R"({"名": "值", "e": {}, "a": [], "l": [1, "two"]})", true,
       "{\n  \"a\": [],\n  \"browserForeground\": true,\n  \"e\": {},\n  \"l\": [\n    1,\n    \"two\"\n  ],\n  \"名\": \"值\"\n}"},
      {"array replaced", R"([1, 2])", true, "{\n  \"browserForeground\": true\n}"},
      {"text after the object", R"({"keep": 1} trailing)", true, "{\n  \"browserForeground\": true\n}"},
      {"byte-order mark", "\xEF\xBB\xBF{\"keep\": 1}", true, "{\n  \"browserForeground\": true\n}"},
      {"not JSON", "browserForeground=true", false, "{\n  \"browserForeground\": false\n}"},
      {"invalid UTF-8", "{\"keep\": \"\xff\"}", false, "{\n  \"browserForeground\": false\n}"},
  };
  for (const auto& c : cases) {
    TempDir d;
    auto paths = paths_under(d.path());
    write_text(paths.settings_file, c.before);
    auto st = runtime::write_browser_foreground(paths, c.value);
    ASSERT_TRUE(st) << c.name << ": " << st.error();
    EXPECT_EQ(read_text(paths.settings_file), c.after) << c.name;
    EXPECT_EQ(runtime::read_browser_foreground(paths), c.value) << c.name;
  }
}

// After two writes the folder holds one entry, so no temporary file outlives a successful replace.
TEST(BrowserForeground, WriteLeavesNoTemporaryFileBehind) {
  TempDir d;
  auto paths = paths_under(d.path());
  ASSERT_TRUE(runtime::write_browser_foreground(paths, true));
  ASSERT_TRUE(runtime::write_browser_foreground(paths, false));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(d.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

// A parent path running through a file fails folder creation with a fixed "create settings dir"
// prefix. A directory at the target fails the replace with a message naming only settings.json.
TEST(BrowserForeground, WriteFailures) {
  {
    TempDir d;
    write_text(d / "file", "not a folder");
    auto st = runtime::write_browser_foreground(paths_under(d / "file/data"), true);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "create settings dir: Not a directory (os error 20)");
  }
  {
    // settings.json as a folder: the new file cannot replace it, and the folder stays.
    TempDir d;
    auto paths = paths_under(d.path());
    write_text(paths.settings_file / "inside", "kept");
    auto st = runtime::write_browser_foreground(paths, true);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "write settings.json: Is a directory (os error 21)");
    EXPECT_EQ(read_text(paths.settings_file / "inside"), "kept");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(d.path())) ++entries;
    EXPECT_EQ(entries, 1u) << "the temporary sibling is removed";
  }
}

// A settings.json kept as a link (a dotfile manager's way) is read, and a write goes to the
// file it names: the link stays, and so do the file's other keys.
TEST(BrowserForeground, ALinkToARegularFileIsReadAndWrittenThrough) {
  // A relative link's text is resolved against the link's own folder, not the working directory.
  // The write rewrites the target file and leaves the link in place.
  struct Case {
    const char* name;
    bool relative;  // the link's text is relative to its folder
  } cases[] = {{"absolute link", false}, {"relative link", true}};
  for (const auto& c : cases) {
    TempDir d;
    auto paths = paths_under(d / "data");
    std::filesystem::create_directories(d / "data");
    std::filesystem::create_directories(d / "dotfiles");
    write_text(d / "dotfiles/settings.json", R"({"browserForeground": true, "theme": "dark"})");
    std::filesystem::create_symlink(c.relative ? std::filesystem::path("../dotfiles/settings.json") : d / "dotfiles/settings.json",
                                    paths.settings_file);
    EXPECT_TRUE(runtime::read_browser_foreground(paths)) << c.name;
    auto st = runtime::write_browser_foreground(paths, false);
    ASSERT_TRUE(st) << c.name << ": " << st.error();
    EXPECT_TRUE(std::filesystem::is_symlink(paths.settings_file)) << c.name;
    EXPECT_EQ(read_text(d / "dotfiles/settings.json"), "{\n  \"browserForeground\": false,\n  \"theme\": \"dark\"\n}") << c.name;
    EXPECT_FALSE(runtime::read_browser_foreground(paths)) << c.name;
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(d / "dotfiles")) ++entries;
    EXPECT_EQ(entries, 1u) << c.name << ": no temporary file is left beside the target";
  }
}

// A link to something that is no regular file is not followed by the write: the name gets a
// file of its own and what the link named is left alone.
TEST(BrowserForeground, ALinkToADeviceIsUnreadableAndReplacedByTheWrite) {
  // /dev/zero is not a regular file, so reading through the link gives false. The write replaces
  // the link itself with a regular file and leaves /dev/zero alone.
  TempDir d;
  auto paths = paths_under(d.path());
  std::filesystem::create_symlink("/dev/zero", paths.settings_file);
  EXPECT_FALSE(runtime::read_browser_foreground(paths));
  ASSERT_TRUE(runtime::write_browser_foreground(paths, true));
  EXPECT_FALSE(std::filesystem::is_symlink(paths.settings_file));
  EXPECT_EQ(read_text(paths.settings_file), "{\n  \"browserForeground\": true\n}");
}

}  // namespace
