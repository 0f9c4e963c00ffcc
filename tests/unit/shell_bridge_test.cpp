// The page bridge: the messages a page posts, which frame sent them, and where the page is from.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "config/permissions.h"
#include "fake_app.h"
#include "page_call.h"
#include "shell/bridge.h"
#include "shell/router.h"

namespace {

using shell::json;
using shell::Origin;

// Each row either expects a refusal starting with error, or checks the command, frame key and
// payload. A null args marks a row whose payload must be bytes.
TEST(PostedCall, ParseTable) {
  struct Case {
    const char* name;
    std::string message;
    const char* error;    // the start of the refusal, or nullptr
    const char* command;
    json args;            // the JSON payload, or null for a bytes payload
    std::string bytes;
    const char* key;
  };
  // "AAE=" decodes as base64 to the two bytes 0x00 0x01. In the last row, 4 MiB of unclosed '['
  // must be refused with the recursion limit, not with a truncation error.
  const Case cases[] = {
      {"args and key", R"({"key":"k1","cmd":"history_read","args":{"a":1}})", nullptr, "history_read", json{{"a", 1}}, "", "k1"},
      {"no args is an empty object", R"({"cmd":"x"})", nullptr, "x", json::object(), "", ""},
      {"bytes", R"({"key":"k","cmd":"x","bytes":"AAE="})", nullptr, "x", nullptr, std::string("\0\1", 2), "k"},
      {"key of another type counts as none", R"({"key":7,"cmd":"x","args":{}})", nullptr, "x", json::object(), "", ""},
      {"not JSON", "{", "malformed bridge message: ", "", nullptr, "", ""},
      {"no command", R"({"args":{}})", "malformed bridge message: no command", "", nullptr, "", ""},
      {"command not a string", R"({"cmd":1})", "malformed bridge message: no command", "", nullptr, "", ""},
      {"array", R"([{"cmd":"x"}])", "malformed bridge message: no command", "", nullptr, "", ""},
      {"bad base64", R"({"cmd":"x","bytes":"***"})", "malformed bridge message: ", "", nullptr, "", ""},
      {"base64 with a letter outside ASCII", "{\"cmd\":\"x\",\"bytes\":\"QU\xC3\xA9\"}", "malformed bridge message: invalid base64", "",
       nullptr, "", ""},
      {"nested past the limit, unclosed", R"({"cmd":"x","args":)" + std::string(std::size_t{4} << 20, '['),
       "malformed bridge message: recursion limit exceeded", "", nullptr, "", ""},
  };
  for (const auto& c : cases) {
    auto got = shell::parse_posted_call(c.message);
    if (c.error) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_TRUE(got.error().starts_with(c.error)) << c.name << ": " << got.error();
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(got->command, c.command) << c.name;
    EXPECT_EQ(got->frame_key, c.key) << c.name;
    if (c.args.is_null()) {
      ASSERT_TRUE(std::holds_alternative<shell::BytesPayload>(got->payload)) << c.name;
      EXPECT_EQ(std::get<shell::BytesPayload>(got->payload).bytes, c.bytes) << c.name;
    } else {
      ASSERT_TRUE(std::holds_alternative<json>(got->payload)) << c.name;
      EXPECT_EQ(std::get<json>(got->payload), c.args) << c.name;
    }
  }
}

TEST(PostedCall, OnlyTheFrameKeyMarksTheMainFrame) {
  // Keys are 32 characters long, and two keys in a row differ.
  const std::string key = shell::new_frame_key();
  EXPECT_EQ(key.size(), 32u);
  EXPECT_NE(key, shell::new_frame_key());
  struct Case {
    const char* name;
    std::string posted_key;
    std::string frame_key;
    bool main;
  };
  const Case cases[] = {
      {"the key", key, key, true},
      {"no key", "", key, false},
      {"another key", shell::new_frame_key(), key, false},
      {"a prefix of the key", key.substr(0, 31), key, false},
      {"no key given to the window", "", "", false},
  };
  // Only an exact, non-empty match counts as the main frame. A 31-character prefix of the key
  // fails, and so do two empty keys.
  for (const auto& c : cases) {
    // A call with command "x", an empty object as payload, the posted key and an empty document
    // mark.
    shell::PostedCall call{"x", json::object(), c.posted_key, ""};
    EXPECT_EQ(shell::from_main_frame(call, c.frame_key), c.main) << c.name;
  }
  // The script hands the key to every call and nowhere else.
  const std::string script = shell::ipc_init_script(key);
  // The key sits quoted in the script, and the @KEY@ placeholder is no longer in it.
  EXPECT_NE(script.find('"' + key + '"'), std::string::npos);
  EXPECT_EQ(script.find("@KEY@"), std::string::npos);
}

TEST(PostedCall, CarriesItsDocumentsMark) {
  auto got = shell::parse_posted_call(R"({"key":"k","doc":"d1","cmd":"x"})");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->document, "d1");
  // A doc of any type other than string is read as no mark, the same as a key of another type.
  EXPECT_EQ(shell::parse_posted_call(R"({"doc":5,"cmd":"x"})")->document, "");
  // Each document of the page makes a mark of its own and hands it to every call.
  const std::string script = shell::ipc_init_script("k");
  EXPECT_NE(script.find("crypto.getRandomValues"), std::string::npos);
  EXPECT_NE(script.find("doc: doc, cmd: String(cmd), args:"), std::string::npos);
  EXPECT_NE(script.find("doc: doc, cmd: String(cmd), bytes:"), std::string::npos);
}

