/*
 * Tests shell::Args, which reads keyed values from an IPC call's payload for one command. outcome
 * turns every getter's result into a single string: the JSON text, "none" when an optional value
 * is absent, or the full error. This lets one table of getter, payload and expected text cover
 * successes, absences and every refusal. call_with and message both use the command name "cmd",
 * and Args is built with that same name, so each expected error names it.
 */
#include "shell/args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using shell::Args;
using shell::Invoke;
using support::json;

// The payload is moved into the call, so a case's payload is copied before this point.
Invoke call_with(shell::Payload payload) {
  Invoke call;
  call.command = "cmd";
  call.payload = std::move(payload);
  return call;
}

// Every refusal has this form: the key and the command are named, then the getter's or reader's
// reason is appended.
std::string message(std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `cmd`: " + std::string(reason);
}

// What each getter gives for one payload: the value as JSON text, or the whole message.
std::string outcome(const Args& args, std::string_view getter) {
  // One lambda serves both Result<T> and Result<optional<T>>. The requires-expression picks out
  // optional results, so optional_string on {"k":null} gives "none", while string on {"k":"v"}
  // gives "\"v\"".
  auto text = [](const auto& r) -> std::string {
    if (!r) return r.error();
    if constexpr (requires { r->has_value(); }) return *r ? json(**r).dump() : "none";
    else return json(*r).dump();
  };
  if (getter == "string") return text(args.string("k"));
  if (getter == "optional_string") return text(args.optional_string("k"));
  if (getter == "boolean") return text(args.boolean("k"));
  if (getter == "object") return text(args.object("k"));
  if (getter == "array") return text(args.array("k"));
  if (getter == "strings") return text(args.strings("k"));
  // read_id takes the wording that ends a type error, so a bad value reads "expected a callback
  // id".
  if (getter == "id") return text(args.required("k", Args::read_id("a callback id")));
  if (getter == "number") return text(args.required("k", Args::read_number));
  // any tells a missing key ("none") apart from a present JSON null ("null").
  if (getter == "any") return text(args.any("k"));
  return "unknown getter";
}

struct Case {
  const char* getter;
  shell::Payload payload;
  std::string want;
};

TEST(Args, GettersByPayload) {
  // The same "missing" refusal covers an empty object, a key differing only in case, and an array
  // payload that merely contains "k". Lookup is by exact key in an object only.
  const std::string missing = message("k", "command cmd missing required key k");
  // A bytes payload is refused by every getter, even optional_string and any. Bytes are never
  // treated as an absent key.
  const std::string bytes = message("k", "command cmd expected a value for key k but the IPC call used a bytes payload");
  const std::vector<Case> cases = {
      {"string", json{{"k", "v"}, {"extra", 1}}, R"("v")"},
      {"string", json{{"k", 5}}, message("k", "invalid type: integer `5`, expected a string")},
      {"string", json{{"k", nullptr}}, message("k", "invalid type: null, expected a string")},
      {"string", json::object(), missing},
      {"string", json{{"K", "v"}}, missing},
      {"string", json::array({"k"}), missing},
      {"string", shell::BytesPayload{"k"}, bytes},
      {"optional_string", json::object(), "none"},
      {"optional_string", json{{"k", nullptr}}, "none"},
      {"optional_string", json{{"k", "v"}}, R"("v")"},
      {"optional_string", json{{"k", true}}, message("k", "invalid type: boolean `true`, expected a string")},
      {"optional_string", shell::BytesPayload{""}, bytes},
      {"boolean", json{{"k", false}}, "false"},
      {"boolean", json{{"k", "true"}}, message("k", R"(invalid type: string "true", expected a boolean)")},
      {"object", json{{"k", {{"a", 1}}}}, R"({"a":1})"},
      {"object", json{{"k", json::array()}}, message("k", "invalid type: a sequence, expected a map")},
      {"array", json{{"k", {1, 2}}}, "[1,2]"},
      {"array", json{{"k", json::object()}}, message("k", "invalid type: a map, expected a sequence")},
      {"strings", json{{"k", {"a", "b"}}}, R"(["a","b"])"},
      {"strings", json{{"k", {"a", 2}}}, message("k", "invalid type: integer `2`, expected a string")},
      {"strings", json{{"k", "a"}}, message("k", R"(invalid type: string "a", expected a sequence)")},
      {"id", json{{"k", 7u}}, "7"},
      {"id", json{{"k", -1}}, message("k", "invalid type: integer `-1`, expected a callback id")},
      {"id", json{{"k", 1.5}}, message("k", "invalid type: floating point `1.5`, expected a callback id")},
      {"number", json{{"k", -2.5}}, "-2.5"},
      {"number", json{{"k", "1"}}, message("k", R"(invalid type: string "1", expected a number)")},
      {"any", json{{"k", nullptr}}, "null"},
      {"any", json::object(), "none"},
      {"any", shell::BytesPayload{""}, bytes},
  };
  for (const auto& c : cases) {
    Invoke call = call_with(c.payload);
    // The payload is rendered for the failure message only; bytes payloads print as "bytes".
    const std::string sent = std::holds_alternative<json>(c.payload) ? std::get<json>(c.payload).dump() : "bytes";
    EXPECT_EQ(outcome(Args(call, "cmd"), c.getter), c.want) << c.getter << " " << sent;
  }
}

// A reader's own failure reason is placed inside the standard message instead of replacing it.
// invalid builds that same message for checks made outside a reader.
TEST(Args, AReaderOfItsOwnGivesItsReasonInTheOneMessage) {
  Invoke call = call_with(json{{"target", 3}});
  auto read = [](const json& v) -> support::Result<int> {
    if (!v.is_string()) return support::fail("expected a window label");
    return 1;
  };
  auto got = Args(call, "cmd").required("target", read);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), message("target", "expected a window label"));
  EXPECT_EQ(Args(call, "cmd").invalid("path", "expected a relative path"), message("path", "expected a relative path"));
}

}  // namespace
