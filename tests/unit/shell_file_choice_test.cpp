// The file dialog's answer: what the page receives for the names the user chose.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/file_choice.h"

namespace {

TEST(FileChoice, AnswerForTheChosenNames) {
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
    auto answer = shell::file_choice_answer(c.accepted, c.names, c.multiple);
    ASSERT_EQ(answer.has_value(), c.ok);
    EXPECT_EQ(c.ok ? answer->dump() : answer.error(), c.answer);
  }
  EXPECT_EQ(refused, "文件名不是 UTF-8 编码，改个名字再选");
}

}  // namespace
