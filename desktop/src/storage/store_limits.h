// How much the store may hold: every writer (the page, the browser extension's host, a sync
// cycle) refuses to grow the store past these, so the program at the limit still starts and
// redraws quickly.
#pragma once

#include <cstddef>

namespace corvella {

// Palettes that are not deleted (tombstones count only towards the size).
inline constexpr std::size_t kMaxStoredPalettes = 10000;
// The store file's size in bytes (40 MiB).
inline constexpr std::size_t kMaxStoreBytes = 40u * 1024u * 1024u;

}  // namespace corvella
