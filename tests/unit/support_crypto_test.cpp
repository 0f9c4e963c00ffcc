/*
 * Checks the hashing, base64, subresource-integrity and Ed25519 helpers against fixed vectors and
 * hand-built edge cases. Most tests walk a table of cases, tag each one with SCOPED_TRACE so a
 * failure names it, and compare the helper's output or error text exactly. The Ed25519 tests use
 * libsodium to derive keys from a seed and to build a signature whose verification equation holds,
 * so that only the strict refusal of small-order points can reject it. The local helpers hex and
 * first turn the text constants into byte inputs.
 */
#include "support/crypto.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "support/hex.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A constant that fails to decode marks the test failed through EXPECT_TRUE but still yields an
// empty vector, so the case keeps running and then fails on its own comparison instead of
// aborting.
Bytes hex(std::string_view text) {
  auto bytes = support::hex_decode(text);
  EXPECT_TRUE(bytes) << text;
  return bytes.value_or(Bytes{});
}

// Copies the first n bytes. n must not exceed bytes.size(), because the iterator arithmetic is
// unchecked. Used below to build a 63-byte signature and a 31-byte key.
Bytes first(const Bytes& bytes, std::size_t n) { return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)); }

// sha256 and sha256_hex are both compared with the same lowercase hex text, so the two entry
// points must agree.
TEST(Digest, KnownVectors) {
  struct Case {
    std::string input;
    const char* sha256;
    const char* sha512;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
       "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(support::hex_encode(support::sha256(c.input)), c.sha256);
    EXPECT_EQ(support::sha256_hex(c.input), c.sha256);
    EXPECT_EQ(support::hex_encode(support::sha512(c.input)), c.sha512);
  }
}

// Covers every padding length: inputs of 1, 2 and 3 bytes give two '=', one '=' and none, and so
// on up to six bytes. The last pair uses two high bytes whose encoding needs the '/' digit. Each
// pair is checked in both directions.
TEST(Base64, EncodeAndDecodeTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="},
  };
  for (const auto& [plain, encoded] : cases) {
    SCOPED_TRACE(encoded);
    // Building the vector from the std::string keeps the high bytes as their uint8_t values for
    // the comparison after decoding.
    Bytes bytes(plain.begin(), plain.end());
    EXPECT_EQ(support::base64_encode(bytes), encoded);
    auto back = support::base64_decode(encoded);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, bytes);
  }
}

// Every rejection must give the single message "invalid base64", whatever the cause: missing or
// extra padding, data after padding, URL-safe digits, whitespace, control bytes, or non-ASCII
// bytes.
TEST(Base64, RejectsMalformedText) {
  for (const char* text : {"Zg", "Zg=", "Zm9v!", "Zm9v Zm9v", "-_8=", "Zg==Zg==", "Zg===", "=Zg=", "Zm9v\n",
                           "QU\xC3\xA9", "QUE\xE9", "\x80\x80\x80\x80", "Zm9v\xFF\xFF\xFF\xFF", "Zg\xBD=", "Zm9\x7F"}) {
    SCOPED_TRACE(text);
    auto got = support::base64_decode(text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "invalid base64");
  }
}

// Builds an integrity value in the "sha512-" plus base64 form from the raw 64-byte digest, not
// from its hex text.
std::string sri_of(std::string_view body) { return "sha512-" + support::base64_encode(support::sha512(body)); }

// sri_matches is expected to succeed whenever at least one sha512 entry is present, and to report
// whether any such entry equals the body's digest. Entries of other algorithms, malformed sha512
// entries and digests of the wrong length simply fail to match.
TEST(SubresourceIntegrity, Table) {
  const std::string body = "package tarball bytes";
  const std::string good = sri_of(body);
  const std::string other = sri_of("other bytes");
  struct Case {
    const char* name;
    std::string integrity;
    bool matches;
  };
  // In the last case, good.substr(7) drops the seven characters of "sha512-", so "SHA512-" carries
  // the correct digest and still must not match. The wrong lowercase entry is appended so that a
  // sha512 entry exists and the result is false rather than the no-entry error.
  const Case cases[] = {
      {"single entry", good, true},
      {"mismatch", other, false},
      {"matching entry after a wrong one", other + " " + good, true},
      {"other algorithms ignored", "sha1-2jmj7l5rSw0yVb/vlWAYkK/YBwk= " + good, true},
      {"tab and newline separate entries", other + "\t\n" + good + "\n", true},
      {"options after the digest", good + "?opt=1", true},
      {"malformed sha512 entry matches nothing", "sha512-not*base64", false},
      {"digest of the wrong size", "sha512-" + support::base64_encode(support::sha256(body)), false},
      {"algorithm name is case-sensitive", "SHA512-" + good.substr(7) + " " + other, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = support::sri_matches(c.integrity, body);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.matches);
  }
}

