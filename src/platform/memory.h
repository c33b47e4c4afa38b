#pragma once

#include <cstddef>

namespace plat {

// Replies above this size leave enough freed memory behind to be worth handing back.
inline constexpr std::size_t kLargeReplyBytes = std::size_t{1} << 20;

// Hands the heap's free pages back to the system. The allocator keeps what a large reply or a
// large board freed for reuse; a terminal that showed one once would hold it for good.
void releaseFreedMemory();

}  // namespace plat
