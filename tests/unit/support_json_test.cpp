#include "support/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using support::json;
using support::parse_strict;
using support::StrictJson;

// Depth equals levels: nested_arrays(3) is "[[[]]]".
std::string nested_arrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Each level adds the 5-byte prefix {"k": and the innermost value is a number, so
// nested_objects(2) is {"k":{"k":0}}, two object levels deep.
std::string nested_objects(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += R"({"k":)";
  text += "0";
  return text + std::string(levels, '}');
}

struct ParseCase {
  const char* name;
  std::string text;
  // An empty brace here keeps the reader's defaults: the cases show a 128-level limit and
  // duplicate keys accepted.
  StrictJson opts;
  // A value of "*" accepts any failure, and any other text must equal the error message exactly.
  std::string error;  // empty: the text parses
};

// Both the array and the object cases at depth 129 must produce exactly this message.
constexpr const char* too_deep = "recursion limit exceeded (more than 128 levels)";

TEST(ParseStrict, Table) {
  const StrictJson strict{.reject_duplicate_keys = true};
  // Some depth cases need counting. "[[],"+128 arrays+"]" is 129 deep inside its outer array. Two
  // siblings of 127 inside one array reach only 128, so closed levels are not summed. substr(0,
  // 129*5) keeps exactly 129 unclosed {"k": prefixes. The 4 MiB of '[' must fail on depth rather
  // than on the early end of input. In "[\"\\\\\"," the string holds one escaped backslash, so the
  // next quote closes it and the following arrays really nest.
  const std::vector<ParseCase> cases = {
      {"object", R"({"a":[1,"x",null]})", {}, ""},
      {"space, tab, CR and LF after the value", "{} \t\r\n", {}, ""},
      {"space before the value", " \n[]", {}, ""},
      {"a second value", "{} {}", {}, "*"},
      {"a word after the value", "1 x", {}, "*"},
      {"a form feed after the value", "{}\f", {}, "*"},
      {"a vertical tab after the value", "{}\v", {}, "*"},
      {"a NUL after the value", std::string("{}\0", 3), {}, "NUL byte at offset 2"},
      {"a NUL then more after the value", std::string("[1]\0[2]", 7), {}, "NUL byte at offset 3"},
      {"a NUL inside a string", std::string("\"a\0b\"", 5), {}, "NUL byte at offset 2"},
      {"a comment after the value", "{} // note", {}, "*"},
      {"nothing", "", {}, "*"},
      {"cut short", R"({"a":)", {}, "*"},
      {"byte-order mark", "\xEF\xBB\xBF{}", {}, "byte-order mark before JSON value"},
      {"128 arrays", nested_arrays(128), {}, ""},
      {"129 arrays", nested_arrays(129), {}, too_deep},
      {"128 objects", nested_objects(128), {}, ""},
      {"129 objects", nested_objects(129), {}, too_deep},
      {"deep inside a shallow sibling", "[[]," + nested_arrays(128) + "]", {}, too_deep},
      {"unclosed arrays far past the limit", std::string(std::size_t{4} << 20, '['), {}, too_deep},
      {"unclosed objects past the limit", nested_objects(129).substr(0, 129 * 5), {}, too_deep},
      {"brackets inside a string", "[\"" + std::string(200, '[') + std::string(200, '{') + "\"]", {}, ""},
      {"brackets after an escaped quote", "[\"\\\"" + std::string(200, '[') + "\"]", {}, ""},
      {"brackets after an escaped backslash", "[\"\\\\\"," + nested_arrays(128) + "]", {}, too_deep},
      {"closed levels do not add up", "[" + nested_arrays(127) + "," + nested_arrays(127) + "]", {}, ""},
      {"own limit reached", "[[1]]", {.max_depth = 2}, ""},
      {"own limit passed", "[{\"a\":[]}]", {.max_depth = 2}, "recursion limit exceeded (more than 2 levels)"},
      {"duplicate allowed unless asked", R"({"a":1,"a":2})", {}, ""},
      {"duplicate member", R"({"a":1,"a":2})", strict, "duplicate field `a`"},
      {"the first duplicate is named", R"({"b":1,"a":1,"b":2,"a":2})", strict, "duplicate field `b`"},
      {"duplicate in a nested object", R"({"x":{"k":1,"k":2}})", strict, "duplicate field `k`"},
      {"duplicate after a nested object closed", R"({"a":{"b":1},"a":2})", strict, "duplicate field `a`"},
      {"same key at two depths", R"({"a":{"a":{"a":1}}})", strict, ""},
      {"same key in sibling objects", R"([{"a":1},{"a":1}])", strict, ""},
      {"same key in an inner and a later outer object", R"({"o":{"k":1},"k":2})", strict, ""},
      {"keys that differ in case", R"({"k":1,"K":2})", strict, ""},
  };
  // The reader is run once per case with that case's own options.
  for (const auto& c : cases) {
    auto parsed = parse_strict(c.text, c.opts);
    if (c.error.empty()) {
      // The reader's message is printed, so a case that should parse shows why it did not.
      EXPECT_TRUE(parsed) << c.name << ": " << parsed.error();
    } else if (c.error == "*") {
      EXPECT_FALSE(parsed) << c.name;
    } else {
      // ASSERT returns from the test, so error() is only read from a failed result; the remaining
      // cases are then skipped.
      ASSERT_FALSE(parsed) << c.name;
      EXPECT_EQ(parsed.error(), c.error) << c.name;
    }
  }
}

TEST(ParseStrict, KeepsTheValue) {
  // The text lists b before a while the expected value lists a first; equality still holds, so
  // member order in the text does not affect the result.
  auto parsed = parse_strict(R"({"b":[1,2.5,"é"],"a":{"n":null,"t":true}})", {.reject_duplicate_keys = true});
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(*parsed, json({{"a", {{"n", nullptr}, {"t", true}}}, {"b", {1, 2.5, "é"}}}));
}

TEST(DumpPrettySorted, KeysInByteOrderAtEveryDepthWithTwoSpaces) {
  // Byte order puts "Z" (0x5A) before "z" (0x7A), and the key starting with byte 0xC3 after every
  // ASCII key. An empty object prints as {} on one line.
  json value = {{"b", {{"z", 1}, {"Z", 2}}}, {"a", json::array({"é", json::object()})}, {"\xc3\xa9", nullptr}};
  EXPECT_EQ(support::dump_pretty_sorted(value),
            "{\n  \"a\": [\n    \"é\",\n    {}\n  ],\n  \"b\": {\n    \"Z\": 2,\n    \"z\": 1\n  },\n  \"é\": null\n}");
}

TEST(DumpCompact, KeepsMemberOrderAndReplacesInvalidUtf8) {
  // ordered_json keeps insertion order, so the output reads step, percent, a rather than sorted.
  support::ordered_json ordered;
  ordered["step"] = "下载";
  ordered["percent"] = 5;
  ordered["a"] = support::ordered_json::array({true, nullptr});
  EXPECT_EQ(support::dump_compact(ordered), R"({"step":"下载","percent":5,"a":[true,null]})");
  // The lone 0xFF byte is not valid UTF-8 and comes out as the three bytes of U+FFFD, with no
  // error.
  EXPECT_EQ(support::dump_compact(json("a\xff" "b")), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(TypeMismatch, NamesTheValueAsTheReaderDoes) {
  const std::vector<std::pair<json, std::string>> cases = {
      {nullptr, "null"},
      {false, "boolean `false`"},
      {"x\"y", R"(string "x\"y")"},
      {-5, "integer `-5`"},
      {18446744073709551615u, "integer `18446744073709551615`"},
      {1.5, "floating point `1.5`"},
      {json::array(), "a sequence"},
      {json::object(), "a map"},
  };
  for (const auto& [value, described] : cases) {
    EXPECT_EQ(support::describe_json_value(value), described) << value.dump();
    // The message is "invalid type: ", the description, ", expected ", then the caller's
    // expectation.
    EXPECT_EQ(support::type_mismatch(value, "a string"), "invalid type: " + described + ", expected a string");
  }
}

}  // namespace

TEST(MendLoneSurrogates, Table) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: left as it is
  };
  // Cases cover a lone high escape at the end, a lone low escape at the start, a valid pair in
  // upper-case hex, a high escape before a full pair where only the first is replaced, a backslash
  // escape that makes the u plain text, and lone escapes in two members.
  const Case cases[] = {
      {R"({"t":"ab\ud83d"})", R"({"t":"ab\ufffd"})"},
      {R"({"t":"\ude00x"})", R"({"t":"\ufffdx"})"},
      {R"({"t":"\uD83D\uDE00"})", nullptr},
      {R"({"t":"\ud83d\ud83d\ude00"})", R"({"t":"\ufffd\ud83d\ude00"})"},
      {R"({"t":"\\ud83d"})", nullptr},  // an escaped backslash, then text
      {R"({"t":"\u00e9\n"})", nullptr},
      {R"({"t":"\ud83d","u":"\udc00"})", R"({"t":"\ufffd","u":"\ufffd"})"},
      {R"({"t":"\ud83d)", R"({"t":"\ufffd)"},  // torn: the reader still refuses it
  };
  for (const auto& c : cases) {
    auto got = support::mend_lone_surrogates(c.in);
    // An empty optional means the input needed no change.
    if (c.out == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.in;
    } else {
      ASSERT_TRUE(got.has_value()) << c.in;
      EXPECT_EQ(*got, c.out) << c.in;
    }
  }
}
