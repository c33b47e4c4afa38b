#include "platform/memory.h"

#include <malloc.h>

namespace plat {

void releaseFreedMemory() {
    malloc_trim(0);
}

void keepAllocatorThresholds() {
    constexpr int kThreshold = 128 * 1024;
    // Setting either one stops glibc from moving both.
    mallopt(M_MMAP_THRESHOLD, kThreshold);
    mallopt(M_TRIM_THRESHOLD, kThreshold);
}

}  // namespace plat
