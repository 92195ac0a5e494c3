// The web files carried inside the program: Brotli-compressed bytes looked up by
// key ("/index.html"), and the script's CSP hash source computed at build time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace corvella {

struct EmbeddedAsset {
  const char* key;
  const unsigned char* data;
  std::size_t size;        // compressed
  std::size_t plain_size;  // what the page receives
};

struct AssetTable {
  const EmbeddedAsset* items;
  std::size_t count;
  const char* script_hash_source;  // "'sha256-…'" of the page's script
};

// The page's files (the real program, or the probe page in a test build).
extern const AssetTable kEmbeddedAssets;

const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view key);

// The plain bytes of one asset.
Result<std::string> decompress_asset(const EmbeddedAsset& asset);

// Content type by extension: HTML, CSS, script, else a generic one.
std::string content_type_for(std::string_view key);

}  // namespace corvella
