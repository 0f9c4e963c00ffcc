// The file dialog's answer: what the page receives for the names the user chose.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/file_choice.h"

namespace {

TEST(FileChoice, AnswerForTheChosenNames) {
  // The refusal text, checked word for word after the cases.
  const std::string refused(shell::kNameNotUtf8);
  struct Case {
    const char* name;
    bool accepted;
    std::vector<std::string> names;
    bool multiple;
    std::string answer;  // compact JSON, or the refusal
    bool ok;
  } cases[] = {
      {"cancelled", false, {}, false, "null", true},
      {"cancelled, several allowed", false, {}, true, "null", true},
      {"one name", true, {"/home/u/图片/café.png"}, false, R"("/home/u/图片/café.png")", true},
      {"none given", true, {}, false, "null", true},
      {"several", true, {"/a/1.png", "/a/2.png"}, true, R"(["/a/1.png","/a/2.png"])", true},
      {"accepted with none, several allowed", true, {}, true, "[]", true},
      {"a Latin-1 name", true, {"/home/u/caf\xe9.png"}, false, refused, false},
      {"one bad name among several", true, {"/a/1.png", "/a/caf\xe9.png", "/a/3.png"}, true, refused, false},
      {"a bad folder name", true, {"/home/\xff\xfe/x.png"}, false, refused, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = shell::file_choice_answer(c.accepted, c.names, c.multiple, shell::ChoiceKind::save);
    ASSERT_EQ(answer.has_value(), c.ok);
    // Success is compared as compact JSON from dump(); failure as the refusal string.
    EXPECT_EQ(c.ok ? answer->dump() : answer.error(), c.answer);
  }
  EXPECT_EQ(refused, "文件名不是 UTF-8 编码，改个名字再选");
}

// An open dialog's location entry takes any typed name (GTK completes a common prefix, so a
// folder holding photo-1.png and photo-2.png answers ".../photo-"): only what is there, and of
// the kind asked for, reaches the page.
TEST(FileChoice, OpenHandsOverOnlyWhatIsThereAndOfTheKindAsked) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(testing::TempDir()) / "file-choice";
  // Clears anything left by an earlier run before building the fixture folders.
  fs::remove_all(dir);
  fs::create_directories(dir / "sub");
  const std::string file = (dir / "photo-1.png").string(), folder = (dir / "sub").string();
  std::ofstream(file) << "png";
  // `prefix` names nothing that exists. `link` is a symbolic link to the file.
  const std::string prefix = (dir / "photo-").string(), link = (dir / "link.png").string();
  fs::create_symlink(file, link);
  using shell::ChoiceKind;
  using shell::json;
  struct Case {
    const char* name;
    std::vector<std::string> names;
    ChoiceKind kind;
    std::string answer;  // compact JSON, or the refusal
    bool ok;
  } cases[] = {
      {"a file", {file}, ChoiceKind::files, json(file).dump(), true},
      {"a link to a file", {link}, ChoiceKind::files, json(link).dump(), true},
      {"a completed prefix", {prefix}, ChoiceKind::files, "找不到 " + prefix + "，没有这个文件或文件夹，请重新选择", false},
      {"a missing one among files", {file, prefix}, ChoiceKind::files, "找不到 " + prefix + "，没有这个文件或文件夹，请重新选择", false},
      {"a folder for files", {folder}, ChoiceKind::files, folder + " 是文件夹，不是文件，请选文件", false},
      {"a device for files", {"/dev/null"}, ChoiceKind::files, "/dev/null 不是普通文件，请选别的文件", false},
      {"a folder", {folder}, ChoiceKind::folders, json(folder).dump(), true},
      {"a file for a folder", {file}, ChoiceKind::folders, file + " 不是文件夹，请选一个文件夹", false},
      {"a missing folder", {prefix}, ChoiceKind::folders, "找不到 " + prefix + "，没有这个文件或文件夹，请重新选择", false},
      {"a new name to save under", {prefix}, ChoiceKind::save, json(prefix).dump(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With more than one name the answer is an array, and on success only its first element is
    // compared.
    const bool multiple = c.names.size() > 1;
    auto answer = shell::file_choice_answer(true, c.names, multiple, c.kind);
    ASSERT_EQ(answer.has_value(), c.ok);
    EXPECT_EQ(c.ok ? (multiple ? answer->at(0) : *answer).dump() : answer.error(), c.answer);
  }
  fs::remove_all(dir);
}

}  // namespace
