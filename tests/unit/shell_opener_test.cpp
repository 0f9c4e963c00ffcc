/*
 * Checks the opener commands: which addresses its global scope admits, how allow and deny entries
 * and glob patterns decide, and what open_url and reveal_item_in_dir hand to the desktop launcher.
 * The StandInOpener fixture builds a router for each call with the real permission authority. It
 * registers a launcher that records every target and completes with result_, so a test can read
 * what was handed over and choose success or failure.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/permissions.h"
#include "fake_app.h"
#include "page_call.h"
#include "shell/plugins/plugins.h"
#include "temp_dir.h"

namespace {

using shell::json;
using testing_support::error_text;
using testing_support::PageCall;
using testing_support::TempDir;
using testing_support::write_text;

struct ScopeCase {
  const char* url;
  bool opens;
};

// Only http, https, mailto and tel are admitted, with the scheme in any case. A leading space, a
// single slash after "http:", a look-alike scheme, or a bare "mailto" is refused.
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
  // '*' matches any run, including an empty one, and the pattern must cover the whole text.
  // "a*b*c" matching "abcbc" needs the match to go past the first 'c'.
  const GlobCase cases[] = {
      {"main", "main", true},        {"main", "mainx", false},   {"main", "", false},      {"*", "", true},
      {"m*n", "main", true},         {"m*n", "mains", false},    {"*a*a*", "banana", true}, {"a*b*c", "abcbc", true},
      {"a*b*c", "acb", false},       {"http://*", "http://", true}, {"**", "x", true},    {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::glob_match(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
}

// A stand-in for the desktop's launcher: records what it was handed and answers with `result`.
class StandInOpener : public ::testing::Test {
 protected:
  // Each call builds its own FakeApp and router, so only opened_ and result_ carry over between
  // calls in one test.
  testing_support::Answer call(const std::string& command, json args) {
    testing_support::FakeApp app{""};
    shell::CallRouter router(app, config::permission_authority(), nullptr, false);
    shell::plugins::register_opener(router, [this](const std::string& target, std::function<void(support::Status)> done) {
      opened_.push_back(target);
      done(result_);
    });
    PageCall c(command, std::move(args));
    router.route(c.invoke());
    auto answer = c.wait();
    // Every command must be answered exactly once.
    EXPECT_EQ(c.answers(), 1u);
    return answer;
  }

  TempDir dir_;
  std::vector<std::string> opened_;
  // Left default-constructed, it is expected to report success, as the open_url test shows.
  support::Status result_;
};

TEST_F(StandInOpener, OpenUrlHandsTheAddressOverUnchanged) {
  // Spaces, semicolons and shell syntax in an address reach the launcher unchanged.
  const std::vector<std::string> urls = {"https://example.com/a b;c$(id)", "mailto:a@example.com", "tel:10086", "http://x/"};
  for (const auto& url : urls) {
    auto answer = call("plugin:opener|open_url", json{{"url", url}});
    EXPECT_TRUE(answer.ok) << error_text(answer);
  }
  EXPECT_EQ(opened_, urls);
}

TEST_F(StandInOpener, RefusedAddressesReachNoHandler) {
  struct Case {
    json args;
    const char* error;
  };
  // Scope refusals and argument errors are both answered as errors before the launcher is reached,
  // so opened_ stays empty.
  const Case cases[] = {
      {json{{"url", "file:///etc/passwd"}}, "the URL opener refuses file:///etc/passwd: it is not an address it may open"},
      {json{{"url", "-h"}}, "the URL opener refuses -h: it is not an address it may open"},
      {json{{"url", 5}}, "invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string"},
      {json::object(), "invalid args `url` for command `open_url`: command open_url missing required key url"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text(call("plugin:opener|open_url", c.args)), c.error);
    EXPECT_TRUE(opened_.empty());
  }
}

TEST_F(StandInOpener, AFailingHandlerIsReported) {
  // The launcher's failure text is passed to the page unchanged as the error.
  result_ = support::fail("could not open https://example.com/: No application is registered as handling this file");
  EXPECT_EQ(error_text(call("plugin:opener|open_url", json{{"url", "https://example.com/"}})),
            "could not open https://example.com/: No application is registered as handling this file");
}

TEST_F(StandInOpener, RevealOpensTheFolderHoldingTheItem) {
  // The launcher is handed the folder holding the item, not the item itself, with spaces kept.
  write_text(dir_ / "my photos" / "a.jpg", "x");
  auto answer = call("plugin:opener|reveal_item_in_dir", json{{"path", (dir_ / "my photos" / "a.jpg").string()}});
  EXPECT_TRUE(answer.ok) << error_text(answer);
  EXPECT_EQ(opened_, std::vector<std::string>{(dir_ / "my photos").string()});

  opened_.clear();
  const std::string missing = (dir_ / "nothing.jpg").string();
  // A missing item fails with the system's error text, and a relative path is refused. Neither
  // reaches the launcher.
  EXPECT_EQ(error_text(call("plugin:opener|reveal_item_in_dir", json{{"path", missing}})),
            "reveal " + missing + ": No such file or directory");
  EXPECT_EQ(error_text(call("plugin:opener|reveal_item_in_dir", json{{"path", "a.jpg"}})), "reveal a.jpg: not an absolute path");
  EXPECT_TRUE(opened_.empty());
}

}  // namespace
