#pragma once
// The built-in web UI: three Brotli-compressed files in read-only data, decoded on every lookup.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/assets_data.h"
#include "shell/context.h"

namespace config {

enum class ScriptHashKind { script, style };

struct ScriptHash {
  ScriptHashKind kind;
  std::string_view source;  // "'sha256-…'"
};

class EmbeddedAssetStore final : public shell::AssetResolver {
 public:
  // The store of this build.
  static EmbeddedAssetStore built_in();
  EmbeddedAssetStore(std::span<const StoredAsset> entries, std::vector<ScriptHash> global_hashes);

  // Decoded bytes of the entry whose key equals `key` exactly; none when missing or undecodable.
  std::optional<std::string> lookup_asset(std::string_view key) const;
  std::span<const StoredAsset> list_assets() const { return entries_; }
  std::vector<ScriptHash> script_hashes(std::string_view page_key) const;
  // Called when the application becomes ready; nothing to do.
  void on_ready() const {}

  std::optional<shell::ResolvedAsset> resolve_asset(std::string_view path) const override;

 private:
  std::span<const StoredAsset> entries_;
  std::vector<ScriptHash> global_hashes_;
};

// MIME of a built-in file: by content first (the page document is HTML), then by extension.
std::string asset_mime(std::string_view requested_path, std::string_view bytes);

}  // namespace config
