#pragma once
// How the process's allocator keeps freed memory.

namespace selvane::util {

// Loading a reconstruction allocates and frees a few large lists (vertices, edges, the answer text)
// each time. By default the allocator hands such memory back to the system at once and the next
// load faults every page in again, which costs more than the load itself in a virtual machine.
// This keeps up to 64 MiB of freed memory at the top of the heap and serves blocks up to 32 MiB from
// the heap; larger ones are still mapped and unmapped one by one. Called once, at start-up.
void keep_freed_memory_for_reuse();

}  // namespace selvane::util
