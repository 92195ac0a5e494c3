// Texts packed small while they are kept in memory but not in use (a zstd frame with its
// checksum, so a packed text that was damaged in memory never unpacks as something else).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvella {

// `text` packed; nothing when it cannot be packed.
std::optional<std::string> pack_text(std::string_view text);

// The text `packed` was made from, with room for `padding` more bytes after it (a parser's
// padding); nothing when `packed` is not one whole, intact packed text.
std::optional<std::string> unpack_text(std::string_view packed, std::size_t padding = 0);

}  // namespace corvella
