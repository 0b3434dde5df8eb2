/*
 * Maps private anonymous memory and unmaps it; callers must keep the size, as nothing here records
 * it.
 */
#include "platform/PageMemory.h"

#include <sys/mman.h>

#include <new>

namespace qmplat
{
void* allocatePopulatedPages(size_t bytes)
{
    void* at =
        mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    // mmap reports failure with MAP_FAILED, not null.
    if (at == MAP_FAILED)
        throw std::bad_alloc();
    return at;
}

void releasePages(void* at, size_t bytes) noexcept
{
    munmap(at, bytes);
}
} // namespace qmplat