TEST(WindowDocuments, APageTheWindowHasReplacedIsRefused) {
  // Each commit of a window starts a new page number. A mark is tied to the number current when it
  // first calls, and it is refused once a later commit has passed. Trace: the first commit makes 1
  // and "a" gets 1; after the reload "a" is refused and "b" gets 2. A window never committed gives
  // 0.
  shell::WindowDocuments docs;
  docs.committed("main");  // the first page shows
  EXPECT_EQ(docs.admit("main", "a"), 1u);
  docs.committed("main");  // a reload: "a" is gone, though it may still call
  EXPECT_EQ(docs.admit("main", "a"), std::nullopt);
  EXPECT_EQ(docs.admit("main", "b"), 2u);
  EXPECT_EQ(docs.admit("other", "a"), 0u) << "another window's pages are its own";
  docs.committed("main");
  EXPECT_EQ(docs.admit("main", "b"), std::nullopt);
  EXPECT_EQ(docs.admit("main", "a"), std::nullopt);
  EXPECT_EQ(docs.admit("main", "c"), 3u);
  // A call that carries no mark is the current page's.
  EXPECT_EQ(docs.admit("main", ""), 3u);
  docs.committed("main");
  EXPECT_EQ(docs.admit("main", ""), 4u);
}

TEST(PostedCall, ALoneSurrogateArrivesAsReplacementCharacter) {
  // A title cut inside an emoji: the call still reaches its command.
  auto call = shell::parse_posted_call(R"({"cmd":"batch_begin","args":{"title":"x\ud83d"}})");
  ASSERT_TRUE(call) << call.error();
  // The lone high surrogate becomes U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(std::get<json>(call->payload)["title"], "x\xEF\xBF\xBD");
}

TEST(WindowDocuments, APageReplacedBeforeItsFirstCallIsRefused) {
  shell::WindowDocuments docs;
  docs.committed("main");
  EXPECT_EQ(docs.admit("main", "a"), 1u);
  // Once "a" holds number 1, a second unseen mark under the same commit is refused. Only the first
  // new mark after a commit is admitted.
  EXPECT_EQ(docs.admit("main", "early"), std::nullopt) << "a page the window no longer shows, never heard before";
  docs.committed("main");
  EXPECT_EQ(docs.admit("main", "b"), 2u);
  EXPECT_EQ(docs.admit("main", "late"), std::nullopt);
  EXPECT_EQ(docs.admit("main", "b"), 2u);
  EXPECT_EQ(docs.admit("main", "a"), std::nullopt);
}

TEST(CallerOrigin, FramesCountAsRemotePages) {
  struct Case {
    const char* url;
    bool main_frame;
    bool dev_build;
    Origin want;
  };
  const Case cases[] = {
      {"app://localhost/index.html", true, false, Origin::app},
      {"hot://localhost/index.html", true, false, Origin::hot},
      {"http://127.0.0.1:1420/", true, true, Origin::dev_server},
      {"http://127.0.0.1:1420/", true, false, Origin::remote},
      {"app://localhost/index.html", false, false, Origin::remote},
      {"hot://localhost/index.html", false, false, Origin::remote},
      {"http://localhost:1420/", false, true, Origin::remote},
      {"app://localhost.evil/", true, false, Origin::remote},
      {"data:text/html,x", true, false, Origin::remote},
      {"about:srcdoc", true, false, Origin::remote},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::classify_caller(c.url, c.main_frame, c.dev_build), c.want) << c.url << " main=" << c.main_frame;
}

TEST(CallerOrigin, AFrameGetsTheRefusalOfARemotePage) {
  testing_support::FakeApp app{std::filesystem::temp_directory_path()};
  int ran = 0;
  // The handler counts each call that gets past the permission check and answers it.
  shell::CallRouter router(app, config::permission_authority(),
                           [&](shell::AppHandle&, shell::Invoke call) {
                             ++ran;
                             call.responder.resolve(json("answered"));
                             return true;
                           },
                           false);
  // Per command, only the page's own call reaches the handler, so ran ends at 2 for the two
  // commands.
  for (const char* command : {"history_read", "provision_runtime"}) {
    testing_support::PageCall from_page(command, json::object());
    router.route(from_page.invoke());
    EXPECT_TRUE(from_page.wait().ok) << command;

    // A main-frame call from an https page; its refusal text is the reference the frame's refusal
    // must match.
    testing_support::PageCall remote(command, json::object(), "main", "https://example.com/");
    router.route(remote.invoke());
    testing_support::PageCall frame(command, json::object());
    auto invoke = frame.invoke();
    // Same local page URL as the allowed call, but from a subframe.
    invoke.main_frame = false;
    router.route(std::move(invoke));
    EXPECT_FALSE(frame.wait().ok) << command;
    EXPECT_EQ(testing_support::error_text(frame.wait()), testing_support::error_text(remote.wait())) << command;
    EXPECT_EQ(testing_support::error_text(frame.wait()), std::string("Command ") + command + " not allowed by ACL");
  }
  EXPECT_EQ(ran, 2);
}

}  // namespace
