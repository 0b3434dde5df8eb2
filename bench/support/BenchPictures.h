// Pictures the benchmarks make in memory, as the files a user would have.
#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <string>

// The picture's file bytes in the format; the picture is freed.
std::string encodePicture(FIBITMAP* image, FREE_IMAGE_FORMAT format, int flags = 0);
// A JPEG of the size with a coarse pattern (so it compresses as maps do, not as noise).
std::string makeMapJpeg(int width, int height);
// A picture of the format and size, filled with one shade.
std::string makeFlatPicture(FREE_IMAGE_FORMAT format, int width, int height, int bpp, uint8_t shade);
