/*
 * Parameterized checks of UTF-8 repair and JSON string escaping. Each kLossy case drives
 * utf8_lossy, its in-place form make_utf8_lossy and is_valid_utf8 against one expected output.
 * Each kJson case checks that json_string, its ASCII-only form and the in-place
 * wrap_as_json_string agree with the general writer's compact output. Two loops move one bad or
 * escapable byte through every offset of a 24-byte run, so every position inside an eight-byte
 * read is covered.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/json.h"
#include "support/json_ascii.h"
#include "support/utf8.h"

namespace {

// Adjacent string literals join, so "a" R "z" is one byte, the three replacement bytes, then one
// byte.
#define R "\xEF\xBF\xBD"  // U+FFFD

// name becomes the test's suffix through the generator below, so each one must be unique and use
// only letters, digits and underscores.
struct LossyCase {
  const char* name;
  std::string in;
  std::string want;
};

// One U+FFFD per maximal invalid subpart, as the Unicode and WHATWG rules count them.
const LossyCase kLossy[] = {
    {"empty", "", ""},
    {"ascii", "plain text\n", "plain text\n"},
    {"two_three_four_bytes", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
    {"limits", std::string("\x00\x7F\xC2\x80\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF", 13), std::string("\x00\x7F\xC2\x80\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF", 13)},
    {"lone_continuation", "a\x80z", "a" R "z"},
    {"continuations_each", "\x80\xBF\x80", R R R},
    {"invalid_leads", "\xC0\xC1\xF5\xFF", R R R R},
    {"overlong_two", "\xC0\xAF", R R},
    {"overlong_three", "\xE0\x80\xAF", R R R},
    {"overlong_four", "\xF0\x80\x80\xAF", R R R R},
    {"surrogate_high", "\xED\xA0\x80", R R R},
    {"surrogate_low", "\xED\xBF\xBF", R R R},
    {"above_max", "\xF4\x90\x80\x80", R R R R},
    {"truncated_two_at_end", "ab\xC3", "ab" R},
    {"truncated_three_at_end", "ab\xE4\xB8", "ab" R},
    {"truncated_four_at_end", "ab\xF0\x9F\x98", "ab" R},
    {"truncated_then_ascii", "\xE4\xB8z\xF0\x9Fz", R "z" R "z"},
    {"truncated_then_lead", "\xE4\xB8\xE4\xB8\xAD", R "\xE4\xB8\xAD"},
    {"bad_after_long_ascii_run", "0123456789abcdef\xFF" "0123456789abcdef", "0123456789abcdef" R "0123456789abcdef"},
    {"bad_inside_a_word", "01234\xFF" "67", "01234" R "67"},
    {"ffd_itself_kept", R, R},
};

// The fixture is empty and exists only to carry a LossyCase to each test.
class Utf8Lossy : public testing::TestWithParam<LossyCase> {};

TEST_P(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  const auto& c = GetParam();
  EXPECT_EQ(support::utf8_lossy(c.in), c.want);
  std::string in_place = c.in;
  support::make_utf8_lossy(in_place);
  EXPECT_EQ(in_place, c.want);
  // is_valid_utf8 must be true exactly when repair changes nothing, so every valid case in the
  // table lists its input as its wanted output.
  EXPECT_EQ(support::is_valid_utf8(c.in), c.in == c.want);
  EXPECT_TRUE(support::is_valid_utf8(c.want));
}

// Each instance is named after its case, for example Table/Utf8Lossy.Table/overlong_two.
INSTANTIATE_TEST_SUITE_P(Table, Utf8Lossy, testing::ValuesIn(kLossy), [](const auto& p) { return std::string(p.param.name); });

TEST(Utf8Lossy, EveryPositionOfABadByteInALongRun) {
  // The fast path reads eight bytes at a time: a bad byte must be found at every offset.
  for (std::size_t at = 0; at < 24; ++at) {
    // Twenty-four bytes make three eight-byte blocks, so offsets 0 to 23 put the bad byte in each
    // lane of each block.
    std::string in(24, 'x');
    // 0xFE can never start or continue a UTF-8 sequence, so it becomes exactly one replacement: at
    // 5 the result is 5 x's, R, then 18 x's.
    in[at] = '\xFE';
    std::string want = std::string(at, 'x') + R + std::string(23 - at, 'x');
    EXPECT_EQ(support::utf8_lossy(in), want) << at;
    EXPECT_FALSE(support::is_valid_utf8(in)) << at;
  }
}

struct JsonCase {
  const char* name;
  std::string text;
};

// Cases cover named escapes, other control bytes, DEL and '/' left as they are, long ASCII runs
// broken by multibyte sequences, and invalid bytes.
const JsonCase kJson[] = {
    {"empty", ""},
    {"plain", "hello"},
    {"quotes_and_backslash", "say \"hi\" \\ there"},
    {"named_escapes", "\b\f\n\r\t"},
    {"other_controls", std::string("\x00\x01\x1F\x0B", 4)},
    {"delete_kept", "\x7F"},
    {"non_ascii_kept", "\xE6\xA0\x87\xE9\xA2\x98 \xF0\x9F\x98\x80"},
    {"non_ascii_in_long_runs", "0123456789\xC3\xA9" "0123456789abcdef\xF4\x8F\xBF\xBF\xEF\xBF\xBD" "0123456789"},
    {"slash_kept", "a/b"},
    {"json_line", "{\"id\":\"1\",\"results\":[]}\n"},
    {"invalid_bytes", "a\xFF" "b"},
};

class JsonString : public testing::TestWithParam<JsonCase> {};

TEST_P(JsonString, WritesWhatTheJsonWriterWrites) {
  const auto& c = GetParam();
  // Output must be byte for byte what dump_compact writes for the same text as a json string.
  EXPECT_EQ(support::json_string(c.text), support::dump_compact(support::json(c.text)));
}

TEST_P(JsonString, AsciiFormParsesToTheSameValue) {
  const auto& c = GetParam();
  std::string text = support::json_string(c.text);
  // After rewriting, every byte must be below 0x80, and the text must still parse to the same
  // value.
  support::make_ascii_json(text);
  for (unsigned char ch : text) EXPECT_LT(ch, 0x80) << c.name;
  EXPECT_EQ(support::json::parse(text), support::json::parse(support::json_string(c.text))) << c.name;
}

// In its own buffer, with and without room to spare, between a head and a tail.
TEST_P(JsonString, WrappedInPlaceReadsAsTheJsonWriterWrites) {
  // Input is repaired first, so the wrapper only ever gets valid UTF-8, including for the
  // invalid_bytes case.
  const std::string text = support::utf8_lossy(GetParam().text);
  // Room 0 asks for no spare capacity, and 4096 leaves more than any case's escaped form needs.
  for (std::size_t room : {std::size_t{0}, std::size_t{4096}}) {
    std::string wrapped = text;
    wrapped.reserve(text.size() + room);
    // The text is escaped, quoted and placed between head and tail in the same string.
    support::wrap_as_json_string(wrapped, R"({"a":)", ",1]");
    EXPECT_EQ(wrapped, R"({"a":)" + support::dump_compact(support::json(text)) + ",1]") << room;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, JsonString, testing::ValuesIn(kJson), [](const auto& p) { return std::string(p.param.name); });

TEST(JsonString, EveryPositionOfAnEscapeInALongRun) {
  // The escaping reads eight bytes at a time: a byte to escape must be found at every offset.
  for (char c : {'"', '\\', '\n', '\x01', '\x1F'}) {
    for (std::size_t at = 0; at < 24; ++at) {
      std::string in(24, 'x');
      in[at] = c;
      const std::string want = support::dump_compact(support::json(in));
      EXPECT_EQ(support::json_string(in), want) << int(c) << " at " << at;
      // With an empty head and tail, the in-place result must equal the plain escaped string.
      support::wrap_as_json_string(in, "", "");
      EXPECT_EQ(in, want) << int(c) << " at " << at;
    }
  }
}

}  // namespace
