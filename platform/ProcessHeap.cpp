#include "platform/ProcessHeap.h"

// Any header of the C library says whether it is glibc.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qmplat
{
namespace
{
// A block this large or larger is mapped on its own (the C library's first value).
constexpr int kMapFrom = 128 * 1024;
// A free top of the heap this large goes back at once. The renderer's threads make each shrink of the
// heap a flush of every processor's address cache, and a frame's passing blocks would shrink and grow
// it many times a frame at the C library's first value (128 KB); the rest goes back with the free pages.
constexpr int kTrimFrom = 32 * 1024 * 1024;
} // namespace

void keepHeapReturnable()
{
#if defined(__GLIBC__)
    // Setting either threshold stops the allocator from moving both.
    mallopt(M_MMAP_THRESHOLD, kMapFrom);
    mallopt(M_TRIM_THRESHOLD, kTrimFrom);
#endif
}

void returnFreeHeapPages()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
} // namespace qmplat
