#include "storage/memory_reuse.h"

#include <cstdint>
#include <cstdlib>

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif
#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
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
#if defined(M_ARENA_MAX)
  // One heap for every thread: glibc gives back the free end of a thread's own heap only past
  // the trim threshold, and never on a trim, so a store text a worker made and that was freed
  // there stayed with the process for good.
  mallopt(M_ARENA_MAX, 1);
#endif
}

void make_room_for_one_transaction(std::size_t bytes) {
#if defined(M_ARENA_MAX) && defined(MADV_HUGEPAGE)
  mallopt(M_ARENA_MAX, 1);
  void* block = std::malloc(bytes);
  if (!block) return;
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t from = (start + kHuge - 1) / kHuge * kHuge;
  const std::uintptr_t to = (start + bytes) / kHuge * kHuge;
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  // Freed at the top of the heap: it stays with the process (below the trim threshold).
  std::free(block);
#else
  (void)bytes;
#endif
}

void release_freed_memory() {
#if defined(M_TRIM_THRESHOLD)
  (void)malloc_trim(0);
#endif
}

}  // namespace corvella
