#include "hotpatch/protocol.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <utility>

#include "hotpatch/commands.h"
#include "hotpatch/versions.h"
#include "support/fs.h"

namespace hotpatch {

namespace fs = std::filesystem;

// Not config::asset_mime: a package's files are typed by their extension alone, from this
// wider table, while the built-in store recognises its page document by content first.
std::string hot_mime_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kTable = {{
      {"js", "text/javascript"},  {"mjs", "text/javascript"}, {"css", "text/css"},        {"html", "text/html"},
      {"json", "application/json"}, {"map", "application/json"}, {"svg", "image/svg+xml"}, {"png", "image/png"},
      {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},     {"gif", "image/gif"},       {"webp", "image/webp"},
      {"ico", "image/x-icon"},    {"wasm", "application/wasm"}, {"woff", "font/woff"},    {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},        {"otf", "font/otf"},        {"txt", "text/plain"},
  }};
  auto dot = path.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
  for (const auto& [e, mime] : kTable)
    if (e == ext) return std::string(mime);
  return "application/octet-stream";
}

namespace {

// Component by component, so a sibling "ui2" is not inside "ui".
bool is_within(const fs::path& inner, const fs::path& root) {
  auto r = root.begin(), i = inner.begin();
  for (; r != root.end(); ++r, ++i)
    if (i == inner.end() || *i != *r) return false;
  return true;
}

}  // namespace

std::optional<HotFile> resolve_hot_file(const shell::AppHandle& app, std::string_view path) {
  if (no_hotpatch_flag(app)) return std::nullopt;
  auto version = usable_active_version(app);
  if (!version) return std::nullopt;
  auto dir = hotpatch_dir(app);
  if (!dir) return std::nullopt;
  fs::path package = *dir / kVersionsDir / *version;
  std::error_code ec;
  if (!fs::is_directory(package, ec)) return std::nullopt;
  fs::path root = package / "ui";
  fs::path real_root = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  // The package's ui folder, whatever links lead there, lies inside the package store.
  fs::path real_store = fs::canonical(*dir / kVersionsDir, ec);
  if (ec || !is_within(real_root, real_store)) return std::nullopt;
  fs::path real_file = fs::canonical(root / fs::path(path), ec);
  if (ec) return std::nullopt;
  if (!is_within(real_file, real_root) || !fs::is_regular_file(real_file, ec)) return std::nullopt;
  auto bytes = support::read_file(real_file);
  if (!bytes) return std::nullopt;
  return HotFile{std::move(*bytes), hot_mime_type(path)};
}

void serve_hot(shell::AppHandle& app, const shell::ProtocolRequest& request, shell::ProtocolResponder responder) {
  std::string path = request.path;
  path.erase(0, std::min(path.find_first_not_of('/'), path.size()));
  auto slash = path.rfind('/');
  std::string_view last = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  if (path.empty() || last.find('.') == std::string_view::npos) path = "index.html";

  shell::ProtocolResponse r;
  if (auto file = resolve_hot_file(app, path)) {
    r.headers.emplace_back("content-type", std::move(file->mime));
    r.body = std::move(file->bytes);
  } else if (auto asset = app.assets() ? app.assets()->resolve_asset("/" + path) : std::nullopt) {
    // A policy header from the built-in store is not passed on: the protocol sends one header.
    r.headers.emplace_back("content-type", std::move(asset->mime));
    r.body = std::move(asset->bytes);
  } else {
    r.status = 404;
  }
  responder.respond(std::move(r));
}

}  // namespace hotpatch
