#include "support/json.h"
#include "support/json_ascii.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "support/utf8.h"

#include <vector>
#include <set>

namespace support {

namespace {

// The deepest nesting of arrays and objects, brackets inside strings not counted, stopping as
// soon as it passes the limit: the parser builds every level before its callback could refuse
// one, so a few megabytes of "[" would cost hundreds of megabytes. Text that is not JSON may be
// miscounted here; the parser refuses it anyway.
bool nests_deeper_than(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > max_depth) return true;
        break;
      case ']':
      case '}': --depth; break;
      default: break;
    }
  }
  return false;
}

}  // namespace

namespace {

// The code unit of the "\\uXXXX" escape at `at` (which points at the backslash), if it is one.
std::optional<unsigned> escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    v <<= 4;
    if (c >= '0' && c <= '9') v |= unsigned(c - '0');
    else if (c >= 'a' && c <= 'f') v |= unsigned(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v |= unsigned(c - 'A' + 10);
    else return std::nullopt;
  }
  return v;
}

bool is_high(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::optional<std::string> mend_lone_surrogates(std::string_view text) {
  std::string out;
  bool changed = false;
  std::size_t copied = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\') continue;
    auto unit = escaped_unit(text, i);
    if (!unit) {
      ++i;  // any other escape is two characters long
      continue;
    }
    if (is_high(*unit)) {
      auto next = escaped_unit(text, i + 6);
      if (next && is_low(*next)) {
        i += 11;
        continue;
      }
    } else if (!is_low(*unit)) {
      i += 5;
      continue;
    }
    out.append(text.substr(copied, i - copied));
    out += "\\ufffd";
    copied = i + 6;
    changed = true;
    i += 5;
  }
  if (!changed) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

Result<json> parse_strict(std::string_view text, StrictJson opts) {
  // nlohmann skips a leading byte-order mark; the program's files must not have one.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return fail("byte-order mark before JSON value");
  // nlohmann takes a NUL byte for the end of the input, so "{}\0junk" would pass; no valid
  // text holds one (inside a string it must be escaped).
  if (auto at = text.find('\0'); at != std::string_view::npos) return fail(fmt::format("NUL byte at offset {}", at));
  if (nests_deeper_than(text, opts.max_depth)) return fail(fmt::format("recursion limit exceeded (more than {} levels)", opts.max_depth));
  bool duplicate = false;
  std::string duplicate_key;
  std::vector<std::set<std::string>> keys;
  auto cb = [&](int /*depth*/, json::parse_event_t ev, json& parsed) -> bool {
    switch (ev) {
      case json::parse_event_t::object_start:
        keys.emplace_back();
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
  if (duplicate) return fail(fmt::format("duplicate field `{}`", duplicate_key));
  return value;
}

std::string dump_pretty_sorted(const json& value) { return value.dump(2, ' ', false, json::error_handler_t::replace); }

std::string dump_compact(const ordered_json& value) { return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace); }
std::string dump_compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

namespace {

// How a byte is written inside a JSON string: 0 as it is, 'u' as \u00XX, else a backslash and this letter.
constexpr auto kEscapes = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['"'] = '"';
  t['\\'] = '\\';
  t['\b'] = 'b';
  t['\f'] = 'f';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  return t;
}();

// True when one of the eight bytes must be escaped: below 0x20, a quote or a backslash.
bool word_needs_escape(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  auto has_zero = [&](std::uint64_t v) { return (v - ones) & ~v & highs; };
  return ((w - ones * 0x20) & ~w & highs) | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\'));
}

// Length of s written as a JSON string, quotes included.
std::size_t json_string_size(std::string_view s) {
  std::size_t size = s.size() + 2, i = 0;
  auto count = [&](std::size_t end) {
    for (; i < end; ++i) {
      char e = kEscapes[static_cast<unsigned char>(s[i])];
      size += e == 0 ? 0 : e == 'u' ? 5 : 1;
    }
  };
  while (i + 8 <= s.size()) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (word_needs_escape(w)) count(i + 8);
    else i += 8;
  }
  count(s.size());
  return size;
}

// Writes s as a JSON string ending just before `end`, from its last byte to its first, and
// returns where it starts. s may lie in the same buffer at or before the start: no byte
// shrinks, so what is written never reaches a byte not yet read.
char* write_json_string_backwards(char* end, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  char* w = end;
  *--w = '"';
  std::size_t i = s.size();
  while (i > 0) {
    if (i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i - 8, 8);
      if (!word_needs_escape(word)) {
        w -= 8;
        std::memcpy(w, &word, 8);
        i -= 8;
        continue;
      }
    }
    auto c = static_cast<unsigned char>(s[--i]);
    char e = kEscapes[c];
    if (e == 0) {
      *--w = static_cast<char>(c);
    } else if (e == 'u') {
      w -= 6;
      const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      std::memcpy(w, u, 6);
    } else {
      w -= 2;
      w[0] = '\\';
      w[1] = e;
    }
  }
  *--w = '"';
  return w;
}

// Spare room left after a wrapped text, for a short envelope around it without a new buffer.
constexpr std::size_t kEnvelopeRoom = 64;

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  // The length the callback is given may be the capacity: the callbacks here use their own.
  const std::size_t total = out.size() + json_string_size(s);
  out.resize_and_overwrite(total, [&](char* p, std::size_t) {
    write_json_string_backwards(p + total, s);
    return total;
  });
}

void wrap_as_json_string(std::string& text, std::string_view head, std::string_view tail) {
  const std::size_t size = json_string_size(text);
  const std::size_t total = head.size() + size + tail.size();
  if (text.capacity() < total + kEnvelopeRoom) text.reserve(total + kEnvelopeRoom);
  const std::size_t n = text.size();
  text.resize_and_overwrite(total, [&](char* p, std::size_t) {
    std::memcpy(p + head.size() + size, tail.data(), tail.size());
    write_json_string_backwards(p + head.size() + size, std::string_view(p, n));
    std::memcpy(p, head.data(), head.size());
    return total;
  });
}

std::string json_string(std::string_view text) {
  if (!is_valid_utf8(text)) return dump_compact(json(std::string(text)));
  std::string out;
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
