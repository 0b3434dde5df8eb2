// A mask or drawing layer's campaign file made in two halves, so that the slow half may run off the main
// loop: the copy of the layer's alpha (on the thread that owns the bitmap), then the file's bytes from that
// copy alone, which any thread may make. The bytes are those CBitmap::saveMaskToCampaignFile writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CBitmap;

struct SMaskFileCopy
{
    int width = 0;
    int height = 0;
    // One byte a pixel, width bytes a row, top row first.
    std::vector<uint8_t> alpha;
    // Where the file goes in the campaign folder.
    std::string path;
};

// False when the bitmap cannot be read or the name may not be a campaign file's.
bool copyForMaskFile(CBitmap& layer, const std::string& name, SMaskFileCopy& copy);
// False (errno set) when the picture cannot be encoded.
bool encodeMaskFile(const SMaskFileCopy& copy, std::string& bytes);
