/*
 * Keeps one flag, so several requests before the next take count as one.
 */
#include "content/TokenFolderRescan.h"

namespace
{
bool gRescanRequested = false;
}

void requestTokenFolderRescan()
{
    gRescanRequested = true;
}

bool takeTokenFolderRescanRequest()
{
    const bool requested = gRescanRequested;
    gRescanRequested = false;
    return requested;
}
