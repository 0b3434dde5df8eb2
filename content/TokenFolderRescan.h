// A drop target's request for a rescan of the token folders, run by the program once the file drop that
// brought new pictures is over.
#pragma once

void requestTokenFolderRescan();
// Whether a rescan was asked for since the last call (the request is cleared).
bool takeTokenFolderRescanRequest();
