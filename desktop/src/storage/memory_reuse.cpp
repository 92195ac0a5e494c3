#include "storage/memory_reuse.h"

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

namespace corvella {

void keep_freed_memory_for_reuse() {
#if defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD)
  // Blocks up to 32 MB (the most glibc allows here) come from the heap rather than from fresh
  // mappings, and up to 256 MB of free heap stays with the process.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
#endif
}

}  // namespace corvella
