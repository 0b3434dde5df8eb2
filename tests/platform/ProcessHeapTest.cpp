// The heap policy a long session relies on: a freed large block does not make the allocator cut the next
// large blocks from the heap, where they would hold the heap's high water after they are gone.
#include "platform/ProcessHeap.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace
{
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOwnAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif
#else
constexpr bool kOwnAllocator = false;
#endif

// The compiler may drop a block that nothing reads; this one is handed to code it cannot see.
void* keptBlock(size_t size)
{
    void* block = std::malloc(size);
    if (block)
        std::memset(block, 1, size);
    asm volatile("" : : "g"(block) : "memory");
    return block;
}

TEST(ProcessHeapTest, LargeBlocksStayMappedAfterALargerOneWasFreed)
{
#if !defined(__GLIBC__)
    GTEST_SKIP() << "the C library's allocator is not glibc's";
#else
    if (kOwnAllocator)
        GTEST_SKIP() << "a sanitizer's allocator stands in for the C library's";
    qmplat::keepHeapReturnable();
    // The renderer's passing buffers: a larger one freed, then smaller large ones, each freed again.
    void* larger = keptBlock(8 << 20);
    ASSERT_NE(larger, nullptr);
    std::free(larger);
    for (size_t size : {size_t(1) << 20, size_t(3) << 20, size_t(256) << 10})
    {
        const size_t mappedBefore = mallinfo2().hblkhd;
        void* block = keptBlock(size);
        ASSERT_NE(block, nullptr);
        EXPECT_GE(mallinfo2().hblkhd, mappedBefore + size) << size << " bytes were cut from the heap";
        std::free(block);
        EXPECT_LT(mallinfo2().hblkhd, mappedBefore + size) << size << " bytes stayed with the process";
    }
#endif
}

long residentKilobytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

TEST(ProcessHeapTest, FreePagesAmongLiveBlocksGoBack)
{
#if !defined(__GLIBC__)
    GTEST_SKIP() << "the C library's allocator is not glibc's";
#else
    if (kOwnAllocator)
        GTEST_SKIP() << "a sanitizer's allocator stands in for the C library's";
    qmplat::keepHeapReturnable();
    // 64 MB of small blocks, then all freed but one block in each 4 MB and the last: the heap's top
    // stays, and so would the free pages between them.
    constexpr size_t kBlock = 1024;
    constexpr size_t kBlocks = 64 * 1024;
    std::vector<void*> blocks(kBlocks);
    for (void*& block : blocks)
        block = keptBlock(kBlock);
    for (size_t i = 0; i < kBlocks; ++i)
        if (i % 4096 != 0 && i != kBlocks - 1)
        {
            std::free(blocks[i]);
            blocks[i] = nullptr;
        }
    const long before = residentKilobytes();
    qmplat::returnFreeHeapPages();
    EXPECT_LT(residentKilobytes(), before - 32 * 1024);
    for (void* block : blocks)
        std::free(block);
#endif
}
} // namespace
