#include "storage/memory_reuse.h"

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

namespace corvella {

void keep_freed_memory_for_reuse() {
#if defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD) && defined(M_MMAP_MAX)
  // Every block comes from the heap, never from a mapping of its own: glibc maps blocks from
  // 32 MB (the highest threshold it takes) afresh on every allocation and unmaps them when
  // freed, so the texts of a store of tens of megabytes were faulted in page by page on every
  // read and save. Up to 256 MB of free heap stays with the process for the next transaction.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
#endif
}

}  // namespace corvella
