// One 64-bit monotonic millisecond clock for the whole program; tests may replace its source.
#pragma once

#include <cstdint>

namespace qmplat
{
uint64_t tickCount();
// Installs a replacement clock (null restores the real one).
void setTickSource(uint64_t (*source)());
} // namespace qmplat
