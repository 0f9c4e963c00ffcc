#pragma once
// Hexadecimal text and bytes, with the program's own decoding messages.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace support {

// The value of one digit 0-9, a-f, A-F; -1 for any other character.
int hex_digit_value(char c);

// The text is taken as bytes, two per output byte, high nibble first; digits 0-9, a-f, A-F.
// Odd length: "hex 长度不是偶数"; the first pair that is not two digits (a pair holding part
// of a non-ASCII character included): "非法 hex: invalid digit found in string".
Result<std::vector<std::uint8_t>> hex_decode(std::string_view text);

// Two lower-case digits per byte.
std::string hex_encode(std::span<const std::uint8_t> bytes);

}  // namespace support
