#pragma once
// How the process's allocator keeps freed memory, and a hint for very large lists.
#include <cstddef>

namespace selvane::util {

// Loading a reconstruction allocates and frees a few large lists (vertices, edges, the answer text)
// each time. By default the allocator hands such memory back to the system at once and the next
// load faults every page in again, which costs more than the load itself in a virtual machine.
// This keeps up to 64 MiB of freed memory at the top of the heap and serves blocks up to 32 MiB from
// the heap; larger ones are still mapped and unmapped one by one. Called once, at start-up.
void keep_freed_memory_for_reuse();

// Asks the system to back the untouched block [data, data + bytes) with huge pages where it can
// (ignored when it cannot, or for blocks under a few megabytes): filling a list of a million
// vertices otherwise takes a page fault per 4 KiB. Call it between reserving and filling.
void prefer_huge_pages(const void* data, std::size_t bytes);

}  // namespace selvane::util
