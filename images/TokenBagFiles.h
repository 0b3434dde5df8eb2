// The token bag's files: the bag bar's slot settings per campaign and user, and the pictures the host
// drops into the bag from the desktop, which become files of the token folders.
#pragma once

#include "base/Session.h"

#include <cstdint>
#include <string>

class CTokenBagTree;

// Dropped pictures larger than this are refused.
constexpr uint64_t kMaxDroppedTokenPictureSize = 32ull << 20;

// The slot settings file below the data folder: the campaign's folder on the host, the client's cache of
// the host's campaign on a client; empty where there is no campaign.
std::string tokenBagSlotFilePath(ENetMode mode, const std::string& campaign, const std::string& userName);
// Reads the file when there is one (a missing, unreadable or oversized file leaves the bar empty).
void loadTokenBagSlots(CTokenBagTree& tree, const std::string& relativePath);
// Writes the file whole or keeps the old one (logged).
bool saveTokenBagSlots(const CTokenBagTree& tree, const std::string& relativePath);

enum class ETokenDropResult
{
    Copied,
    Unreadable,   // the file cannot be read: missing, not a file, not allowed, or too large (reason given)
    NotAPicture,  // not a picture that the picture loader accepts and decodes
    UnsafeFolder, // the bag's path would leave the token folder
    Failed,       // the copy could not be written
};
// Copies a picture file into the token folder of a bag ("tokens/host/" or "tokens/shared/" and the bag's
// path below the data folder). The file keeps its own name made safe; a name already taken gets " (2)",
// " (3)", ... before its extension. storedName is the name it was stored under.
ETokenDropResult copyDroppedTokenPicture(const std::string& sourcePath, bool sharedBag,
                                         const std::string& bagPath, std::string& storedName,
                                         std::string& reason);
