/*
 * Tests hex_decode and hex_encode. Decoding must accept either letter case, put the high nibble
 * first, and report odd length or any invalid pair with fixed messages that are compared exactly.
 * Odd length is reported even when the digits are also bad. Encoding must write two lowercase
 * digits per byte and round-trip all 256 byte values.
 */
#include "support/hex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using support::hex_decode;

constexpr const char* odd = "hex 长度不是偶数";
constexpr const char* bad_pair = "非法 hex: invalid digit found in string";

struct DecodeCase {
  const char* name;
  std::string text;
  std::vector<std::uint8_t> bytes;  // when error is empty
  std::string error;
};

// Long inputs use the same rules: 130 'e' digits decode to 65 bytes of 0xee, and 127 digits fail
// on length. bytes is compared only when error is empty.
TEST(HexDecode, Table) {
  const std::vector<DecodeCase> cases = {
      {"empty", "", {}, ""},
      {"lower", "00ff7f", {0x00, 0xff, 0x7f}, ""},
      {"upper", "ABCDEF", {0xab, 0xcd, 0xef}, ""},
      {"mixed case", "aB0c", {0xab, 0x0c}, ""},
      {"high nibble first", "1a", {0x1a}, ""},
      {"one digit", "a", {}, odd},
      {"127 digits", std::string(127, '7'), {}, odd},
      {"130 digits", std::string(130, 'e'), std::vector<std::uint8_t>(65, 0xee), ""},
      {"zz", "zz", {}, bad_pair},
      {"bad low digit", "0g", {}, bad_pair},
      {"bad high digit", "g0", {}, bad_pair},
      {"bad pair after good ones", "00112z", {}, bad_pair},
      {"space", " 0", {}, bad_pair},
      {"non-ASCII character", "\xc3\xa9", {}, bad_pair},  // "é" as two bytes
      {"non-ASCII after a digit", "0\xc3\xa9" "0", {}, bad_pair},
      {"odd length wins over bad digits", "zzz", {}, odd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = hex_decode(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.bytes);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(HexEncode, LowerCaseTwoDigitsPerByte) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x0a, 0xa0, 0xff, 0x5c};
  EXPECT_EQ(support::hex_encode(bytes), "000aa0ff5c");
  EXPECT_EQ(support::hex_encode({}), "");
}

TEST(HexEncode, RoundTripsThroughDecode) {
  std::vector<std::uint8_t> all(256);
  // i runs from 0 to 255, so every byte value, 0x00 and 0xff included, appears exactly once.
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  auto back = hex_decode(support::hex_encode(all));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, all);
}

}  // namespace
