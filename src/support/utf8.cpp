#include "support/utf8.h"

#include <cstdint>
#include <cstring>

namespace support {
namespace {

// Length of the valid sequence starting at i, or 0 with `bad` set to the number of bytes
// forming the maximal invalid subpart to replace with one U+FFFD.
std::size_t valid_len(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) break;
    unsigned char t = b(i + k);
    unsigned char l = (k == 1) ? lo : 0x80, h = (k == 1) ? hi : 0xBF;
    if (t < l || t > h) break;
  }
  if (k == need + 1) return need + 1;
  bad = k;  // the lead byte plus the valid continuation bytes seen so far
  return 0;
}

}  // namespace

namespace {

// End of the run of valid UTF-8 that starts at i; `bad` as valid_len gives it at that end.
std::size_t valid_run_end(std::string_view s, std::size_t i, std::size_t& bad) {
  const std::size_t n = s.size();
  while (i < n) {
    // Eight ASCII bytes at a time: the common case of CLI output and history lines.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i < n && static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    if (i >= n) break;
    std::size_t len = valid_len(s, i, bad);
    if (len == 0) return i;
    i += len;
  }
  return n;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t bad = 0;
  return valid_run_end(bytes, 0, bad) == bytes.size();
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  {
    std::size_t bad = 0;
    std::size_t end = valid_run_end(bytes, 0, bad);
    if (end == bytes.size()) return std::string(bytes);
    out.reserve(bytes.size() + 16);
    out.append(bytes.substr(0, end));
    out.append("\xEF\xBF\xBD");
    i = end + bad;
  }
  while (i < bytes.size()) {
    std::size_t bad = 0;
    std::size_t end = valid_run_end(bytes, i, bad);
    out.append(bytes.substr(i, end - i));
    if (end == bytes.size()) break;
    out.append("\xEF\xBF\xBD");
    i = end + bad;
  }
  return out;
}

void make_utf8_lossy(std::string& bytes) {
  if (!is_valid_utf8(bytes)) bytes = utf8_lossy(bytes);
}

namespace {
bool is_ws(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}
// Decodes the code point at i of valid UTF-8; returns its length.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) {
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return n;
}
}  // namespace

std::string trim_unicode_ws(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    char32_t cp;
    std::size_t n = decode_at(text, start, cp);
    if (!is_ws(cp)) break;
    start += n;
  }
  std::size_t end = start, last_non_ws_end = start;
  while (end < text.size()) {
    char32_t cp;
    std::size_t n = decode_at(text, end, cp);
    end += n;
    if (!is_ws(cp)) last_non_ws_end = end;
  }
  return std::string(text.substr(start, last_non_ws_end - start));
}

}  // namespace support