// Empty text, whitespace only, and values holding only sha1 or sha256 entries all lack a sha512
// entry. That must be reported as an error, not as a false match.
TEST(SubresourceIntegrity, NoSha512EntryIsAnError) {
  const std::string body = "x";
  for (std::string integrity : {std::string(), std::string("  "), std::string("sha1-2jmj7l5rSw0yVb/vlWAYkK/YBwk="),
                                "sha256-" + support::base64_encode(support::sha256(body))}) {
    SCOPED_TRACE(integrity);
    auto got = support::sri_matches(integrity, body);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "integrity value has no sha512 entry");
  }
}

// RFC 8032, section 7.1, tests 1 and 2.
const char* const seed1 = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
const char* const pk1 = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
const char* const sig1 =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";
const char* const pk2 = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
const char* const sig2 =
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00";

// These three 32-byte encodings are refused for different reasons, as the public-key table below
// expects: small order, or no point at all.
const char* const identity = "0100000000000000000000000000000000000000000000000000000000000000";  // order 1
const char* const order_two = "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f";  // y = -1
const char* const off_curve = "0200000000000000000000000000000000000000000000000000000000000000";  // y = 2 has no x

// Derives the key pair from the seed and signs the empty message with libsodium. This shows the
// hard-coded pk1 and sig1 used by the later tables belong together.
TEST(Ed25519, VectorOneIsTheSignatureOfItsSeed) {
  Bytes seed = hex(seed1);
  std::uint8_t pk[crypto_sign_PUBLICKEYBYTES];
  std::uint8_t sk[crypto_sign_SECRETKEYBYTES];
  ASSERT_EQ(crypto_sign_seed_keypair(pk, sk, seed.data()), 0);
  EXPECT_EQ(support::hex_encode(pk), pk1);
  std::uint8_t sig[crypto_sign_BYTES];
  // A null message pointer with length 0 signs the empty message. The signature-length output is
  // optional, so it is null too.
  crypto_sign_detached(sig, nullptr, nullptr, 0, sk);
  EXPECT_EQ(support::hex_encode(sig), sig1);
}

