// Keeps freed memory in the process for reuse instead of handing it back to the system at
// once: every store transaction builds and drops texts of the store's size (megabytes), and
// memory handed back must be faulted in afresh, page by page, on the next transaction.
#pragma once

#include <cstddef>

namespace corvella {

// Call once at the start of a program, before any thread starts.
void keep_freed_memory_for_reuse();

// For a process that works on one store once and ends (the tool): makes `bytes` of heap at
// once, advised for huge pages, and keeps it free for the transaction's texts and parser
// buffers, with every thread taking its memory from that one heap. On virtual machines the
// first touch of each small page is costly; a handful of huge pages replaces thousands of
// them. Call after keep_freed_memory_for_reuse, before any thread starts.
void make_room_for_one_transaction(std::size_t bytes);

// Hands the freed memory kept for reuse back to the system, wherever it lies in the heaps (a
// program gone quiet after big transactions, which would otherwise keep it while it runs).
void release_freed_memory();

}  // namespace corvella
