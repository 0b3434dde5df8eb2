/*
 * Returns milliseconds from the steady clock, whose starting point is arbitrary, or whatever an
 * installed source returns instead.
 */
#include "platform/Clock.h"

#include <chrono>

namespace
{
uint64_t (*gTickSource)() = nullptr;
}

namespace qmplat
{
uint64_t tickCount()
{
    if (gTickSource)
        return gTickSource();
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void setTickSource(uint64_t (*source)())
{
    gTickSource = source;
}
} // namespace qmplat
