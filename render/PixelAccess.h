// Pictures as plain pixel numbers, and how the layers above read, write and make bitmaps from them:
// CBitmap's own pixels unless replaced (tests use stand-ins).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class CBitmap;

// Pixels of a picture, 0xAARRGGBB, row by row from the top.
struct SPixelImage
{
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

struct SBitmapAccess
{
    bool (*readPixels)(const CBitmap* bitmap, SPixelImage& image) = nullptr;
    std::shared_ptr<CBitmap> (*createBitmap)(const SPixelImage& image) = nullptr;
    // Replaces the bitmap's picture in place (its size may change).
    bool (*writePixels)(CBitmap* bitmap, const SPixelImage& image) = nullptr;
};
void setBitmapAccess(const SBitmapAccess& access);
SBitmapAccess getBitmapAccess();
// The access of a drawing device, installed when a device is attached.
void installBitmapAccess();
