/*
 * Tests the built-in asset store and the fixed application settings: the three embedded files and
 * the page's content, a fresh decode on each lookup, refusal of corrupt or cut-short streams, the
 * CSP script hash checked against a libsodium SHA-256, the mapping of request paths to assets and
 * MIME types, the window and version settings, the default icon's pixels against the style sheet's
 * brand colour, and semver parsing.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <string>

#include "config/app_config.h"
#include "config/assets.h"

namespace {

using config::EmbeddedAssetStore;

// Returns the first key with this prefix and suffix, or an empty string when none matches, so the
// tests do not depend on the middle part of the script and style sheet names.
std::string key_of(std::string_view prefix, std::string_view suffix) {
  for (const auto& e : EmbeddedAssetStore::built_in().list_assets())
    if (e.key.starts_with(prefix) && e.key.ends_with(suffix)) return std::string(e.key);
  return {};
}

TEST(EmbeddedAssets, HoldsExactlyThePageDocumentOneScriptAndOneStyleSheet) {
  auto store = EmbeddedAssetStore::built_in();
  ASSERT_EQ(store.list_assets().size(), 3u);
  EXPECT_FALSE(key_of("/assets/index-", ".js").empty());
  EXPECT_FALSE(key_of("/assets/index-", ".css").empty());
  auto doc = store.lookup_asset("/index.html");
  ASSERT_TRUE(doc);
  EXPECT_NE(doc->find("<html lang=\"zh-CN\">"), std::string::npos);
  EXPECT_NE(doc->find("<title>Vantaro</title>"), std::string::npos);
  EXPECT_NE(doc->find("src=\"" + key_of("/assets/index-", ".js") + "\""), std::string::npos);
  EXPECT_NE(doc->find("<div id=\"root\"></div>"), std::string::npos);
}

TEST(EmbeddedAssets, LookupDecodesAfreshIntoIndependentBuffers) {
  auto store = EmbeddedAssetStore::built_in();
  auto a = store.lookup_asset("/index.html");
  auto b = store.lookup_asset("/index.html");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  // Equal contents at different addresses show that each lookup hands back its own decoded buffer,
  // not a shared view.
  EXPECT_NE(a->data(), b->data());
  EXPECT_FALSE(store.lookup_asset("index.html")) << "keys keep their leading slash";
}

TEST(EmbeddedAssets, CorruptOrTruncatedStreamGivesNothing) {
  static const unsigned char garbage[] = {0x1b, 0xff, 0x00, 0x12, 0x34, 0x56, 0x78};
  auto real = EmbeddedAssetStore::built_in().list_assets();
  const auto& doc = *std::find_if(real.begin(), real.end(), [](auto& e) { return e.key == "/index.html"; });
  // The first entry is not a valid stream at all; the second is the real page document cut to half
  // its stored bytes while still claiming the full decoded size, so decoding runs out early.
  const config::StoredAsset entries[] = {
      {"/bad.js", garbage, sizeof garbage, 10},
      {"/short.html", doc.data, doc.size / 2, doc.decoded_size},
  };
  EmbeddedAssetStore store(entries, {});
  EXPECT_FALSE(store.lookup_asset("/bad.js"));
  EXPECT_FALSE(store.lookup_asset("/short.html"));
  EXPECT_FALSE(store.resolve_asset("/bad.js")) << "no page document to fall back to";
}

TEST(EmbeddedAssets, ScriptHashIsTheSha256OfTheDecodedScript) {
  auto store = EmbeddedAssetStore::built_in();
  auto hashes = store.script_hashes("/index.html");
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ(hashes[0].kind, config::ScriptHashKind::script);
  // 53 characters: the 8 of "'sha256-", 44 base64 characters for a 32-byte digest, and the closing
  // quote.
  ASSERT_EQ(hashes[0].source.size(), 53u);
  auto script = store.lookup_asset(key_of("/assets/index-", ".js"));
  ASSERT_TRUE(script);
  // sodium_init returns 0 on first use and 1 when already done, so only a negative result is a
  // failure.
  ASSERT_EQ(sodium_init() >= 0, true);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script->data()), script->size());
  // The macro's length includes the terminating NUL that sodium_bin2base64 writes.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  EXPECT_EQ(hashes[0].source, "'sha256-" + std::string(b64) + "'");
}

struct ResolveCase {
  std::string path;
  std::string expect_key;  // "" for the page document
  std::string mime;
};

TEST(EmbeddedAssets, ResolvesRequestPaths) {
  auto store = EmbeddedAssetStore::built_in();
  const std::string js = key_of("/assets/index-", ".js");
  const std::string css = key_of("/assets/index-", ".css");
  // Trailing slash, upper case and a percent-encoded dot all reach the page document, as do
  // unknown paths; "/logo.svg" gets the page's bytes but a MIME type from its own extension;
  // substr(8) drops "/assets/" so the backslash form names the same script.
  const ResolveCase cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html/", "/index.html", "text/html"},
      {"/missing", "/index.html", "text/html"},
      {"/INDEX.HTML", "/index.html", "text/html"},
      {"/index%2Ehtml", "/index.html", "text/html"},
      {"/settings/profile", "/index.html", "text/html"},
      {"/logo.svg", "/index.html", "image/svg+xml"},
      {js, js, "text/javascript"},
      {css, css, "text/css"},
      {"\\assets\\" + js.substr(8), js, "text/javascript"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = store.resolve_asset(c.path);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, *store.lookup_asset(c.expect_key));
    EXPECT_EQ(got->mime, c.mime);
    // None of these answers carries a CSP value.
    EXPECT_FALSE(got->csp);
  }
}

TEST(AppConfig, FixedConfiguration) {
  auto c = config::shell_config();
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  // Width and height are compared as pairs so one failure message shows both.
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1180.0, 760.0));
  EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(960.0, 640.0));
  EXPECT_FALSE(w.visible);
  EXPECT_TRUE(w.decorations);
  EXPECT_EQ(c.identifier, "cn.vantaro.desktop");
  auto m = config::package_metadata();
  // The package version must read 0.1.1 with no pre-release or build part.
  EXPECT_EQ(std::tie(m.version.major, m.version.minor, m.version.patch), std::make_tuple(0u, 1u, 1u));
  EXPECT_TRUE(m.version.pre.empty() && m.version.build.empty());
}

// The page's brand colour as the built-in style sheet declares it ("--brand:#1677ff").
std::array<std::uint8_t, 4> page_brand_colour() {
  // Every failure returns all zeros, alpha included, so the icon test's alpha check reports a
  // missing colour instead of comparing pixels against black.
  auto css = EmbeddedAssetStore::built_in().lookup_asset(key_of("/assets/index-", ".css"));
  std::array<std::uint8_t, 4> rgba{0, 0, 0, 0};
  if (!css) return rgba;
  // A plain search: GCC 12 warns inside <regex> at the sanitizer build's -O1.
  const std::string text(*css);
  auto at = text.find("--brand:");
  if (at == std::string::npos) return rgba;
  // Skips spaces and tabs after the 8 characters of "--brand:".
  at = text.find_first_not_of(" \t", at + 8);
  if (at == std::string::npos || text[at] != '#') return rgba;
  const std::string hex = text.substr(at + 1, 6);
  // Only a six-digit hex colour is accepted; a three-digit form or any non-hex character gives the
  // failure value.
  if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return rgba;
  const unsigned long v = std::stoul(hex, nullptr, 16);
  // Splits the 24-bit value into bytes: 0x1677ff gives 0x16, 0x77, 0xff, with alpha 255.
  return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v), 255};
}

TEST(AppConfig, DefaultIconIsThePagesLogoABlueSquareWithAWhiteV) {
  auto icon = config::default_window_icon();
  // 4096 bytes is a 32 by 32 image at 4 bytes per pixel.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  auto px = [&](int x, int y) {
    // Rows are stored top to bottom, 4 bytes per pixel: (31, 31) starts at byte (31 * 32 + 31) * 4
    // = 4092.
    const auto* p = &icon.rgba[static_cast<std::size_t>((y * 32 + x) * 4)];
    return std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]};
  };
  int clear = 0;
  // Counts pixels whose alpha byte is 0; exactly 24 are expected, and the next line checks that
  // each of the four corner pixels is among them.
  for (int i = 0; i < 1024; ++i) clear += icon.rgba[static_cast<std::size_t>(i * 4 + 3)] == 0;
  EXPECT_EQ(clear, 24) << "rounded corners";
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(px(x, y)[3], 0);
  const auto brand = page_brand_colour();
  ASSERT_EQ(brand[3], 255) << "no --brand colour in the built-in style sheet";
  struct Spot {
    int x, y;
    bool white;
    const char* what;
  };
  const Spot spots[] = {
      {16, 2, false, "above the letter"}, {5, 28, false, "lower left"},     {16, 13, false, "between the arms"},
      {16, 24, false, "below the foot"},  {12, 12, true, "left arm's top"}, {19, 12, true, "right arm's top"},
      {14, 18, true, "left arm"},         {17, 18, true, "right arm"},      {15, 20, true, "foot"},
  };
  const std::array<std::uint8_t, 4> white{255, 255, 255, 255};
  // Each spot must be either pure opaque white or exactly the brand colour, alpha 255 included.
  for (const auto& s : spots) EXPECT_EQ(px(s.x, s.y), s.white ? white : brand) << s.what;
}

TEST(AppConfig, SemverParse) {
  EXPECT_TRUE(config::parse_semver("0.1.1"));
  // Refused in turn: empty, two parts, a leading zero, non-digits, four parts and an empty part.
  for (auto bad : {"", "0.1", "01.1.1", "a.b.c", "1.2.3.4", "1..2"}) EXPECT_FALSE(config::parse_semver(bad)) << bad;
  auto v = config::parse_semver("1.2.3-rc.1+b5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->pre, "rc.1");
  EXPECT_EQ(v->build, "b5");
}

}  // namespace
