// Large blocks of memory straight from the system, with their pages already in place: the first write to
// each page then costs no fault (hundreds of megabytes of map tiles are written once, right away).
#pragma once

#include <cstddef>

namespace qmplat
{
// Throws std::bad_alloc when the system has no such block.
void* allocatePopulatedPages(size_t bytes);
void releasePages(void* at, size_t bytes) noexcept;
} // namespace qmplat
