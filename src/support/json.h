#pragma once
// JSON glue over nlohmann/json with the program's exact rules.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace support {

using json = nlohmann::json;                 // objects keep keys in byte order
using ordered_json = nlohmann::ordered_json; // objects keep insertion order

struct StrictJson {
  bool reject_duplicate_keys = false;
  int max_depth = 128;
};

// One JSON value, only space, tab, CR or LF after it, no byte-order mark, nesting at most
// max_depth levels. The error is a short English description.
Result<json> parse_strict(std::string_view text, StrictJson opts = {});

// The text with every escaped lone surrogate (a "\\uD83D" with no low half after it, or a low
// half alone) in its strings turned into "\\uFFFD"; nothing when the text has none. Text a
// user typed or pasted may hold one, as the page cuts it.
std::optional<std::string> mend_lone_surrogates(std::string_view text);

// Pretty form: two-space indent, ": " between key and value, keys in byte order at every
// depth, UTF-8 kept, no final newline.
std::string dump_pretty_sorted(const json& value);

// Compact form, no white space, UTF-8 kept; members in the value's own order.
std::string dump_compact(const ordered_json& value);
std::string dump_compact(const json& value);

// Appends the text as a JSON string, escaped as dump_compact escapes it. The text must be valid
// UTF-8 (see is_valid_utf8).
void append_json_string(std::string& out, std::string_view utf8);
// text (valid UTF-8) becomes head + text as a JSON string + tail, escaped in its own buffer from
// the end, so a text of hundreds of megabytes needs no second buffer when its capacity has
// room. A little room is left after it for an envelope. head and tail must not lie in text.
void wrap_as_json_string(std::string& text, std::string_view head, std::string_view tail);
// A text of any bytes as a JSON string, as dump_compact writes it.
std::string json_string(std::string_view text);

// "string \"x\"", "integer `5`", "null", "a sequence", "a map", "a boolean": how the JSON
// reader names a value it did not expect.
std::string describe_json_value(const json& value);

// "invalid type: <value>, expected <what>"
std::string type_mismatch(const json& value, std::string_view expected);

}  // namespace support
