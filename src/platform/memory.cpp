/*
 * Trims the glibc heap, asking for no spare padding at its top.
 */
#include "platform/memory.h"

#include <malloc.h>

namespace plat {

void releaseFreedMemory() {
    malloc_trim(0);
}

}  // namespace plat
