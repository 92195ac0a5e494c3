#include "storage/memory_reuse.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace corvella {

void keep_freed_memory_for_reuse() {
#if defined(__GLIBC__)
  // Blocks up to 64 MB come from the heap rather than from fresh mappings, and up to 256 MB
  // of free heap stays with the process.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
#endif
}

}  // namespace corvella
