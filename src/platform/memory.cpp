#include "platform/memory.h"

#include <malloc.h>

namespace plat {

void releaseFreedMemory() {
    malloc_trim(0);
}

void keepAllocatorThresholds() {
    // Blocks up to the largest size glibc would move its threshold to come from the heaps, as
    // they do once it has moved: a buffer freed there is used again without new pages. A heap
    // whose free end reaches 128 KiB hands it back at once.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
}

}  // namespace plat
