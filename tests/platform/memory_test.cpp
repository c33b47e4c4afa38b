#include "platform/memory.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace {

// Keeps the compiler from pairing a malloc with its free and leaving both out.
void* volatile gSink = nullptr;

void* Touched(std::size_t size) {
    void* block = std::malloc(size);
    std::memset(block, 1, size);
    gSink = block;
    return block;
}

// glibc raises its threshold to the size of a mapped block once one is freed; a large reply's
// buffer would then stay on the heap, and every later one with it.
TEST(AllocatorThresholds, LargeBlocksKeepMappingsOfTheirOwnAfterOneIsFreed) {
    plat::keepAllocatorThresholds();
    constexpr std::size_t kSize = std::size_t{4} << 20;
    std::free(Touched(kSize));
    const std::size_t mappedBefore = mallinfo2().hblkhd;
    void* second = Touched(kSize);
    EXPECT_GE(mallinfo2().hblkhd, mappedBefore + kSize);
    std::free(second);
    EXPECT_EQ(mallinfo2().hblkhd, mappedBefore);
}

}  // namespace
