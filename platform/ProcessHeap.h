// How the process's heap hands memory back to the system. The C library's allocator raises the size from
// which it maps a block of its own each time such a block is freed; the software renderer's and a save's
// large passing buffers would then be cut from the heap among long-lived small blocks, and a long session
// would keep the heap's high water for good.
#pragma once

namespace qmplat
{
// Fixes the allocator's thresholds at their first values: large blocks are mapped and unmapped, and the
// heap's free top goes back to the system. Called first thing at start-up, before any thread runs.
void keepHeapReturnable();
// Gives the free pages inside the heap back to the system (the top alone goes back by itself): what a
// burst of small blocks left behind between long-lived ones.
void returnFreeHeapPages();
} // namespace qmplat
