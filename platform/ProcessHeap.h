// How the process's heap hands memory back to the system. The C library's allocator raises the size from
// which it maps a block of its own each time such a block is freed; the software renderer's and a save's
// large passing buffers would then be cut from the heap among long-lived small blocks, and a long session
// would keep the heap's high water for good.
#pragma once

namespace qmplat
{
// Fixes the allocator's thresholds: large blocks are mapped and unmapped, and a large free top of the heap
// goes back to the system. Called first thing at start-up, before any thread runs.
void keepHeapReturnable();
// Gives the heap's free pages back to the system, its free top and those between long-lived blocks that a
// burst of small ones left behind.
void returnFreeHeapPages();
} // namespace qmplat
