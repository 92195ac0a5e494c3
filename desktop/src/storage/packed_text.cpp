/*
 * Turns a text into one zstd frame and back; the frame's own header gives the size to allocate,
 * and its checksum is what exposes damage.
 */
#include "storage/packed_text.h"

#include <zstd.h>

#include <memory>

namespace corvella {
namespace {

// The fastest level: the texts are a store's JSON, which packs tightly even so.
constexpr int kPackLevel = 1;

struct ContextFree {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

}  // namespace

std::optional<std::string> pack_text(std::string_view text) {
  std::unique_ptr<ZSTD_CCtx, ContextFree> context(ZSTD_createCCtx());
  if (!context) return std::nullopt;
  if (ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, kPackLevel)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1)))
    return std::nullopt;
  std::string packed(ZSTD_compressBound(text.size()), '\0');
  const std::size_t size = ZSTD_compress2(context.get(), packed.data(), packed.size(), text.data(), text.size());
  if (ZSTD_isError(size)) return std::nullopt;
  packed.resize(size);
  packed.shrink_to_fit();
  return packed;
}

std::optional<std::string> unpack_text(std::string_view packed, std::size_t padding) {
  // One frame must fill the whole input: trailing bytes give a smaller size and a cut frame gives
  // an error code, so neither equals packed.size().
  if (ZSTD_findFrameCompressedSize(packed.data(), packed.size()) != packed.size()) return std::nullopt;
  const unsigned long long size = ZSTD_getFrameContentSize(packed.data(), packed.size());
  if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR) return std::nullopt;
  std::string text;
  // Reserving first puts the padding in the same allocation; the resize then stays within it and
  // text.size() does not count the padding.
  text.reserve(size + padding);
  text.resize(size);
  const std::size_t made = ZSTD_decompress(text.data(), text.size(), packed.data(), packed.size());
  if (ZSTD_isError(made) || made != size) return std::nullopt;
  return text;
}

}  // namespace corvella
