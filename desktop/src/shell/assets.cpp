/*
 * Looks up embedded assets by exact key, unpacks them with Brotli and derives a content type from
 * the key's ending. A lookup returns a pointer into the caller's table, or null when no key
 * matches.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

namespace corvella {

const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view key) {
  for (std::size_t i = 0; i < table.count; ++i) {
    if (key == table.items[i].key) return &table.items[i];
  }
  return nullptr;
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string out(asset.plain_size, '\0');
  std::size_t size = out.size();
  // size goes in as the room available and comes back as the bytes written, so output shorter than
  // plain_size is rejected along with corrupt data.
  BrotliDecoderResult r = BrotliDecoderDecompress(asset.size, asset.data, &size,
                                                  reinterpret_cast<uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || size != asset.plain_size) {
    return make_error(std::string("could not decompress ") + asset.key);
  }
  return out;
}

std::string content_type_for(std::string_view key) {
  auto ends = [key](std::string_view suffix) {
    // The length test keeps the subtraction from wrapping on keys shorter than the suffix.
    return key.size() >= suffix.size() && key.substr(key.size() - suffix.size()) == suffix;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".js") || ends(".mjs")) return "text/javascript; charset=utf-8";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".json")) return "application/json";
  return "application/octet-stream";
}

}  // namespace corvella
