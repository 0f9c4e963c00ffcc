#pragma once
#include <string>

namespace support {

// The same JSON text with every non-ASCII character written as a \u escape (a surrogate pair
// above U+FFFF): it parses to the same value, and an ASCII text is far cheaper for a JS engine
// to take in. The text must be valid UTF-8.
void make_ascii_json(std::string& json_text);

}  // namespace support