// S + L, little-endian: the same scalar modulo L, not canonical.
Bytes with_s_plus_l(Bytes sig) {
  // l is added byte by byte, little-endian, into bytes 32 to 63 (the S half of the signature). R
  // in bytes 0 to 31 is left untouched.
  const Bytes l = hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    // The sum is at most 255 + 255 + 1 = 511. The low byte is stored and sum >> 8 (0 or 1) carries
    // into the next byte; a carry out of the last byte is dropped.
    unsigned sum = sig[32 + i] + l[i] + carry;
    sig[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  return sig;
}

// XORs one bit in a copy. Byte 3 lies in R; byte 40 is index 8 of S.
Bytes flip_bit(Bytes b, std::size_t byte, int bit) {
  b[byte] = static_cast<std::uint8_t>(b[byte] ^ (1 << bit));
  return b;
}

// ed25519_verify_strict returns a plain bool. Each failing case changes one thing from a valid
// signature: the message, R, S, the key, or a length.
TEST(Ed25519, VerifyStrictTable) {
  struct Case {
    const char* name;
    Bytes sig;
    std::string message;
    Bytes pk;
    bool valid;
  };
  // std::string(1, '\0') is a one-byte message holding a zero. A "" literal would be the empty
  // message, which sig1 does sign.
  const Case cases[] = {
      {"RFC 8032 test 1", hex(sig1), "", hex(pk1), true},
      {"RFC 8032 test 2", hex(sig2), "\x72", hex(pk2), true},
      {"test 2 with one message bit flipped", hex(sig2), "\x73", hex(pk2), false},
      {"test 1 with a message added", hex(sig1), std::string(1, '\0'), hex(pk1), false},
      {"test 1 with one bit of R flipped", flip_bit(hex(sig1), 3, 2), "", hex(pk1), false},
      {"test 1 with one bit of S flipped", flip_bit(hex(sig1), 40, 0), "", hex(pk1), false},
      {"test 1 with S + L", with_s_plus_l(hex(sig1)), "", hex(pk1), false},
      {"test 1 under another key", hex(sig1), "", hex(pk2), false},
      {"short signature", first(hex(sig1), 63), "", hex(pk1), false},
      {"short key", hex(sig1), "", Bytes(31, 1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(support::ed25519_verify_strict(c.sig, c.message, c.pk), c.valid);
  }
}

// A signature with R = identity for a real key: [S]B - [k]A equals R, so only the refusal of
// small-order R can reject it.
TEST(Ed25519, SmallOrderRIsRefused) {
  // a is a random scalar used without clamping, so pk = [a]B is an ordinary point that the
  // public-key check accepts.
  std::uint8_t a[crypto_core_ed25519_SCALARBYTES];
  crypto_core_ed25519_scalar_random(a);
  std::uint8_t pk[crypto_core_ed25519_BYTES];
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(pk, a), 0);
  const Bytes r = hex(identity);
  const std::string message = "message";
  // k = SHA-512(R || A || M) reduced mod L is the challenge that verification recomputes. It is
  // built by hand here so that S can be made to match it.
  std::uint8_t h[crypto_hash_sha512_BYTES];
  crypto_hash_sha512_state st;
  crypto_hash_sha512_init(&st);
  crypto_hash_sha512_update(&st, r.data(), r.size());
  crypto_hash_sha512_update(&st, pk, sizeof pk);
  crypto_hash_sha512_update(&st, reinterpret_cast<const unsigned char*>(message.data()), message.size());
  crypto_hash_sha512_final(&st, h);
  std::uint8_t k[crypto_core_ed25519_SCALARBYTES];
  crypto_core_ed25519_scalar_reduce(k, h);
  std::uint8_t s[crypto_core_ed25519_SCALARBYTES];
  // s = k·a gives [s]B = [k][a]B = [k]A, so [S]B - [k]A is the identity, which equals R.
  crypto_core_ed25519_scalar_mul(s, k, a);

  std::uint8_t sb[crypto_core_ed25519_BYTES];
  std::uint8_t ka[crypto_core_ed25519_BYTES];
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(sb, s), 0);
  ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(ka, k, pk), 0);
  // The hex texts are compared so a failure prints readably. If this equation did not hold, the
  // final EXPECT_FALSE would prove nothing.
  ASSERT_EQ(support::hex_encode(sb), support::hex_encode(ka)) << "the forged equation must hold";

  // The signature is R followed by S, 32 + 32 = 64 bytes.
  Bytes sig = r;
  sig.insert(sig.end(), s, s + sizeof s);
  // The key itself passes the check, so the refusal below can only come from R.
  EXPECT_TRUE(support::ed25519_check_public_key(Bytes(pk, pk + sizeof pk)));
  EXPECT_FALSE(support::ed25519_verify_strict(sig, message, Bytes(pk, pk + sizeof pk)));
}

// A = identity, R = identity, S = 0 satisfies the equation for every message.
TEST(Ed25519, SmallOrderKeyIsRefused) {
  // The identity encoding followed by 32 zero bytes gives R = identity and S = 0.
  Bytes sig = hex(identity);
  sig.resize(64, 0);
  for (const char* message : {"", "any message"}) {
    SCOPED_TRACE(message);
    EXPECT_FALSE(support::ed25519_verify_strict(sig, message, hex(identity)));
  }
}

// A wrong length and an invalid point give different messages, and every invalid point shares one
// text.
TEST(Ed25519, PublicKeyCheckTable) {
  const std::string refused = "invalid Ed25519 public key: not a valid curve point";
  struct Case {
    const char* name;
    Bytes key;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"RFC 8032 key 1", hex(pk1), ""},
      {"RFC 8032 key 2", hex(pk2), ""},
      {"identity (small order)", hex(identity), refused},
      {"order two", hex(order_two), refused},
      {"not on the curve", hex(off_curve), refused},
      {"31 bytes", first(hex(pk1), 31), "invalid Ed25519 public key: not 32 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = support::ed25519_check_public_key(c.key);
    // An empty expected error marks an accepted key. Text streamed after EXPECT_TRUE or
    // ASSERT_TRUE is evaluated only when the check fails, so got.error() is never read from a
    // success.
    if (c.error.empty()) {
      EXPECT_TRUE(got) << got.error();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

}  // namespace
