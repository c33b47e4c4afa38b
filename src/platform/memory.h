#pragma once

#include <cstddef>

namespace plat {

// Replies above this size leave enough freed memory behind to be worth handing back.
inline constexpr std::size_t kLargeReplyBytes = std::size_t{1} << 20;

// Hands the heap's free pages back to the system. The allocator keeps what a large reply or a
// large board freed for reuse; a terminal that showed one once would hold it for good.
void releaseFreedMemory();

// Keeps the allocator's thresholds where they start: blocks of 128 KiB and more in mappings of
// their own, unmapped when freed, and free memory at a heap's end handed back from 128 KiB on.
// Left to itself, glibc raises both after the first large block is freed, up to 32 and 64 MiB:
// from then on the buffers of every large reply stay on a heap, and the heap of the thread that
// receives them never shrinks again (releaseFreedMemory trims only the main heap's end). Run once,
// before the first allocation that matters.
void keepAllocatorThresholds();

}  // namespace plat
