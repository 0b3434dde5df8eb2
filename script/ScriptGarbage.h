// Collecting the script state's garbage without a long pause: a change that leaves much of it (a module's
// data unloaded) asks for a sweep, and the main loop's idle passes run it in short steps until the
// collector has been round a whole cycle, so that what was let go is freed while no frame waits long.
#pragma once

#include <cstdint>

// Asks for a sweep of the current script state (a request already under way starts its count again).
void requestScriptGarbageSweep();
// Runs collection steps of a requested sweep for at most the budget; false when none was due. A sweep
// ends once two cycles of the collector have ended since the request (the one under way may have seen the
// garbage still held), or when the script state it was asked for is closed.
bool stepScriptGarbageSweep(uint32_t budgetMs);
// Whether a sweep is waiting for steps.
bool isScriptGarbageSweepPending();
