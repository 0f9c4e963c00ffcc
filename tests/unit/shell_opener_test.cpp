#include <gtest/gtest.h>

#include <cstdlib>

#include "config/permissions.h"
#include "fake_app.h"
#include "page_call.h"
#include "shell/plugins/plugins.h"
#include "temp_dir.h"

namespace {

using shell::json;
using testing_support::error_text;
using testing_support::PageCall;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

struct ScopeCase {
  const char* url;
  bool opens;
};

const ScopeCase kScope[] = {
    {"http://example.com/", true},
    {"https://example.com/a?b=c#d", true},
    {"HTTPS://example.com/", true},
    {"mailto:support@example.com", true},
    {"tel:+86-10-1234-5678", true},
    {"file:///etc/passwd", false},
    {"FILE:///etc/passwd", false},
    {"javascript:alert(1)", false},
    {"ftp://example.com/", false},
    {"data:text/html,hi", false},
    {"http:/example.com", false},
    {"httpx://example.com", false},
    {" https://example.com/", false},
    {"mailto", false},
    {"", false},
};

class ScopeTest : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(ScopeTest, TheOpenersGlobalScope) {
  auto authority = config::permission_authority();
  EXPECT_EQ(shell::plugins::url_in_scope(authority->global_scope("opener"), GetParam().url), GetParam().opens);
}

INSTANTIATE_TEST_SUITE_P(Addresses, ScopeTest, ::testing::ValuesIn(kScope));

TEST(Scope, DeniedValuesWinAndValuesWithoutUrlAreIgnored) {
  shell::Scope s;
  s.allow = {json{{"url", "https://*"}}, json{{"path", "*"}}, json("https://*")};
  s.deny = {json{{"url", "https://bad.example/*"}}};
  EXPECT_TRUE(shell::plugins::url_in_scope(s, "https://good.example/"));
  EXPECT_FALSE(shell::plugins::url_in_scope(s, "https://bad.example/x"));
  EXPECT_FALSE(shell::plugins::url_in_scope(s, "file:///x"));
}

struct GlobCase {
  const char* pattern;
  const char* text;
  bool matches;
};

TEST(Scope, GlobMatch) {
  const GlobCase cases[] = {
      {"main", "main", true},        {"main", "mainx", false},   {"main", "", false},      {"*", "", true},
      {"m*n", "main", true},         {"m*n", "mains", false},    {"*a*a*", "banana", true}, {"a*b*c", "abcbc", true},
      {"a*b*c", "acb", false},       {"http://*", "http://", true}, {"**", "x", true},    {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::glob_match(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
}

// A stand-in xdg-open first on PATH that records its arguments, one a line, after their count.
class StandInOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);
    ::setenv("OPENER_RECORD", record().c_str(), 1);
    opener(0);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    ::unsetenv("OPENER_RECORD");
  }
  void opener(int exit_code) {
    write_text(dir_ / "bin" / "xdg-open",
               "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$OPENER_RECORD\"\nexit " + std::to_string(exit_code) + "\n", true);
  }
  std::string record() const { return (dir_ / "record").string(); }

  testing_support::Answer call(const std::string& command, json args) {
    testing_support::FakeApp app{""};
    shell::CallRouter router(app, config::permission_authority(), nullptr, false);
    shell::plugins::register_opener(router);
    PageCall c(command, std::move(args));
    router.route(c.invoke());
    auto answer = c.wait();
    EXPECT_EQ(c.answers(), 1u);
    return answer;
  }

  TempDir dir_;
  std::string old_path_;
};

TEST_F(StandInOpener, OpenUrlHandsTheAddressOverAsOneArgument) {
  for (const char* url : {"https://example.com/a b;c$(id)", "mailto:a@example.com", "tel:10086", "http://x/"}) {
    auto answer = call("plugin:opener|open_url", json{{"url", url}});
    EXPECT_TRUE(answer.ok) << error_text(answer);
    EXPECT_EQ(read_text(record()), std::string("1\n") + url + "\n");
  }
}

TEST_F(StandInOpener, RefusedAddressesReachNoHandler) {
  struct Case {
    json args;
    const char* error;
  };
  const Case cases[] = {
      {json{{"url", "file:///etc/passwd"}}, "the URL opener refuses file:///etc/passwd: it is not an address it may open"},
      {json{{"url", "-h"}}, "the URL opener refuses -h: it is not an address it may open"},
      {json{{"url", 5}}, "invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string"},
      {json::object(), "invalid args `url` for command `open_url`: command open_url missing required key url"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text(call("plugin:opener|open_url", c.args)), c.error);
    EXPECT_FALSE(std::filesystem::exists(record()));
  }
}

TEST_F(StandInOpener, AFailingHandlerIsReported) {
  opener(4);
  EXPECT_EQ(error_text(call("plugin:opener|open_url", json{{"url", "https://example.com/"}})),
            "xdg-open could not open https://example.com/ (exit code 4)");
  std::filesystem::remove(dir_ / "bin" / "xdg-open");
  ::setenv("PATH", (dir_ / "bin").string().c_str(), 1);
  EXPECT_EQ(error_text(call("plugin:opener|open_url", json{{"url", "https://example.com/"}})),
            "xdg-open: No such file or directory (os error 2)");
}

TEST_F(StandInOpener, RevealOpensTheFolderHoldingTheItem) {
  write_text(dir_ / "my photos" / "a.jpg", "x");
  auto answer = call("plugin:opener|reveal_item_in_dir", json{{"path", (dir_ / "my photos" / "a.jpg").string()}});
  EXPECT_TRUE(answer.ok) << error_text(answer);
  EXPECT_EQ(read_text(record()), "1\n" + (dir_ / "my photos").string() + "\n");

  std::filesystem::remove(record());
  const std::string missing = (dir_ / "nothing.jpg").string();
  EXPECT_EQ(error_text(call("plugin:opener|reveal_item_in_dir", json{{"path", missing}})),
            "reveal " + missing + ": No such file or directory");
  EXPECT_EQ(error_text(call("plugin:opener|reveal_item_in_dir", json{{"path", "a.jpg"}})), "reveal a.jpg: not an absolute path");
  EXPECT_FALSE(std::filesystem::exists(record()));
}

}  // namespace
