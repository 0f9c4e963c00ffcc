#pragma once
#include <string>
#include <string_view>

namespace support {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, replacing each maximal invalid subpart with U+FFFD
// (the WHATWG / Unicode "substitution of maximal subparts" rule). Valid text passes through unchanged.
std::string utf8_lossy(std::string_view bytes);
// The same in place: valid text is neither copied nor touched.
void make_utf8_lossy(std::string& bytes);

// Trims Unicode white space (White_Space property) from both ends of valid UTF-8 text.
std::string trim_unicode_ws(std::string_view text);

}  // namespace support
