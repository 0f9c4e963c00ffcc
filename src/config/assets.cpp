/*
 * Serves the built-in web UI. resolve_asset turns a requested path into a normalised key, tries a
 * fixed list of fallback keys against the stored table, Brotli-decodes the first hit and labels it
 * with a MIME type. Each lookup scans the table linearly and decodes again, so nothing is cached.
 * The store holds only a span over the generated table and the list of global script hashes.
 */
#include "config/assets.h"

#include <cstdio>

#include "support/brotli.h"
#include "support/hex.h"
#include "support/utf8.h"

namespace config {

EmbeddedAssetStore EmbeddedAssetStore::built_in() {
  return EmbeddedAssetStore({generated::kAssets, generated::kAssetCount},
                            {ScriptHash{ScriptHashKind::script, generated::kGlobalScriptHash}});
}

EmbeddedAssetStore::EmbeddedAssetStore(std::span<const StoredAsset> entries, std::vector<ScriptHash> global_hashes)
    : entries_(entries), global_hashes_(std::move(global_hashes)) {}

std::optional<std::string> EmbeddedAssetStore::lookup_asset(std::string_view key) const {
  for (const auto& e : entries_) {
    // The first exact key match ends the scan, whatever the decode returns.
    if (e.key.size() != key.size() || e.key != key) continue;
    return support::brotli_decode({reinterpret_cast<const char*>(e.data), e.size});
  }
  return std::nullopt;
}

std::vector<ScriptHash> EmbeddedAssetStore::script_hashes(std::string_view) const {
  // No page has inline scripts of its own; only the global list applies.
  return global_hashes_;
}

namespace {

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // A '%' followed by two hex digits becomes one byte; any other '%' is kept literally. For
    // example, "a%20b" gives "a b" and "50%" stays "50%".
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = support::hex_digit_value(in[i + 1]), lo = support::hex_digit_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  // Decoded bytes need not be valid UTF-8, so the result passes through utf8_lossy.
  return support::utf8_lossy(out);
}

bool looks_like_html(std::string_view bytes) {
  std::size_t i = 0;
  // A leading UTF-8 byte-order mark and ASCII whitespace are skipped before the case-insensitive
  // prefix test.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
  while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' || bytes[i] == '\r' || bytes[i] == '\f')) ++i;
  auto rest = bytes.substr(i);
  auto starts_ci = [&](std::string_view p) {
    if (rest.size() < p.size()) return false;
    for (std::size_t k = 0; k < p.size(); ++k) {
      char c = rest[k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != p[k]) return false;
    }
    return true;
  };
  return starts_ci("<!doctype html") || starts_ci("<html") || starts_ci("<head") || starts_ci("<body");
}

}  // namespace

std::string asset_mime(std::string_view requested_path, std::string_view bytes) {
  auto dot = requested_path.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : requested_path.substr(dot + 1);
  // A '/' after the last dot means the dot was in a directory name, so "v1.0/app" has no
  // extension.
  if (ext.find('/') != std::string_view::npos) ext = {};
  // SVG is decided by extension alone, ahead of the content test.
  if (ext == "svg") return "image/svg+xml";
  // Content that starts like HTML is labelled text/html whatever the extension, so the root
  // index.html served as the fallback for "/app.js" is labelled HTML.
  if (looks_like_html(bytes)) return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "json") return "application/json";
  if (ext == "html" || ext == "htm") return "text/html";
  if (ext == "png") return "image/png";
  if (ext == "ico") return "image/x-icon";
  if (ext == "woff2") return "font/woff2";
  if (ext == "txt") return "text/plain";
  return "application/octet-stream";
}

std::optional<shell::ResolvedAsset> EmbeddedAssetStore::resolve_asset(std::string_view raw) const {
  std::string_view p = raw;
  // Only one trailing slash is dropped, before percent-decoding.
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string path = percent_decode(p);
  if (path.empty()) path = "index.html";
  else if (path.front() == '/') path.erase(0, 1);

  std::string key;
  std::size_t start = 0;
  // Splits on both '/' and '\\' and drops empty segments, so "a//b\\c" becomes "/a/b/c".
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (i > start) key += "/" + path.substr(start, i - start);
      start = i + 1;
    }
  }
  // Reached for a raw path such as "//", which decodes to "/" and is emptied by the leading-slash
  // removal.
  if (key.empty()) key = "/";

  // Tries the exact key, then a page file, then a directory index, then the root page. For
  // example, "/settings" tries "/settings", "/settings.html", "/settings/index.html" and
  // "/index.html", so any unknown path ends at the root page when that page exists.
  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  for (const auto& candidate : candidates) {
    if (auto bytes = lookup_asset(candidate)) {
      shell::ResolvedAsset out;
      // The MIME type comes from the decoded request path, not from the key that matched.
      out.mime = asset_mime(path, *bytes);
      out.bytes = std::move(*bytes);
      // No content security policy is configured, so documents are served as stored.
      return out;
    }
  }
  // Reached only when even "/index.html" is missing from the table.
  std::fprintf(stderr, "asset not found: %s\n", key.c_str());
  return std::nullopt;
}

}  // namespace config
