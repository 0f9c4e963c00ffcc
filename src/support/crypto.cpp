/*
 * Wraps libsodium for SHA-256 and SHA-512 digests, standard base64 both ways, Ed25519 key checks
 * and detached-signature verification, and matching of sha512 Subresource Integrity values. Each
 * entry point first calls ensure_sodium, which runs sodium_init once per process, so callers need
 * no setup. Base64 text is screened by a strict alphabet check before libsodium parses it, and
 * sri_matches decodes its entries through that same path.
 */
#include "support/crypto.h"

#include <sodium.h>

#include <cstdlib>
#include <mutex>
#include <optional>

#include "support/hex.h"

namespace support {

namespace {

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// call_once makes concurrent first callers wait until sodium_init has finished.
void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Fails only when libsodium's own lock does; nothing here would be safe after that.
    if (sodium_init() < 0) std::abort();
  });
}

}  // namespace

Sha256Digest sha256(std::string_view bytes) {
  ensure_sodium();
  Sha256Digest out{};
  crypto_hash_sha256(out.data(), bytes_of(bytes), bytes.size());
  return out;
}

Sha512Digest sha512(std::string_view bytes) {
  ensure_sodium();
  Sha512Digest out{};
  crypto_hash_sha512(out.data(), bytes_of(bytes), bytes.size());
  return out;
}

std::string sha256_hex(std::string_view bytes) { return hex_encode(sha256(bytes)); }

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  ensure_sodium();
  // The length libsodium gives counts the NUL it writes, e.g. 3 bytes give 5: four digits and the
  // NUL.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL counted by the length
  return out;
}

namespace {

bool is_base64_digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Digits of the standard alphabet, then at most two "=". libsodium 1.0.18's decoder takes some
// bytes above 0x7F for digits, so its answer alone is not enough.
bool only_base64_alphabet(std::string_view text) {
  std::size_t digits = 0;
  while (digits < text.size() && is_base64_digit(text[digits])) ++digits;
  std::string_view padding = text.substr(digits);
  // A "=" followed by more digits fails, since the padding slice then holds a non-'=' character;
  // e.g. "QQ==" passes with two digits and two '='.
  return padding.size() <= 2 && padding.find_first_not_of('=') == std::string_view::npos;
}

}  // namespace

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  ensure_sodium();
  if (!only_base64_alphabet(text)) return fail("invalid base64");
  // Three bytes per four characters plus three, so any accepted text fits; e.g. 8 characters give
  // room for 9 bytes, and len trims it to what was decoded.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // Text not consumed up to its very end is refused too, so a decode that stopped short counts as
  // invalid.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return fail("invalid base64");
  out.resize(len);
  return out;
}

Status ed25519_check_public_key(std::span<const std::uint8_t> public_key) {
  ensure_sodium();
  if (public_key.size() != crypto_sign_PUBLICKEYBYTES)
    return fail("invalid Ed25519 public key: not 32 bytes");
  if (crypto_core_ed25519_is_valid_point(public_key.data()) != 1)
    return fail("invalid Ed25519 public key: not a valid curve point");
  return {};
}

bool ed25519_verify_strict(std::span<const std::uint8_t> signature, std::string_view message,
                           std::span<const std::uint8_t> public_key) {
  ensure_sodium();
  // Wrong sizes are refused before libsodium reads either buffer, which it reads at fixed lengths.
  if (signature.size() != crypto_sign_BYTES || public_key.size() != crypto_sign_PUBLICKEYBYTES) return false;
  return crypto_sign_verify_detached(signature.data(), bytes_of(message), message.size(), public_key.data()) == 0;
}

Result<bool> sri_matches(std::string_view integrity, std::string_view body) {
  constexpr std::string_view prefix = "sha512-";
  constexpr std::string_view white = " \t\r\n\f";
  bool any_sha512 = false;
  bool matched = false;
  std::optional<Sha512Digest> digest;
  std::size_t pos = 0;
  while (pos < integrity.size()) {
    std::size_t start = integrity.find_first_not_of(white, pos);
    if (start == std::string_view::npos) break;
    std::size_t end = integrity.find_first_of(white, start);
    if (end == std::string_view::npos) end = integrity.size();
    std::string_view entry = integrity.substr(start, end - start);
    pos = end;
    // Entries of other algorithms, such as "sha1-...", are passed over without counting toward
    // any_sha512.
    if (!entry.starts_with(prefix)) continue;
    any_sha512 = true;
    // Options after "?" are reserved by the SRI grammar and carry no digest bits.
    std::string_view value = entry.substr(prefix.size());
    value = value.substr(0, value.find('?'));
    auto expected = base64_decode(value);
    // An entry with stray characters fails base64_decode's strict check and is skipped, but the
    // value still counts as having a sha512 entry.
    if (!expected || expected->size() != crypto_hash_sha512_BYTES) continue;
    // The body's digest is computed lazily, once, and only when some entry decodes to exactly 64
    // bytes.
    if (!digest) digest = sha512(body);
    // sodium_memcmp compares in constant time; the loop keeps going after a match, so every entry
    // is still parsed.
    if (sodium_memcmp(expected->data(), digest->data(), digest->size()) == 0) matched = true;
  }
  if (!any_sha512) return fail("integrity value has no sha512 entry");
  return matched;
}

}  // namespace support
