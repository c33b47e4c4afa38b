#include "platform/memory.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Keeps the compiler from pairing a malloc with its free and leaving both out.
void* volatile gSink = nullptr;

void* Touched(std::size_t size) {
    void* block = std::malloc(size);
    std::memset(block, 1, size);
    gSink = block;
    return block;
}

// On the thread that receives replies: after one large reply buffer, glibc left to itself keeps
// the next one's memory on that thread's heap for good.
TEST(AllocatorThresholds, AThreadsHeapHandsBackALargeBlockOnceItIsFreed) {
    plat::keepAllocatorThresholds();
    std::size_t before = 0;
    std::size_t after = 0;
    std::thread worker([&] {
        std::free(Touched(std::size_t{1} << 20));  // the thread's heap exists from here on
        before = mallinfo2().arena;
        std::free(Touched(std::size_t{8} << 20));
        std::free(Touched(std::size_t{4} << 20));
        after = mallinfo2().arena;
    });
    worker.join();
    EXPECT_LT(after, before + (std::size_t{1} << 20));
}

}  // namespace
