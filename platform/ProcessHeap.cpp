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
// The C library's own first values: a block this large or larger is mapped on its own, and a free top of
// the heap this large is given back.
constexpr int kMapFrom = 128 * 1024;
constexpr int kTrimFrom = 128 * 1024;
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
