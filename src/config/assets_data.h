#pragma once
// The stored files of the built-in UI, as the build step generates them.
#include <cstddef>
#include <string_view>

namespace config {

struct StoredAsset {
  std::string_view key;
  const unsigned char* data;
  std::size_t size;
  std::size_t decoded_size;
};

namespace generated {
extern const StoredAsset kAssets[];
extern const std::size_t kAssetCount;
extern const char kGlobalScriptHash[];
}  // namespace generated

}  // namespace config
