#include "util/allocator.h"

#include <malloc.h>

namespace selvane::util {

void keep_freed_memory_for_reuse() {
  // Setting either value fixes both: glibc stops adjusting them on its own once one is set.
  ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}

}  // namespace selvane::util
