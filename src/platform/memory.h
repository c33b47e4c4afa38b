#pragma once

#include <cstddef>

namespace plat {

// Replies above this size leave enough freed memory behind to be worth handing back.
inline constexpr std::size_t kLargeReplyBytes = std::size_t{1} << 20;

// Hands the heap's free pages back to the system. The allocator keeps what a large reply or a
// large board freed for reuse; a terminal that showed one once would hold it for good.
void releaseFreedMemory();

// Fixes the allocator's thresholds: blocks below 32 MiB come from the heaps, and free memory at
// a heap's end is handed back once it reaches 128 KiB. Left to itself, glibc raises the second
// with the first, up to 64 MiB, after the first large block is freed: from then on the heap of
// the thread that receives large replies keeps their buffers for good (releaseFreedMemory trims
// only the main heap's end). Run once, before the first allocation that matters.
void keepAllocatorThresholds();

}  // namespace plat
