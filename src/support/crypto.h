#pragma once
// Digests, base64, Ed25519 and npm integrity strings over libsodium.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace support {

using Sha256Digest = std::array<std::uint8_t, 32>;
using Sha512Digest = std::array<std::uint8_t, 64>;

Sha256Digest sha256(std::string_view bytes);
Sha512Digest sha512(std::string_view bytes);

// 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

// Standard alphabet with padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// Standard alphabet, padding required; the error is a short English description.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// Accepts 32 bytes that encode a point of the prime-order subgroup (on the curve, canonical,
// not of small order).
Status ed25519_check_public_key(std::span<const std::uint8_t> public_key);

// RFC 8032 verification that refuses S >= L, small-order R or A and non-canonical A.
// Wrong sizes verify as false.
bool ed25519_verify_strict(std::span<const std::uint8_t> signature, std::string_view message,
                           std::span<const std::uint8_t> public_key);

// A Subresource Integrity value ("sha512-<base64>", several separated by white space)
// against a body. True when any sha512 entry equals the body's digest; entries of other
// algorithms are ignored; a malformed sha512 entry matches nothing. No sha512 entry at all
// is an error.
Result<bool> sri_matches(std::string_view integrity, std::string_view body);

}  // namespace support
