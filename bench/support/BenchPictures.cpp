/*
 * Draws test pictures byte by byte into FreeImage bitmaps and turns them into file bytes in
 * memory. Both makers hand their bitmap to encodePicture, which unloads it, so neither frees it
 * nor may touch it afterwards.
 */
#include "support/BenchPictures.h"

std::string encodePicture(FIBITMAP* image, FREE_IMAGE_FORMAT format, int flags)
{
    FIMEMORY* memory = FreeImage_OpenMemory();
    FreeImage_SaveToMemory(format, image, memory, flags);
    FreeImage_Unload(image);
    BYTE* bytes = nullptr;
    DWORD size = 0;
    FreeImage_AcquireMemory(memory, &bytes, &size);
    // The bytes belong to the memory stream, so they are copied out before it is closed.
    std::string out(reinterpret_cast<const char*>(bytes), size);
    FreeImage_CloseMemory(memory);
    return out;
}

std::string makeMapJpeg(int width, int height)
{
    FIBITMAP* image = FreeImage_Allocate(width, height, 24);
    for (int y = 0; y < height; ++y)
    {
        BYTE* row = FreeImage_GetScanLine(image, y);
        for (int x = 0; x < width; ++x)
        {
            // Stored modulo 256: at x = 1280, y = 0 the sum is 20 * 13 = 260, kept as 4.
            row[x * 3 + 0] = BYTE((x / 64) * 13 + y / 97);
            row[x * 3 + 1] = BYTE((y / 64) * 29 + x / 51);
            row[x * 3 + 2] = BYTE(((x ^ y) / 128) * 7);
        }
    }
    return encodePicture(image, FIF_JPEG, JPEG_QUALITYNORMAL);
}

std::string makeFlatPicture(FREE_IMAGE_FORMAT format, int width, int height, int bpp, uint8_t shade)
{
    FIBITMAP* image = FreeImage_Allocate(width, height, bpp);
    for (int y = 0; y < height; ++y)
    {
        BYTE* row = FreeImage_GetScanLine(image, y);
        for (int x = 0; x < width * bpp / 8; ++x)
            row[x] = shade;
    }
    return encodePicture(image, format);
}
