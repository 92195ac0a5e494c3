// Keeps freed memory in the process for reuse instead of handing it back to the system at
// once: every store transaction builds and drops texts of the store's size (megabytes), and
// memory handed back must be faulted in afresh, page by page, on the next transaction.
#pragma once

namespace corvella {

// Call once at the start of a program, before any thread starts.
void keep_freed_memory_for_reuse();

}  // namespace corvella
