#include "support/json.h"
#include "support/json_ascii.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "support/utf8.h"

#include <vector>
#include <set>

namespace support {

Result<json> parse_strict(std::string_view text, StrictJson opts) {
  // nlohmann skips a leading byte-order mark; the program's files must not have one.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return fail("byte-order mark before JSON value");
  // nlohmann takes a NUL byte for the end of the input, so "{}\0junk" would pass; no valid
  // text holds one (inside a string it must be escaped).
  if (auto at = text.find('\0'); at != std::string_view::npos) return fail(fmt::format("NUL byte at offset {}", at));
  bool too_deep = false;
  bool duplicate = false;
  std::string duplicate_key;
  std::vector<std::set<std::string>> keys;
  auto cb = [&](int depth, json::parse_event_t ev, json& parsed) -> bool {
    switch (ev) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        if (depth + 1 > opts.max_depth) too_deep = true;
        if (ev == json::parse_event_t::object_start) keys.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!keys.empty()) keys.pop_back();
        break;
      case json::parse_event_t::key:
        if (opts.reject_duplicate_keys && !keys.empty() && parsed.is_string()) {
          if (!keys.back().insert(parsed.get<std::string>()).second && !duplicate) {
            duplicate = true;
            duplicate_key = parsed.get<std::string>();
          }
        }
        break;
      default:
        break;
    }
    return true;
  };
  json value;
  try {
    value = json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const json::exception& e) {
    return fail(e.what());
  }
  if (too_deep) return fail(fmt::format("recursion limit exceeded (more than {} levels)", opts.max_depth));
  if (duplicate) return fail(fmt::format("duplicate field `{}`", duplicate_key));
  return value;
}

std::string dump_pretty_sorted(const json& value) { return value.dump(2, ' ', false, json::error_handler_t::replace); }

std::string dump_compact(const ordered_json& value) { return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace); }
std::string dump_compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.substr(run, i - run));
    run = i + 1;
    out.push_back('\\');
    switch (c) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '\b': out.push_back('b'); break;
      case '\f': out.push_back('f'); break;
      case '\n': out.push_back('n'); break;
      case '\r': out.push_back('r'); break;
      case '\t': out.push_back('t'); break;
      default:
        out.append("u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(s.substr(run));
  out.push_back('"');
}

std::string json_string(std::string_view text) {
  if (!is_valid_utf8(text)) return dump_compact(json(std::string(text)));
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 2);
  append_json_string(out, text);
  return out;
}

void make_ascii_json(std::string& text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto ascii_run = [&] {
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, text.data() + i, 8);
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    while (i < n && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  };
  ascii_run();
  if (i == n) return;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n + n / 2);
  out.append(text, 0, i);
  auto escape = [&](std::uint32_t unit) {
    const char e[] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF], kHex[unit & 0xF]};
    out.append(e, sizeof e);
  };
  while (i < n) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    std::uint32_t cp = len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (std::size_t k = 1; k < len && i + k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    i = std::min(i + len, n);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      escape(0xD800 + (cp >> 10));
      escape(0xDC00 + (cp & 0x3FF));
    } else {
      escape(cp);
    }
    std::size_t from = i;
    ascii_run();
    out.append(text, from, i - from);
  }
  text = std::move(out);
}

std::string describe_json_value(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::string: return fmt::format("string {}", v.dump());
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case json::value_t::array: return "a sequence";
    case json::value_t::object: return "a map";
    default: return "a value";
  }
}

std::string type_mismatch(const json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

}  // namespace support
