/*
 * Turns picture bytes into pixels the program can draw, edit and save, with FreeImage doing the
 * decoding. Bytes from memory or a file go through decodeMemory, which refuses unwanted formats
 * and sizes, and then loadDecoded spreads the picture over the textures of a bitmap, cut into
 * tiles for full-size pictures. Pixel reads and writes work between lock() and unlock(): lock()
 * provides a copy in memory, the pixel methods work on it, and unlock() uploads the tiles that
 * were written. The budgets, the count of pixels in use and the version numbers are shared by all
 * bitmaps and therefore atomic. The last part offers whole-bitmap reads and writes through a
 * replaceable table of functions, one set for the time before a device exists and one for
 * afterwards.
 */
#include "render/Bitmap.h"

#include "base/Log.h"
#include "base/SafePath.h"
#include "base/Session.h"
#include "io/AtomicFile.h"
#include "io/DataFile.h"
#include "platform/GlDevice.h"
#include "platform/PageMemory.h"
#include "render/Graphics.h"
#include "render/MaskFile.h"
#include "render/RenderFiles.h"

#include <FreeImage.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

// Filled by the first successful ensureArrowheadBitmap() and kept from then on, so callers share
// one bitmap and must not delete it.
CBitmap* gArrowheadBitmap = nullptr;

namespace
{
// Null means that the session's own campaign folder is used; setCampaignFolderProvider replaces
// it.
std::string (*gCampaignFolderProvider)() = nullptr;

std::string campaignFolder()
{
    if (gCampaignFolderProvider)
        return gCampaignFolderProvider();
    return gSession.getCampaignFolder();
}

// The flag is a plain bool without a lock, so the first call has to be over before a second thread
// needs the library. copyForMaskFile relies on this by calling it ahead of the encoding.
void ensureFreeImage()
{
    static bool initialised = false;
    if (!initialised)
    {
        FreeImage_Initialise(FALSE);
        initialised = true;
    }
}

// Bytes in memory, or (data null) a served file read as the library asks.
struct SMemoryReader
{
    const uint8_t* data;
    size_t size;
    // Stays between 0 and size: seekProc refuses targets outside and readProc moves by what it
    // delivered. The subtraction in readProc would wrap around if this were broken.
    size_t position;
    const CServedFile* file = nullptr;
};

// Works like fread: it delivers whole items and returns their number. With 30 bytes, position 10,
// size 4 and count 10, five items fit, 20 bytes are copied and the position becomes 30. A served
// file may deliver less than asked, and then the position moves by the whole items that arrived.
unsigned DLL_CALLCONV readProc(void* buffer, unsigned size, unsigned count, fi_handle handle)
{
    auto* reader = static_cast<SMemoryReader*>(handle);
    // The next step divides by the item size.
    if (size == 0)
        return 0;
    size_t available = (reader->size - reader->position) / size;
    size_t items = count < available ? count : available;
    if (reader->file)
        items = reader->file->readAt(reader->position, buffer, uint32_t(items * size)) / size;
    else
        std::memcpy(buffer, reader->data + reader->position, items * size);
    reader->position += items * size;
    return unsigned(items);
}

// The library's table has a slot for writing; pictures are only read through it, so this reports
// zero items written.
unsigned DLL_CALLCONV writeProc(void*, unsigned, unsigned, fi_handle)
{
    return 0;
}

// Works like fseek: 0 on success, -1 with the position unchanged on failure. A target equal to the
// size is allowed, since that is the end of the data, where the next read delivers nothing. An
// origin other than SEEK_SET and SEEK_CUR counts from the end.
int DLL_CALLCONV seekProc(fi_handle handle, long offset, int origin)
{
    auto* reader = static_cast<SMemoryReader*>(handle);
    long base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? long(reader->position) : long(reader->size);
    long target = base + offset;
    if (target < 0 || size_t(target) > reader->size)
        return -1;
    reader->position = size_t(target);
    return 0;
}

long DLL_CALLCONV tellProc(fi_handle handle)
{
    return long(static_cast<SMemoryReader*>(handle)->position);
}

// The four callbacks expect an SMemoryReader as their handle; the same table serves bytes in
// memory and served files.
FreeImageIO memoryIo()
{
    FreeImageIO io;
    io.read_proc = readProc;
    io.write_proc = writeProc;
    io.seek_proc = seekProc;
    io.tell_proc = tellProc;
    return io;
}

// Why a picture was not decoded, for the one log line that names the file.
enum class EImageRefusal
{
    kNone,
    kUnreadable,
    kUnknownType,
    kNotAccepted,
    kDamaged,
    kTooLarge,
    kSessionBudget,
};

// Filled by decodeMemory when it returns null and turned into the log line by logRefusal. The
// detail stays empty for the kinds whose text does not use it.
struct SImageRefusal
{
    EImageRefusal kind = EImageRefusal::kNone;
    std::string detail; // the format's name, or the claimed size
};

// Only the refusals for format, size and session budget carry a detail. kNone has no text of its
// own and falls through to the general sentence at the end.
std::string refusalText(const SImageRefusal& why)
{
    switch (why.kind)
    {
    case EImageRefusal::kUnreadable:
        return "Image unreadable";
    case EImageRefusal::kUnknownType:
        return "Image of an unknown type";
    case EImageRefusal::kNotAccepted:
        return "Image format not accepted (" + why.detail + ")";
    case EImageRefusal::kDamaged:
        return "Image damaged";
    case EImageRefusal::kTooLarge:
        return "Image too large (" + why.detail + ")";
    case EImageRefusal::kSessionBudget:
        return "Image not loaded, the session's pictures would pass their budget (" + why.detail + ")";
    case EImageRefusal::kNone:
        break;
    }
    return "Image not loaded";
}

void logRefusal(const std::string& name, const SImageRefusal& why)
{
    logMessage(refusalText(why) + ": " + (name.empty() ? std::string("(picture in memory)") : name),
               kLogRuntime, kLogWarning);
}

// Pictures are decoded up to the budget (world maps load as tiles); kMaxImagePixels stays the cap of what
// is made in one piece (polygon masks). Host and clients apply the same setting, so a picture a host
// shares costs its clients no more than the host would let it cost itself.
// Every change of any bitmap's pixels takes the next number: a version names one content of one bitmap.
std::atomic<uint64_t> gBitmapVersions{0};

// Both budgets count pixels. A megapixel here is 2 to the power of 20, or 1048576 pixels, which is
// why the texts shift by 20 to get back to megapixels.
std::atomic<int64_t> gDecodeBudget{kDefaultPictureMegapixels << 20};
std::atomic<int64_t> gSessionBudget{kDefaultSessionPictureMegapixels << 20};
// The sum of the charged pixels of the live bitmaps: create() adds, releaseAll() subtracts, and
// swapContent() moves a charge together with its pixels.
std::atomic<int64_t> gPixelsInUse{0};

// Whether a picture of the size fits beside the bitmaps the session holds; with the reason when not.
bool sessionAllows(int64_t width, int64_t height, std::string& detail)
{
    const int64_t inUse = gPixelsInUse.load(std::memory_order_relaxed);
    const int64_t budget = gSessionBudget.load(std::memory_order_relaxed);
    // Landing exactly on the budget still passes. Nothing is reserved here; the pixels are added
    // when create() has succeeded.
    if (inUse + width * height <= budget)
        return true;
    // The shift rounds down, so one and a half megapixels in use appear as 1 in the text.
    detail = std::to_string(width) + " x " + std::to_string(height) + " beside " +
             std::to_string(inUse >> 20) +
             " megapixels in use; the PictureSessionMegapixels setting allows " +
             std::to_string(budget >> 20) + " megapixels together";
    return false;
}

// The sides are tested before the product, so the multiplication runs only for positive sides
// within kMaxImageSide. The arithmetic is 64-bit, as the product of two int sides may pass 32
// bits.
bool sizeAllowed(int64_t width, int64_t height)
{
    return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
           width * height <= gDecodeBudget.load(std::memory_order_relaxed);
}

std::string tooLargeText(int64_t width, int64_t height)
{
    return std::to_string(width) + " x " + std::to_string(height) +
           "; the PictureMaxMegapixels setting allows " +
           std::to_string(gDecodeBudget.load(std::memory_order_relaxed) >> 20) + " megapixels";
}

// Pictures come from hosts. Only the raster formats that content uses are decoded: the library's
// decoders for the rarer ones (Photoshop among them) crash on a few damaged bytes.
bool formatAccepted(FREE_IMAGE_FORMAT format)
{
    // An accepted format must also have a reading decoder in the library at hand. FIF_UNKNOWN ends
    // in the default case, so callers may pass it without a test of their own.
    switch (format)
    {
    case FIF_PNG:
    case FIF_JPEG:
    case FIF_BMP:
    case FIF_GIF:
    case FIF_TARGA:
    case FIF_TIFF:
    case FIF_WEBP:
        return FreeImage_FIFSupportsReading(format) != 0;
    default:
        return false;
    }
}

// The size of the first picture of a GIF file (the one the decoder allocates for); false when the bytes
// end before its descriptor.
bool gifFirstImageSize(const uint8_t* data, size_t size, int64_t& width, int64_t& height)
{
    // GIF stores 16-bit numbers with the low byte first: the bytes 0x40 0x01 give 64 + 256 = 320.
    // The caller checks that both bytes exist.
    auto word = [&](size_t at) { return int64_t(data[at]) | int64_t(data[at + 1]) << 8; };
    if (size < 13)
        return false;
    // The 6-byte signature and the 7-byte screen descriptor come first; byte 10 holds the flags of
    // the screen descriptor.
    size_t at = 13;
    // The top bit announces a global colour table, and the low three bits n give its length of 3 *
    // 2^(n+1) bytes. With n = 7 that is 3 << 8 = 768 bytes to skip.
    if (data[10] & 0x80)
        at += size_t(3) << ((data[10] & 7) + 1);
    while (at < size)
    {
        // An image descriptor: its marker byte, then left, top, width and height as 16-bit words.
        // Width therefore lies 5 and height 7 bytes after the marker, and 9 bytes must be present.
        if (data[at] == 0x2c)
        {
            if (size - at < 9)
                return false;
            width = word(at + 5);
            height = word(at + 7);
            return true;
        }
        // Besides images only extensions can be stepped over; anything else, the closing trailer
        // byte included, ends the search without a size.
        if (data[at] != 0x21 || size - at < 2)
            return false;
        // An extension: its label, then sub-blocks until one of length 0.
        at += 2;
        // Each sub-block is a length byte followed by that many bytes. A length that points beyond
        // the data pushes the position past the size; both loops compare before they read, so such
        // a file ends in false.
        while (at < size && data[at] != 0)
            at += size_t(data[at]) + 1;
        ++at;
    }
    return false;
}

// Decodes from memory; the header is read first where the format allows, so that a picture claiming an
// enormous size is refused before its pixels are allocated. Null with the reason when refused.
// The format the library recognises in the bytes; FIF_UNKNOWN for none.
FREE_IMAGE_FORMAT formatOfReader(SMemoryReader reader)
{
    // The reader is a copy, so probing the format leaves the caller's position where it was.
    FreeImageIO io = memoryIo();
    // The library takes the size as an int. A larger one is passed as 0 instead of turning
    // negative.
    return FreeImage_GetFileTypeFromHandle(&io, &reader, int(reader.size < 0x7fffffff ? reader.size : 0));
}

FREE_IMAGE_FORMAT formatOfBytes(const void* data, size_t size)
{
    return formatOfReader(SMemoryReader{static_cast<const uint8_t*>(data), size, 0});
}

// Whether a PNG is whole: chunks that each carry their right checksum, up to the closing IEND chunk. A
// damaged or cut-off PNG is refused before the decoder sees it: the image library of Debian 13 frees memory
// twice on its way out of a PNG whose decoding failed.
bool pngIsWhole(const uint8_t* bytes, size_t size)
{
    if (size < 8)
        return false;
    // The signature bytes are stepped over, not compared; decodeMemory calls this once the format
    // is settled as PNG.
    size_t at = 8; // the signature
    // The smallest chunk is 12 bytes: length, type and checksum of 4 bytes each. IEND has no data
    // and takes exactly these 12. The position does not exceed the size, so the subtraction cannot
    // wrap.
    while (size - at >= 12)
    {
        uint32_t length = uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 |
                          uint32_t(bytes[at + 2]) << 8 | uint32_t(bytes[at + 3]);
        // The PNG standard limits a chunk to 2^31 - 1 bytes. The limit also keeps 4 + length
        // within the 32-bit count that crc32 takes.
        if (length > 0x7fffffffu)
            return false;
        // Compared by subtracting from the size, so that a huge claimed length cannot overflow a
        // sum and appear to fit.
        if (size - at - 12 < length)
            return false;
        const uint8_t* typeAndData = bytes + at + 4;
        const uint8_t* stored = typeAndData + 4 + length;
        uint32_t expected = uint32_t(stored[0]) << 24 | uint32_t(stored[1]) << 16 | uint32_t(stored[2]) << 8 |
                            uint32_t(stored[3]);
        // The checksum covers the chunk's type and data but not its length field, hence 4 + length
        // bytes starting at the type.
        if (uint32_t(crc32(crc32(0L, Z_NULL, 0), typeAndData, uInt(4 + length))) != expected)
            return false;
        if (std::memcmp(typeAndData, "IEND", 4) == 0)
            return true;
        // The length check above keeps the new position at or below the size.
        at += 12 + size_t(length);
    }
    return false;
}

// Settles the format, checks the size from the header, then decodes and checks again. The caller
// owns the returned picture and frees it with freeImage. On null, the reason is in why; on
// success, why is left as it came.
FIBITMAP* decodeMemory(const void* data, size_t size, FREE_IMAGE_FORMAT hint, int flags, SImageRefusal& why)
{
    ensureFreeImage();
    // Records the reason and yields null, so every refusal below is a single return.
    auto refuse = [&why](EImageRefusal kind, std::string detail = std::string()) -> FIBITMAP*
    {
        why.kind = kind;
        why.detail = std::move(detail);
        return nullptr;
    };
    if (!data || size == 0)
        return refuse(EImageRefusal::kDamaged);
    FREE_IMAGE_FORMAT format = formatOfBytes(data, size);
    // The content decides and the hint, taken from a file name, is the fallback. It matters for
    // formats such as TARGA, whose files need not begin with a recognisable signature.
    if (format == FIF_UNKNOWN)
        format = hint;
    FreeImageIO io = memoryIo();
    SMemoryReader reader{static_cast<const uint8_t*>(data), size, 0};
    if (format == FIF_UNKNOWN)
        return refuse(EImageRefusal::kUnknownType);
    if (!formatAccepted(format))
    {
        const char* name = FreeImage_GetFormatFromFIF(format);
        return refuse(EImageRefusal::kNotAccepted, name ? name : "?");
    }
    if (format == FIF_GIF)
    {
        // The GIF decoder cannot read the header alone: take the first picture's size from the bytes.
        int64_t width = 0;
        int64_t height = 0;
        // When no size is found the picture still goes to the decoder, and the checks after
        // decoding apply to it.
        if (gifFirstImageSize(static_cast<const uint8_t*>(data), size, width, height))
        {
            if (!sizeAllowed(width, height))
                return refuse(EImageRefusal::kTooLarge, tooLargeText(width, height));
            if (std::string detail; !sessionAllows(width, height, detail))
                return refuse(EImageRefusal::kSessionBudget, detail);
        }
    }
    else if (FreeImage_FIFSupportsNoPixels(format))
    {
        reader.position = 0;
        // With this flag the library returns a bitmap that has a size but no pixels, so a header
        // claiming an enormous picture costs no pixel memory here.
        FIBITMAP* header = FreeImage_LoadFromHandle(format, &io, &reader, flags | FIF_LOAD_NOPIXELS);
        if (!header)
            return refuse(EImageRefusal::kDamaged);
        int64_t width = FreeImage_GetWidth(header);
        int64_t height = FreeImage_GetHeight(header);
        FreeImage_Unload(header);
        if (!sizeAllowed(width, height))
            return refuse(EImageRefusal::kTooLarge, tooLargeText(width, height));
        if (std::string detail; !sessionAllows(width, height, detail))
            return refuse(EImageRefusal::kSessionBudget, detail);
    }
    // Reads through the whole file, so it runs after the cheaper size checks and directly before
    // the real decoding.
    if (format == FIF_PNG && !pngIsWhole(static_cast<const uint8_t*>(data), size))
        return refuse(EImageRefusal::kDamaged);
    // Reading the header moved the position; the decoder has to start at the first byte again.
    reader.position = 0;
    FIBITMAP* image = FreeImage_LoadFromHandle(format, &io, &reader, flags);
    if (!image)
        return refuse(EImageRefusal::kDamaged);
    int64_t width = FreeImage_GetWidth(image);
    int64_t height = FreeImage_GetHeight(image);
    // Checked again on the decoded picture: formats without a header-only mode, and GIFs whose
    // size was not found in the bytes, have not been checked until now.
    if (!sizeAllowed(width, height))
    {
        FreeImage_Unload(image);
        return refuse(EImageRefusal::kTooLarge, tooLargeText(width, height));
    }
    if (std::string detail; !sessionAllows(width, height, detail))
    {
        FreeImage_Unload(image);
        return refuse(EImageRefusal::kSessionBudget, detail);
    }
    return image;
}

// Keeps the high byte without rounding: 0x80FF becomes 0x80, and 0xFFFF becomes 0xFF.
uint8_t from16(uint16_t value)
{
    return uint8_t(value >> 8);
}

// Rounds to the nearest step: 0.5 gives 127.5 + 0.5 = 128. Values of 1 and above give 255,
// negative ones 0.
uint8_t fromFloat(float value)
{
    // NaN fails both comparisons and becomes 0.
    return value > 0.0f ? (value < 1.0f ? uint8_t(value * 255.0f + 0.5f) : uint8_t(255)) : uint8_t(0);
}

// A 32-bit copy of a picture whose samples are 16-bit or floating point (16-bit grey and colour PNG and
// TIFF, floating-point TIFF), which the 32-bit conversion of the library refuses. Samples keep their
// scale: the top 8 bits of 16, floats 0 to 1 clamped. Other non-standard types go through the library's
// own conversion to 8-bit grey. Null when the type cannot be converted.
FIBITMAP* standardCopy(FIBITMAP* image)
{
    // The picture passed in stays with the caller, who frees it whether or not a copy comes back.
    FREE_IMAGE_TYPE type = FreeImage_GetImageType(image);
    int channels = 0;
    bool isFloat = false;
    switch (type)
    {
    case FIT_UINT16:
        channels = 1;
        break;
    case FIT_RGB16:
        channels = 3;
        break;
    case FIT_RGBA16:
        channels = 4;
        break;
    case FIT_FLOAT:
        channels = 1;
        isFloat = true;
        break;
    case FIT_RGBF:
        channels = 3;
        isFloat = true;
        break;
    case FIT_RGBAF:
        channels = 4;
        isFloat = true;
        break;
    default:
        // TRUE asks the library to scale the values linearly into 0..255.
        return FreeImage_ConvertToStandardType(image, TRUE);
    }
    unsigned width = FreeImage_GetWidth(image);
    unsigned height = FreeImage_GetHeight(image);
    FIBITMAP* out = FreeImage_Allocate(int(width), int(height), 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK,
                                       FI_RGBA_BLUE_MASK);
    if (!out)
        return nullptr;
    for (unsigned y = 0; y < height; ++y)
    {
        // Both pictures store their rows bottom-up, so the same row number fits both and nothing
        // has to be flipped.
        const uint8_t* source = FreeImage_GetScanLine(image, int(y));
        uint8_t* target = FreeImage_GetScanLine(out, int(y));
        for (unsigned x = 0; x < width; ++x, target += 4)
        {
            // The alpha starts as 255, which is what pictures of one or three channels keep.
            uint8_t sample[4] = {0, 0, 0, 255};
            for (int c = 0; c < channels; ++c)
            {
                // Counted in samples, not bytes: with three channels, x = 2 and c = 1 give sample
                // 7, which starts at byte 14 for 16-bit and at byte 28 for floating-point samples.
                size_t at = size_t(x) * channels + c;
                if (isFloat)
                {
                    float value;
                    // Copied rather than read through a cast pointer, which would break the
                    // language's aliasing rules.
                    std::memcpy(&value, source + at * 4, 4);
                    sample[c] = fromFloat(value);
                }
                else
                {
                    uint16_t value;
                    std::memcpy(&value, source + at * 2, 2);
                    sample[c] = from16(value);
                }
            }
            // Grey has one sample; it is repeated so that red, green and blue are equal.
            if (channels == 1)
                sample[1] = sample[2] = sample[0];
            target[FI_RGBA_RED] = sample[0];
            target[FI_RGBA_GREEN] = sample[1];
            target[FI_RGBA_BLUE] = sample[2];
            target[FI_RGBA_ALPHA] = sample[3];
        }
    }
    return out;
}

// The picture as 32 bits per pixel, blue, green, red and alpha; the original is freed.
FIBITMAP* to32Bits(FIBITMAP* image)
{
    // The caller gives up its pointer in every case, including a null result, and continues with
    // the returned one.
    if (!image)
        return nullptr;
    if (FreeImage_GetImageType(image) != FIT_BITMAP)
    {
        FIBITMAP* standard = standardCopy(image);
        FreeImage_Unload(image);
        image = standard;
        if (!image)
            return nullptr;
    }
    // Already in the wanted layout: this very bitmap goes back, not a copy.
    if (FreeImage_GetBPP(image) == 32)
        return image;
    FIBITMAP* converted = FreeImage_ConvertTo32Bits(image);
    FreeImage_Unload(image);
    return converted;
}

// Blue, green and red pixels to blue, green, red and an opaque alpha. Four pixels are three whole words
// read and four written.
void expandRow24Words(const uint8_t* from, uint8_t* to, int count)
{
    int x = 0;
    for (; x + 4 <= count; x += 4, from += 12, to += 16)
    {
        uint32_t w[3];
        std::memcpy(w, from, 12);
        // On a little-endian machine the three words hold B0 G0 R0 B1, G1 R1 B2 G2 and R2 B3 G3
        // R3. The second pixel takes B1 from the top of the first word and G1 R1 from the second.
        // The neighbour's byte that lands in the alpha position is overwritten by the OR with
        // 0xFF.
        const uint32_t pixels[4] = {
            w[0] | 0xFF000000u,
            w[0] >> 24 | w[1] << 8 | 0xFF000000u,
            w[1] >> 16 | w[2] << 16 | 0xFF000000u,
            w[2] >> 8 | 0xFF000000u,
        };
        std::memcpy(to, pixels, 16);
    }
    // The zero to three pixels that do not fill a group of four, one at a time.
    for (; x < count; ++x, from += 3, to += 4)
    {
        to[0] = from[0];
        to[1] = from[1];
        to[2] = from[2];
        to[3] = 0xFF;
    }
}

#if defined(__x86_64__) || defined(__i386__)
// The same with one byte shuffle per four pixels. Each load reads 16 bytes of which 12 are used, so the
// last pixels of the row (which may end the picture) go through the word loop.
__attribute__((target("ssse3"))) void expandRow24Shuffled(const uint8_t* from, uint8_t* to, int count)
{
    // Each group of three source bytes gets a fourth position; -1 makes the shuffle write 0 there,
    // which the OR then turns into an alpha of 255.
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
    int x = 0;
    // 16 bytes are five pixels and a third, so six must be left for a load to stay inside the row.
    // With 10 pixels the loop runs at x = 0 and x = 4 and leaves two.
    for (; x + 6 <= count; x += 4, from += 12, to += 16)
    {
        __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                         _mm_or_si128(_mm_shuffle_epi8(packed, spread), opaque));
    }
    // The pointers have moved along with x, so this continues exactly where the loop stopped.
    expandRow24Words(from, to, count - x);
}

void expandRow24(const uint8_t* from, uint8_t* to, int count)
{
    // The processor is asked once; later rows reuse the answer.
    static const bool shuffles = __builtin_cpu_supports("ssse3");
    if (shuffles)
        expandRow24Shuffled(from, to, count);
    else
        expandRow24Words(from, to, count);
}
#else
void expandRow24(const uint8_t* from, uint8_t* to, int count)
{
    expandRow24Words(from, to, count);
}
#endif

// Rounds up, so a started tile counts whole. With tiles of 512, the size implied by the shift by 9
// in lockedTile, 512 needs one tile and 513 needs two.
int tilesFor(int size)
{
    return (size + CBitmap::kTileSize - 1) / CBitmap::kTileSize;
}
} // namespace

// Bytes in memory have no file name to give a hint, so the content alone must reveal the format.
// The name serves the log line. The caller owns the result.
FIBITMAP* loadImageFromMemory(const void* data, size_t size, int flags, const std::string& name)
{
    SImageRefusal why;
    FIBITMAP* image = decodeMemory(data, size, FIF_UNKNOWN, flags, why);
    if (!image)
        logRefusal(name, why);
    return image;
}

// The whole file is read first and decoded from memory, so files pass the same checks as pictures
// in memory. The extension serves as the hint. The caller owns the result.
FIBITMAP* loadImageFile(const std::string& path, int flags)
{
    // Needed before decodeMemory does the same, because the format lookup by file name already
    // uses the library.
    ensureFreeImage();
    std::string bytes;
    SImageRefusal why;
    FIBITMAP* image = nullptr;
    if (!readRenderFileBytes(path, bytes))
        why.kind = EImageRefusal::kUnreadable;
    else
        image =
            decodeMemory(bytes.data(), bytes.size(), FreeImage_GetFIFFromFilename(path.c_str()), flags, why);
    if (!image)
        logRefusal(path, why);
    return image;
}

// Writes the PNG format directly with zlib, one byte per pixel, from a plane of width * height
// bytes with the top row first. Returns an empty vector for a null plane, a side of 0 or less, or
// a compression failure.
std::vector<uint8_t> encodeGreyPng(const uint8_t* plane, int width, int height)
{
    std::vector<uint8_t> png;
    if (!plane || width <= 0 || height <= 0)
        return png;
    // PNG numbers have the high byte first: 0x12345678 is stored as 12 34 56 78.
    auto put32 = [&png](uint32_t value)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            png.push_back(uint8_t(value >> shift));
    };
    auto chunk = [&](const char* type, const uint8_t* data, size_t size)
    {
        put32(uint32_t(size));
        // An offset rather than a pointer, since the inserts below may move the vector's memory.
        // It marks the type, where the checksum begins.
        const size_t start = png.size();
        png.insert(png.end(), type, type + 4);
        if (size)
            png.insert(png.end(), data, data + size);
        put32(uint32_t(crc32(crc32(0L, Z_NULL, 0), png.data() + start, uInt(size + 4))));
    };
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    png.assign(kSignature, kSignature + 8);
    // Width and height, then bit depth 8, colour type 0 (grey), and 0 for compression, filter
    // method and no interlacing.
    const uint8_t header[13] = {uint8_t(width >> 24),
                                uint8_t(width >> 16),
                                uint8_t(width >> 8),
                                uint8_t(width),
                                uint8_t(height >> 24),
                                uint8_t(height >> 16),
                                uint8_t(height >> 8),
                                uint8_t(height),
                                8,
                                0,
                                0,
                                0,
                                0};
    chunk("IHDR", header, sizeof header);
    // Each row behind its filter byte (0, none), deflated as one stream in pieces of IDAT.
    z_stream zs{};
    if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK)
        return {};
    // Compressed data is collected here and written as one IDAT chunk per round, so a chunk has at
    // most 1 MiB of data.
    std::vector<uint8_t> out(1 << 20);
    const uint8_t filter = 0;
    // Feeds one piece into the compressor and writes out whatever it yields. Small rows often
    // yield nothing at first, because the compressor holds data back until it has enough or is
    // told to finish.
    auto pump = [&](const uint8_t* data, size_t size, int flush)
    {
        zs.next_in = const_cast<Bytef*>(data);
        zs.avail_in = uInt(size);
        // A completely filled buffer means that more output may be waiting, so the loop goes round
        // again until some room is left.
        do
        {
            zs.next_out = out.data();
            zs.avail_out = uInt(out.size());
            // Z_BUF_ERROR is no failure: it says that this call could make no progress, as happens
            // when the previous round had filled the buffer exactly.
            if (deflate(&zs, flush) == Z_STREAM_ERROR)
                return false;
            const size_t made = out.size() - zs.avail_out;
            if (made)
                chunk("IDAT", out.data(), made);
        } while (zs.avail_out == 0 || (flush == Z_FINISH && zs.avail_in > 0));
        return true;
    };
    bool ok = true;
    for (int y = 0; y < height && ok; ++y)
        ok = pump(&filter, 1, Z_NO_FLUSH) && pump(plane + size_t(y) * width, size_t(width), Z_NO_FLUSH);
    // Without the finishing call the data still held by the compressor, and the end of the stream,
    // would be absent from the file.
    ok = ok && pump(nullptr, 0, Z_FINISH);
    // Reached after success and failure alike, so the compressor's memory is freed on both ways
    // out.
    deflateEnd(&zs);
    if (!ok)
        return {};
    chunk("IEND", nullptr, 0);
    return png;
}

// In pixels, not megapixels. Pictures already loaded are unaffected; the next size check uses the
// new value.
void setPictureDecodeBudget(int64_t pixels)
{
    gDecodeBudget.store(pixels, std::memory_order_relaxed);
}

// In pixels. A budget below what is already in use frees nothing, but refuses further pictures
// until enough bitmaps are released.
void setSessionPictureBudget(int64_t pixels)
{
    gSessionBudget.store(pixels, std::memory_order_relaxed);
}

int64_t sessionPixelsInUse()
{
    return gPixelsInUse.load(std::memory_order_relaxed);
}

void freeImage(FIBITMAP* image)
{
    if (image)
        FreeImage_Unload(image);
}

void startImageLibrary()
{
    FreeImage_Initialise(FALSE);
}

void stopImageLibrary()
{
    FreeImage_DeInitialise();
}

// Looks at the file's content and ignores its name, unlike canLoadImageFile, which falls back to
// the extension.
bool isImageFileByContent(const std::string& path)
{
    ensureFreeImage();
    // Only formats that loading accepts: a folder scan must not list pictures that then fail to load.
    FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
    return format != FIF_UNKNOWN && formatAccepted(format);
}

// Judges by the name alone, without opening the file and without regard to case.
bool hasPictureExtension(const std::string& path)
{
    static const char* const kExtensions[] = {"png", "jpg", "jpeg", "bmp", "gif",
                                              "tga", "tif", "tiff", "webp"};
    const size_t dot = path.rfind('.');
    // A dot followed by a slash belongs to a folder: "maps.old/readme" has no extension.
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
        return false;
    std::string extension = path.substr(dot + 1);
    // tolower is undefined for negative values, which bytes above 127 would be as plain char;
    // hence the cast.
    for (char& c : extension)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* known : kExtensions)
    {
        if (extension == known)
            return true;
    }
    return false;
}

// True for each format the library recognises, also for those that formatAccepted refuses, so true
// does not promise that loading succeeds.
bool isImageBytes(const void* data, size_t size)
{
    ensureFreeImage();
    if (!data || size == 0)
        return false;
    return formatOfBytes(data, size) != FIF_UNKNOWN;
}

// Gives the extension without its dot, derived from the content. Empty when there is no data or
// the format is unknown.
std::string pictureExtensionOf(const void* data, size_t size)
{
    ensureFreeImage();
    const FREE_IMAGE_FORMAT format = data && size > 0 ? formatOfBytes(data, size) : FIF_UNKNOWN;
    const char* extensions = format == FIF_UNKNOWN ? nullptr : FreeImage_GetFIFExtensionList(format);
    if (!extensions)
        return std::string();
    const std::string list = extensions;
    // The library lists extensions separated by commas, and the first is taken: "tif,tiff" gives
    // "tif". Without a comma, find returns npos and the whole text is used.
    return list.substr(0, list.find(','));
}

bool isImageData(const CDataFile* file)
{
    return file && file->getBuffer() && isImageBytes(file->getBuffer(), file->getSize());
}

// Reads from the served file just the parts the library asks for to recognise the format, so the
// file need not be in memory as a whole.
bool isImageData(const CServedFile& file)
{
    ensureFreeImage();
    return file.getSize() > 0 &&
           formatOfReader(SMemoryReader{nullptr, file.getSize(), 0, &file}) != FIF_UNKNOWN;
}

// The content decides first; a file that is not recognised, or cannot be read, is judged by its
// extension. True therefore means an accepted format, not an undamaged picture.
bool canLoadImageFile(const std::string& path)
{
    ensureFreeImage();
    FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
    if (format == FIF_UNKNOWN)
        format = FreeImage_GetFIFFromFilename(path.c_str());
    return formatAccepted(format);
}

// Passing null returns to the session's folder.
void setCampaignFolderProvider(std::string (*provider)())
{
    gCampaignFolderProvider = provider;
}

CBitmap::CBitmap()
{
    CDXCore::registerObject(this);
}

CBitmap::~CBitmap()
{
    releaseAll();
    CDXCore::unregisterObject(this);
}

// fetch_add returns the number before the increase, so the added 1 makes the result the new
// number, and no two changes share one.
void CBitmap::touch()
{
    m_version = gBitmapVersions.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Equal numbers from two calls mean unchanged content. Writes made under a lock count when
// unlock() calls touch(), not at the single pixel.
uint64_t CBitmap::contentVersion() const
{
    // The device draws into render targets: their content is never known to be unchanged.
    return m_renderTarget ? gBitmapVersions.fetch_add(1, std::memory_order_relaxed) + 1 : m_version;
}

// Copies the alpha bytes of some rows, top row first, to out, which must have room for rowCount *
// width bytes. An unlocked bitmap is locked for these rows only and unlocked again; a lock that
// the caller holds is used as it is and stays.
bool CBitmap::copyAlphaRows(int firstRow, int rowCount, uint8_t* out)
{
    if (!m_created || firstRow < 0 || rowCount <= 0 || firstRow + rowCount > m_height)
        return false;
    const bool lockedHere = !m_locked;
    RECT band{0, firstRow, m_width, firstRow + rowCount};
    if (lockedHere && !lock(&band))
        return false;
    for (int y = firstRow; y < firstRow + rowCount; ++y)
    {
        uint8_t* row = out + size_t(y - firstRow) * m_width;
        // Goes along the row one tile at a time. A bitmap of a single column takes the full width
        // in one step, because an untiled one may be wider than a tile.
        for (int left = 0; left<m_width; left += m_across> 1 ? kTileSize : m_width)
        {
            int localX = 0;
            int localY = 0;
            const STile* tile = lockedTile(left, y, localX, localY);
            const int count = m_across > 1 ? std::min(kTileSize, m_width - left) : m_width;
            if (!tile || !tile->lockBits)
            {
                // Unlocked rows read as transparent; packed pictures are opaque.
                std::memset(row + left, tile ? 0xFF : 0, size_t(count));
                continue;
            }
            const RECT& a = tile->lockArea;
            // The locked memory begins at the corner of the locked area, so that corner is
            // subtracted. The 3 leads to the alpha byte of the first pixel, and each further one
            // lies 4 bytes on.
            const uint8_t* from =
                tile->lockBits + size_t(localY - a.top) * tile->lockPitch + size_t(localX - a.left) * 4 + 3;
            for (int x = 0; x < count; ++x)
                row[left + x] = from[size_t(x) * 4];
        }
    }
    if (lockedHere)
        unlock();
    return true;
}

// Brings the bitmap back to an empty state and may be called repeatedly. Width, height and kind
// keep their last values; m_created tells whether there is content.
void CBitmap::releaseAll()
{
    touch();
    m_graphics.reset();
    for (STile& tile : m_tiles)
        if (tile.texture && gDevice)
            gDevice->deleteTexture(tile.texture);
    // The tiles go before m_decoded, since packed tiles point into its rows.
    m_tiles.clear();
    m_decoded.reset();
    m_packedTiles = 0;
    // The exchange leaves a charge of 0 behind, so a second release does not subtract the same
    // pixels again.
    gPixelsInUse.fetch_sub(std::exchange(m_chargedPixels, 0), std::memory_order_relaxed);
    m_locked = false;
    m_created = false;
    m_across = 0;
    m_down = 0;
}

// Gives up the textures of render targets and leaves other bitmaps alone. Size and kind stay,
// because restoreDeviceObjects builds the new texture from them.
void CBitmap::releaseDeviceObjects()
{
    if (m_kind != kBitmapRenderTarget)
        return;
    m_graphics.reset();
    for (STile& tile : m_tiles)
    {
        if (tile.texture && gDevice)
            gDevice->deleteTexture(tile.texture);
        tile.texture = 0;
    }
}

// Brings a render target back at its former size with a new texture; what had been drawn into it
// has to be drawn again.
void CBitmap::restoreDeviceObjects()
{
    if (m_kind != kBitmapRenderTarget)
        return;
    int width = m_width;
    int height = m_height;
    createRenderTarget(width, height);
}

// How m_decoded frees the decoded picture that packed tiles read from.
void CBitmap::SDecodedRelease::operator()(FIBITMAP* image) const noexcept
{
    FreeImage_Unload(image);
}

// Memory from here goes back through releasePopulated, which needs the same byte count again.
void* CBitmap::allocatePopulated(size_t bytes)
{
    return qmplat::allocatePopulatedPages(bytes);
}

void CBitmap::releasePopulated(void* at, size_t bytes) noexcept
{
    qmplat::releasePages(at, bytes);
}

// 0 stands for no texture: an index out of range, or a tile held in system memory.
uint32_t CBitmap::texture(int tile) const
{
    return tile >= 0 && tile < int(m_tiles.size()) ? m_tiles[tile].texture : 0;
}

// The tile's place within the picture; tiles are numbered row by row. With tiles of 512, a picture
// of 1000 x 600 has two columns and two rows, and tile 3 gives left 512, top 512, right 1000 and
// bottom 600. An invalid index gives an empty rectangle.
RECT CBitmap::tileRect(int tile) const
{
    if (m_across <= 0 || tile < 0 || tile >= int(m_tiles.size()))
        return RECT();
    int column = tile % m_across;
    int row = tile / m_across;
    int left = m_across == 1 && m_down == 1 ? 0 : column * kTileSize;
    int top = m_across == 1 && m_down == 1 ? 0 : row * kTileSize;
    return RECT{left, top, left + m_tiles[tile].width, top + m_tiles[tile].height};
}

// Earlier content is released first, so it is gone even when false is returned. The new pixels are
// transparent black. Untiled bitmaps are one tile of the full size, whatever that is.
bool CBitmap::create(int width, int height, bool systemMemory, bool tiled, EBitmapCharge charge)
{
    releaseAll();
    if (width <= 0 || height <= 0)
        return false;
    try
    {
        m_across = tiled ? tilesFor(width) : 1;
        m_down = tiled ? tilesFor(height) : 1;
        m_tiles.resize(size_t(m_across) * m_down);
        for (int i = 0; i < int(m_tiles.size()); ++i)
        {
            STile& tile = m_tiles[i];
            int column = i % m_across;
            int row = i / m_across;
            // The last column and the last row get what remains: 1000 pixels with tiles of 512
            // make tiles of 512 and 488.
            tile.width = tiled ? std::min(kTileSize, width - column * kTileSize) : width;
            tile.height = tiled ? std::min(kTileSize, height - row * kTileSize) : height;
            // A missing device and a failed texture throw the same exception as a lack of memory,
            // so all three end in the one cleanup below.
            if (systemMemory)
                tile.memory.assign(size_t(tile.width) * tile.height * 4, 0);
            else if (!gDevice || !(tile.texture = gDevice->createTexture(tile.width, tile.height, false)))
                throw std::bad_alloc();
        }
    }
    catch (const std::bad_alloc&)
    {
        // Frees the textures of the tiles made before the failure. Nothing has been charged yet at
        // this point.
        releaseAll();
        // Failures of tiled bitmaps are not logged here; their callers see just the false.
        if (!tiled)
            logMessage(systemMemory ? "D3DXCreateTexture failed - D3DPOOL_SYSTEMMEM"
                                    : "D3DXCreateTexture failed - D3DPOOL_MANAGED",
                       kLogRuntime, kLogError);
        return false;
    }
    m_created = true;
    m_width = width;
    m_height = height;
    // The charge is remembered per bitmap, so releaseAll subtracts exactly what was added, which
    // is 0 for an uncounted bitmap.
    m_chargedPixels = charge == EBitmapCharge::Counted ? int64_t(width) * height : 0;
    gPixelsInUse.fetch_add(m_chargedPixels, std::memory_order_relaxed);
    m_renderTarget = false;
    m_kind = systemMemory ? kBitmapSystemMemory : kBitmapManaged;
    return true;
}

bool CBitmap::createRenderTarget(int width, int height)
{
    releaseAll();
    // Kind and size are set before the texture is made, so that after a failure
    // restoreDeviceObjects can try again with the same values.
    m_kind = kBitmapRenderTarget;
    m_renderTarget = true;
    m_width = width;
    m_height = height;
    uint32_t texture = gDevice && width > 0 && height > 0 ? gDevice->createTexture(width, height, true) : 0;
    if (!texture)
    {
        logMessage("D3DXCreateTexture failed - (" + std::to_string(width) + "," + std::to_string(height) +
                       ") - D3DUSAGE_RENDERTARGET - D3DPOOL_DEFAULT - E_OUTOFMEMORY",
                   kLogRuntime, kLogError);
        return false;
    }
    m_tiles.resize(1);
    m_tiles[0].texture = texture;
    m_tiles[0].width = width;
    m_tiles[0].height = height;
    // The texture's content has to be read from the device and must not be taken for the zeros of
    // a new tile.
    m_tiles[0].fresh = false;
    m_across = 1;
    m_down = 1;
    m_created = true;
    return true;
}

// Returns width * height pixels. They stay 0 when the source is empty or the library fails, so the
// caller gets a transparent picture instead of an error.
SPixelImage CBitmap::rescalePixels(const SPixelImage& image, int width, int height)
{
    SPixelImage result;
    result.width = width;
    result.height = height;
    result.pixels.assign(static_cast<size_t>(width) * height, 0);
    // Equal sizes are copied unchanged, which spares the filter and keeps the pixels exact.
    if (image.width == width && image.height == height)
    {
        result.pixels = image.pixels;
        return result;
    }
    if (image.width <= 0 || image.height <= 0 || width <= 0 || height <= 0)
    {
        return result;
    }
    FIBITMAP* source = FreeImage_Allocate(image.width, image.height, 32);
    if (source == nullptr)
    {
        return result;
    }
    // FreeImage keeps rows bottom-up.
    for (int y = 0; y < image.height; ++y)
    {
        auto* row = reinterpret_cast<uint32_t*>(FreeImage_GetScanLine(source, image.height - 1 - y));
        std::copy_n(image.pixels.begin() + static_cast<size_t>(y) * image.width, image.width, row);
    }
    if (FIBITMAP* scaled = FreeImage_Rescale(source, width, height, FILTER_BICUBIC))
    {
        for (int y = 0; y < height; ++y)
        {
            auto* row = reinterpret_cast<const uint32_t*>(FreeImage_GetScanLine(scaled, height - 1 - y));
            std::copy_n(row, width, result.pixels.begin() + static_cast<size_t>(y) * width);
        }
        FreeImage_Unload(scaled);
    }
    FreeImage_Unload(source);
    return result;
}

// Takes over the decoded picture: it is freed, or kept in m_decoded, whichever result is returned.
// With fullSize the picture keeps its size and is cut into tiles; without, it becomes a single
// texture with sides of at most 2048.
bool CBitmap::loadDecoded(FIBITMAP* decoded, bool fullSize, const std::string& name)
{
    if (!decoded)
        return false;
    // Plain 24-bit pictures at their size (most maps) are spread straight into the tiles: a converted
    // 32-bit copy of a large map would cost as much again as decoding it.
    bool direct24 =
        FreeImage_GetImageType(decoded) == FIT_BITMAP && FreeImage_GetBPP(decoded) == 24 &&
        (fullSize || (FreeImage_GetWidth(decoded) <= 2048 && FreeImage_GetHeight(decoded) <= 2048));
    // A 24-bit picture that needs no rescaling is used as it is; everything else continues as 32
    // bits.
    FIBITMAP* image = direct24 ? decoded : to32Bits(decoded);
    if (!image)
    {
        logRefusal(name, SImageRefusal{EImageRefusal::kUnknownType, {}});
        return false;
    }
    int width = int(FreeImage_GetWidth(image));
    int height = int(FreeImage_GetHeight(image));
    if (width <= 0 || height <= 0)
    {
        FreeImage_Unload(image);
        return false;
    }
    if (!fullSize && (width > 2048 || height > 2048))
    {
        // The longer side becomes 2048 and the other follows in proportion: 4096 x 1024 gives 1024
        // * 2048 / 4096 = 512, so 2048 x 512. The product is 64-bit, since it could pass the range
        // of int.
        int newWidth = 2048;
        int newHeight = 2048;
        if (height < width)
            newHeight = int(int64_t(height) * 2048 / width);
        else
            newWidth = int(int64_t(width) * 2048 / height);
        // A very thin picture would get a side of 0, which the rescale refuses.
        newWidth = std::max(newWidth, 1);
        newHeight = std::max(newHeight, 1);
        FIBITMAP* scaled = FreeImage_Rescale(image, newWidth, newHeight, FILTER_BICUBIC);
        FreeImage_Unload(image);
        if (!scaled)
        {
            logMessage("Could not rescale image (" + std::to_string(width) + " x " + std::to_string(height) +
                           "): " + (name.empty() ? std::string("(picture in memory)") : name),
                       kLogRuntime, kLogWarning);
            return false;
        }
        image = scaled;
        width = newWidth;
        height = newHeight;
    }
    // This asks for textures, so success also means that a device exists, which the uploads below
    // rely on.
    if (!create(width, height, false, fullSize))
    {
        FreeImage_Unload(image);
        return false;
    }
    // The library's rows run bottom-up: gather each tile's rows top-down and upload them whole. Pictures
    // loaded at full size (maps, layers and their snapshots) are edited and read pixel by pixel, so no lock
    // may have to read a texture back: 32-bit ones keep the gathered pixels as each tile's copy, and 24-bit
    // ones (maps, mostly never edited) keep the decoded rows, which cost less than a 32-bit copy to hold and
    // nothing more to make.
    const uint8_t* bits = FreeImage_GetBits(image);
    // Bytes from one row to the next, padding to a multiple of 4 included: five 24-bit pixels take
    // 15 bytes but lie 16 apart.
    unsigned pitch = FreeImage_GetPitch(image);
    bool ok = bits != nullptr;
    const bool packed = fullSize && direct24;
    CPixelBytes gathered;
    for (int i = 0; ok && i < int(m_tiles.size()); ++i)
    {
        STile& tile = m_tiles[i];
        RECT r = tileRect(i);
        // Rows gathered in tile.memory stay as the tile's copy; otherwise one buffer is reused
        // from tile to tile and is gone afterwards.
        CPixelBytes& rows = fullSize && !packed ? tile.memory : gathered;
        rows.resize(size_t(tile.width) * tile.height * 4);
        for (int y = 0; y < tile.height; ++y)
        {
            uint8_t* to = &rows[size_t(y) * tile.width * 4];
            // The picture's top row is the last in memory. With height 600, the first row of a
            // tile at top 512 is row 600 - 1 - 512 = 87 of the library's.
            const uint8_t* from = bits + size_t(height - 1 - (r.top + y)) * pitch;
            if (!direct24)
            {
                std::memcpy(to, from + r.left * 4, size_t(tile.width) * 4);
                continue;
            }
            // A tile's rows lie a picture row apart: fetch the ones two rows on while this one converts.
            if (r.top + y + 2 < height)
                for (int line = 0; line < tile.width * 3; line += 64)
                    __builtin_prefetch(from - 2 * size_t(pitch) + size_t(r.left) * 3 + line);
            expandRow24(from + size_t(r.left) * 3, to, tile.width);
        }
        ok = gDevice->uploadPixels(tile.texture, 0, 0, tile.width, tile.height, rows.data(), tile.width * 4);
        tile.fresh = false;
        // True tells lock() that tile.memory equals the texture, so it need not read anything
        // back. Bitmaps loaded without fullSize pay for one read at their first lock.
        tile.shadowValid = fullSize && !packed;
        if (packed)
        {
            // Points at the tile's top left pixel within the decoded rows. The stride is negative
            // because the next row down the picture lies earlier in memory.
            tile.packed = bits + size_t(height - 1 - r.top) * pitch + size_t(r.left) * 3;
            tile.packedStride = -ptrdiff_t(pitch);
            ++m_packedTiles;
        }
    }
    // Packed tiles point into this picture, so it has to live as long as they do; in the other
    // cases the pixels have been copied out and it can go.
    if (packed && ok)
        m_decoded.reset(image);
    else
        FreeImage_Unload(image);
    if (!ok)
    {
        // Also drops the tiles whose packed pointers refer to the picture just freed.
        releaseAll();
        return false;
    }
    m_kind = kBitmapLoaded;
    return true;
}

bool CBitmap::loadFromFile(const std::string& path, bool fullSize)
{
    return loadDecoded(loadImageFile(path, 0), fullSize, path);
}

bool CBitmap::loadFromMemory(const void* data, size_t size, bool fullSize, const std::string& name)
{
    return loadDecoded(loadImageFromMemory(data, size, 0, name), fullSize, name);
}

// The picture is decoded into a temporary bitmap, and its red channel becomes the alpha of this
// one, painted in the given colour.
bool CBitmap::loadMaskFromMemory(const void* data, size_t size, uint32_t colour, const std::string& name)
{
    CBitmap picture;
    return picture.loadFromMemory(data, size, true, name) && maskFrom(picture, colour, true);
}

// The name is joined to the campaign folder by joinSafePath; without a folder, or when the join
// refuses the name, nothing is loaded and false is returned.
bool CBitmap::loadMaskFromCampaignFile(const std::string& name, uint32_t colour, bool tiled)
{
    std::string folder = campaignFolder();
    std::string path;
    if (folder.empty() || !joinSafePath(folder, name, path))
        return false;
    CBitmap picture;
    return picture.loadFromFile(path, tiled) && maskFrom(picture, colour, tiled);
}

// Builds one pixel per pixel of the picture: the given colour everywhere, with the picture's red
// as its alpha. For a grey picture, as saveMaskToCampaignFile writes, red equals the grey value,
// so a saved mask comes back unchanged.
bool CBitmap::maskFrom(CBitmap& picture, uint32_t colour, bool tiled)
{
    if (!create(picture.getWidth(), picture.getHeight(), false, tiled))
        return false;
    picture.lock();
    lock();
    for (int y = 0; y < m_height; ++y)
        for (int x = 0; x < m_width; ++x)
        {
            // getPixel has red in bits 16 to 23, while setColor expects its colour the other way
            // round, with red in the lowest byte.
            uint8_t red = uint8_t(picture.getPixel(x, y, false) >> 16);
            setColor(x, y, colour);
            setAlpha(x, y, red);
        }
    unlock();
    picture.unlock();
    return true;
}

// Makes the pixels of the area, or of the whole bitmap for null, reachable in memory. Tiles
// outside the area stay unlocked, and reading there gives 0. Returns false, with nothing left
// locked, when a tile cannot be provided.
bool CBitmap::lock(const RECT* area)
{
    if (!m_created || m_tiles.empty() || (!m_tiles[0].texture && m_tiles[0].memory.empty()))
        return false;
    // Locks do not nest: a second one first ends the earlier one and uploads what was written
    // under it.
    if (m_locked)
        unlock();
    bool single = m_tiles.size() == 1;
    bool ok = true;
    for (int i = 0; i < int(m_tiles.size()); ++i)
    {
        STile& tile = m_tiles[i];
        // Cleared first, so a tile skipped below counts as not locked.
        tile.lockBits = nullptr;
        tile.packedLocked = false;
        tile.written = false;
        if (!tile.texture && tile.memory.empty())
            continue;
        RECT r = tileRect(i);
        RECT part = r;
        // A single managed texture locks whole; render targets and tiles lock only the area asked for.
        if (area && (!single || m_renderTarget))
        {
            if (!intersectRect(part, r, *area))
                continue;
        }
        // From picture to tile coordinates: the part from x = 512 to 600 of a tile that starts at
        // 512 becomes 0 to 88.
        offsetRect(part, -r.left, -r.top);
        tile.lockArea = part;
        // Reading works directly on the packed 24-bit rows, so such a tile costs no memory here;
        // the first write unpacks it.
        if (tile.packed)
        {
            tile.packedLocked = true;
            continue;
        }
        int width = part.right - part.left;
        int height = part.bottom - part.top;
        try
        {
            if (m_renderTarget)
                tile.lockBuffer.assign(size_t(width) * height * 4, 0);
            else if (tile.memory.empty())
                tile.memory.assign(size_t(tile.width) * tile.height * 4, 0);
        }
        catch (const std::bad_alloc&)
        {
            logMessage(m_renderTarget ? "CreateOffscreenPlainSurface failed" : "LockRect failed", kLogRuntime,
                       kLogError);
            ok = false;
            continue;
        }
        if (m_renderTarget)
        {
            // The device draws into a render target: its pixels are read back on every lock.
            tile.lockPitch = width * 4;
            if (!gDevice->readPixels(tile.texture, part.left, part.top, width, height, tile.lockBuffer.data(),
                                     tile.lockPitch))
            {
                logMessage("GetRenderTargetData failed", kLogRuntime, kLogError);
                tile.lockBuffer.clear();
                ok = false;
                continue;
            }
            tile.lockBits = tile.lockBuffer.data();
            continue;
        }
        // Other textures change only through locks and loads: the first lock reads the pixels back and
        // keeps them as the tile's copy, so later locks cost nothing.
        if (tile.texture && !tile.shadowValid)
        {
            // A fresh tile has had nothing uploaded, so the zeros assigned above already match its
            // texture and no read is needed.
            if (!tile.fresh && !gDevice->readPixels(tile.texture, 0, 0, tile.width, tile.height,
                                                    tile.memory.data(), tile.width * 4))
            {
                logMessage("LockRect failed", kLogRuntime, kLogError);
                // The unfilled copy is dropped, so the next lock starts over with the read instead
                // of taking zeros for pixels.
                CPixelBytes().swap(tile.memory);
                ok = false;
                continue;
            }
            tile.shadowValid = true;
        }
        tile.lockPitch = tile.width * 4;
        // Points at the corner of the locked area while the pitch stays that of the full tile,
        // which is why users of lockBits subtract the area's corner.
        tile.lockBits = tile.memory.data() + size_t(part.top) * tile.lockPitch + part.left * 4;
    }
    // If one tile failed, the tiles already locked are let go again, so a caller sees all or
    // nothing.
    if (ok)
        m_locked = true;
    else
        unlock();
    return ok;
}

// Ends the lock and uploads each tile that was written, limited to its locked area. Bitmaps in
// system memory have no texture, and their writes are already in place.
void CBitmap::unlock()
{
    m_locked = false;
    for (STile& tile : m_tiles)
    {
        tile.packedLocked = false;
        // Untouched tiles and packed tiles that were only read end here without an upload.
        if (!tile.lockBits)
            continue;
        if (tile.written)
        {
            touch();
            tile.fresh = false;
            if (tile.texture)
                gDevice->uploadPixels(tile.texture, tile.lockArea.left, tile.lockArea.top,
                                      tile.lockArea.right - tile.lockArea.left,
                                      tile.lockArea.bottom - tile.lockArea.top, tile.lockBits,
                                      tile.lockPitch);
        }
        tile.lockBits = nullptr;
        tile.written = false;
        // Swapping with an empty vector really frees the buffer of a render target. tile.memory is
        // kept for the next lock.
        std::vector<uint8_t>().swap(tile.lockBuffer);
    }
}

// Finds the tile of a pixel and the pixel's place in it. Null when the pixel is outside the bitmap
// or outside the locked area. A tile without lockBits is locked in its packed form, which the
// caller has to handle separately.
const CBitmap::STile* CBitmap::lockedTile(int x, int y, int& localX, int& localY) const
{
    if (m_tiles.empty() || x < 0 || y < 0 || x >= m_width || y >= m_height)
        return nullptr;
    const STile* tile;
    localX = x;
    localY = y;
    // A single tile can have any size, so the division into tiles of 512 must not be applied to
    // it.
    if (m_tiles.size() == 1)
    {
        tile = &m_tiles[0];
    }
    else
    {
        // Shift and mask stand for division and remainder by kTileSize, which therefore has to
        // stay 512. With two columns, x = 700 and y = 100 give tile 1 with localX = 188.
        tile = &m_tiles[size_t(m_across) * (y >> 9) + (x >> 9)];
        localX = x & (kTileSize - 1);
        localY = y & (kTileSize - 1);
    }
    if (!tile->lockBits && !tile->packedLocked)
        return nullptr;
    const RECT& a = tile->lockArea;
    if (localX < a.left || localX >= a.right || localY < a.top || localY >= a.bottom)
        return nullptr;
    return tile;
}

// Turns a packed tile into an ordinary one with 32-bit pixels in memory. On failure the tile stays
// packed and readable, and the write that wanted it is dropped.
bool CBitmap::unpackTile(STile& tile)
{
    try
    {
        tile.memory.resize(size_t(tile.width) * tile.height * 4);
    }
    catch (const std::bad_alloc&)
    {
        logMessage("LockRect failed", kLogRuntime, kLogError);
        return false;
    }
    for (int y = 0; y < tile.height; ++y)
        expandRow24(tile.packed + y * tile.packedStride, &tile.memory[size_t(y) * tile.width * 4],
                    tile.width);
    // The texture was uploaded from the same rows expanded the same way, so the new copy matches
    // it.
    tile.shadowValid = true;
    // Under a lock, sets up what lock() would have set for an unpacked tile. This has to come
    // before forgetPacked, which clears packedLocked.
    if (tile.packedLocked)
    {
        tile.lockPitch = tile.width * 4;
        tile.lockBits =
            tile.memory.data() + size_t(tile.lockArea.top) * tile.lockPitch + tile.lockArea.left * 4;
    }
    forgetPacked(tile);
    return true;
}

// Must be called once for each packed tile. The decoded picture is shared, so it is freed when the
// last tile stops using it: editing one tile of a map does not shrink it yet.
void CBitmap::forgetPacked(STile& tile)
{
    tile.packed = nullptr;
    tile.packedLocked = false;
    if (--m_packedTiles == 0)
        m_decoded.reset();
}

// The one way to single pixels for writing: it unpacks the tile if needed and marks it as written,
// so that unlock() uploads it. Null outside the locked area or when unpacking fails.
uint8_t* CBitmap::writableAddress(int x, int y)
{
    int localX = 0;
    int localY = 0;
    auto* tile = const_cast<STile*>(lockedTile(x, y, localX, localY));
    if (!tile || (!tile->lockBits && !unpackTile(*tile)))
        return nullptr;
    tile->written = true;
    const RECT& a = tile->lockArea;
    return tile->lockBits + size_t(localY - a.top) * tile->lockPitch + size_t(localX - a.left) * 4;
}

// Returns alpha, red, green and blue from the highest byte to the lowest, so opaque red is
// 0xFFFF0000. Outside the locked area the result is 0, which looks the same as transparent black.
uint32_t CBitmap::getPixel(int x, int y, bool withAlpha) const
{
    int localX = 0;
    int localY = 0;
    const STile* tile = lockedTile(x, y, localX, localY);
    if (!tile)
        return 0;
    // Packed rows have three bytes per pixel and no alpha, which is reported as opaque. The
    // negative stride leads down the picture.
    if (!tile->lockBits)
    {
        const uint8_t* p = tile->packed + localY * tile->packedStride + localX * 3;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | (withAlpha ? 0xFF000000u : 0);
    }
    const RECT& a = tile->lockArea;
    const uint8_t* p =
        tile->lockBits + size_t(localY - a.top) * tile->lockPitch + size_t(localX - a.left) * 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
           (withAlpha ? uint32_t(p[3]) << 24 : 0);
}

uint8_t CBitmap::getAlpha(int x, int y) const
{
    return uint8_t(getPixel(x, y, true) >> 24);
}

// Without a lock on this pixel the call does nothing, as with the other setters.
void CBitmap::setAlpha(int x, int y, uint8_t alpha)
{
    if (uint8_t* p = writableAddress(x, y))
        p[3] = alpha;
}

// Red is the lowest byte here, the reverse of setPixel: 0x0000FF sets red. The alpha stays as it
// is.
void CBitmap::setColor(int x, int y, uint32_t bgr)
{
    uint8_t* p = writableAddress(x, y);
    if (!p)
        return;
    p[0] = uint8_t(bgr >> 16);
    p[1] = uint8_t(bgr >> 8);
    p[2] = uint8_t(bgr);
}

// The counterpart of getPixel with alpha: the same word written and read gives back the same
// pixel.
void CBitmap::setPixel(int x, int y, uint32_t word)
{
    uint8_t* p = writableAddress(x, y);
    if (!p)
        return;
    p[0] = uint8_t(word);
    p[1] = uint8_t(word >> 8);
    p[2] = uint8_t(word >> 16);
    p[3] = uint8_t(word >> 24);
}

// Changes the locked area only. Packed tiles have no alpha byte, so they are unpacked first; one
// that cannot be unpacked has no lockBits and is skipped.
void CBitmap::fillAlpha(uint8_t alpha)
{
    for (STile& tile : m_tiles)
    {
        if (tile.packedLocked)
            unpackTile(tile);
        if (!tile.lockBits)
            continue;
        for (int y = 0; y < tile.lockArea.bottom - tile.lockArea.top; ++y)
            for (int x = 0; x < tile.lockArea.right - tile.lockArea.left; ++x)
                tile.lockBits[size_t(y) * tile.lockPitch + x * 4 + 3] = alpha;
        tile.written = true;
    }
}

// Sets the locked area to transparent black, going row by row because the area may be narrower
// than the tile.
void CBitmap::clearLocked()
{
    for (STile& tile : m_tiles)
    {
        if (tile.packedLocked)
            unpackTile(tile);
        if (!tile.lockBits)
            continue;
        for (int y = 0; y < tile.lockArea.bottom - tile.lockArea.top; ++y)
            std::memset(tile.lockBits + size_t(y) * tile.lockPitch, 0,
                        size_t(tile.lockArea.right - tile.lockArea.left) * 4);
        tile.written = true;
    }
}

// Kind, render target flag and lock state are not exchanged, so both bitmaps should be unlocked
// and hold the same sort of memory, as resize() and rotate() arrange. The charges move along,
// which keeps the total of pixels in use right.
void CBitmap::swapContent(CBitmap& other)
{
    touch();
    other.touch();
    std::swap(m_tiles, other.m_tiles);
    std::swap(m_width, other.m_width);
    std::swap(m_height, other.m_height);
    std::swap(m_across, other.m_across);
    std::swap(m_down, other.m_down);
    std::swap(m_decoded, other.m_decoded);
    std::swap(m_packedTiles, other.m_packedTiles);
    std::swap(m_chargedPixels, other.m_chargedPixels);
}

// Works for a bitmap of a single tile that is not a render target. The new pixels are made in a
// second bitmap and swapped in at the end, so a failed create leaves this one as it was.
bool CBitmap::resize(int width, int height)
{
    if (!m_created || m_tiles.size() != 1 || width <= 0 || height <= 0 || m_renderTarget)
        return false;
    CBitmap scaled;
    if (!scaled.create(width, height, m_kind == kBitmapSystemMemory, false))
        return false;
    bool wasLocked = m_locked;
    // Uploads what was written so far; the lock taken below covers the whole bitmap, whatever the
    // caller had locked.
    if (wasLocked)
        unlock();
    lock();
    scaled.lock();
    const int oldWidth = m_width;
    const int oldHeight = m_height;
    for (int i = 0; i < height; ++i)
    {
        // Maps the target row back to the source: from 4 to 8 rows, row 3 gives 1.5, so rows 1 and
        // 2 are blended half and half. The second row is held at the last one, since there is none
        // after it.
        double sy = i * (double(oldHeight) / height);
        int y0 = int(sy);
        int y1 = std::min(y0 + 1, oldHeight - 1);
        double fy = sy - y0;
        for (int j = 0; j < width; ++j)
        {
            double sx = j * (double(oldWidth) / width);
            int x0 = int(sx);
            int x1 = std::min(x0 + 1, oldWidth - 1);
            double fx = sx - x0;
            uint32_t p00 = getPixel(x0, y0, true);
            uint32_t p01 = getPixel(x0, y1, true);
            uint32_t p10 = getPixel(x1, y0, true);
            uint32_t p11 = getPixel(x1, y1, true);
            uint32_t out = 0;
            // Alpha is resampled with the colour, so that the result is usable on its own.
            for (int shift = 0; shift < 32; shift += 8)
            {
                // Blends down the two columns by fy and then across by fx, one byte of the pixel
                // at a time. The conversion to int cuts off the fraction.
                double c = ((p10 >> shift & 255) * (1 - fy) + (p11 >> shift & 255) * fy) * fx +
                           ((p00 >> shift & 255) * (1 - fy) + (p01 >> shift & 255) * fy) * (1 - fx);
                out |= uint32_t(int(c)) << shift;
            }
            scaled.setPixel(j, i, out);
        }
    }
    scaled.unlock();
    unlock();
    swapContent(scaled);
    // The caller had a lock and gets one back, now on the whole bitmap at its new size.
    if (wasLocked)
        lock();
    return true;
}

// Turns a single-tile bitmap about its corner and enlarges it to hold the result. Each target
// pixel fetches one source pixel, so no gaps appear; colours are not blended. Render targets and
// tiled bitmaps are refused.
bool CBitmap::rotate(float degrees)
{
    if (!m_created || m_tiles.size() != 1 || m_renderTarget)
        return false;
    const double pi = 3.14159265358979323846;
    // The angle in radians with its sign reversed: 90 degrees gives -pi/2.
    double a = (pi / 2) * degrees / -90.0;
    double c = std::cos(a);
    double s = std::sin(a);
    const int w = m_width;
    const int h = m_height;
    // Where the corners land after the turn; their extremes give the new size. With 4 x 2 and 90
    // degrees, x runs from 0 to 2 and y from -4 to 0, so the margin of 2 makes 4 x 6.
    int xs[4] = {0, int(std::floor(w * c)), int(std::floor(-h * s)), int(std::floor((w - 1) * c - h * s))};
    int ys[4] = {0, int(std::floor(w * s)), int(std::floor(h * c)), int(std::floor((w - 1) * s + h * c))};
    int minX = *std::min_element(xs, xs + 4);
    int maxX = *std::max_element(xs, xs + 4);
    int minY = *std::min_element(ys, ys + 4);
    int maxY = *std::max_element(ys, ys + 4);
    int newWidth = maxX - minX + 2;
    int newHeight = maxY - minY + 2;
    CBitmap rotated;
    if (!rotated.create(newWidth, newHeight, m_kind == kBitmapSystemMemory, false))
        return false;
    bool wasLocked = m_locked;
    if (wasLocked)
        unlock();
    lock();
    rotated.lock();
    for (int i = 0; i < newHeight; ++i)
    {
        for (int j = 0; j < newWidth; ++j)
        {
            double x = minX + j;
            double y = minY + i;
            // The turn undone: finds the source position for this target pixel. Positions outside
            // the source leave the pixel transparent.
            int sx = int(x * c + y * s - 0.5);
            int sy = int(y * c - x * s - 0.5);
            if (sx < 0 || sy < 0 || sx >= w || sy >= h)
                continue; // a fresh bitmap is transparent black already
            rotated.setPixel(j, i, getPixel(sx, sy, true));
        }
    }
    rotated.unlock();
    unlock();
    swapContent(rotated);
    if (wasLocked)
        lock();
    return true;
}

// Copies tile by tile without needing a lock. A target without content first takes the source's
// size and tiling; in an existing one, tiles of a different size are skipped and keep their
// pixels.
void CBitmap::copyFrom(CBitmap& source)
{
    if (!source.m_created)
        return;
    touch();
    if (!m_created && !create(source.m_width, source.m_height, false, source.tileCount() > 1))
        return;
    int count = std::min(tileCount(), source.tileCount());
    for (int i = 0; i < count; ++i)
    {
        STile& to = m_tiles[i];
        const STile& from = source.m_tiles[i];
        const bool toSystem = to.texture == 0 && !to.memory.empty();
        const bool fromSystem = from.texture == 0;
        // A tile with neither memory nor texture gets a texture of the source tile's size first.
        if (!toSystem && !to.texture)
        {
            to.width = from.width;
            to.height = from.height;
            to.texture = gDevice ? gDevice->createTexture(from.width, from.height, false) : 0;
            if (!to.texture)
                continue;
        }
        if (to.width != from.width || to.height != from.height)
            continue;
        if (toSystem && fromSystem)
        {
            // Both tiles are in system memory, so no device is involved.
            to.memory = from.memory;
        }
        else if (toSystem)
        {
            gDevice->readPixels(from.texture, 0, 0, from.width, from.height, to.memory.data(), to.width * 4);
        }
        else
        {
            if (fromSystem)
                gDevice->uploadPixels(to.texture, 0, 0, to.width, to.height, from.memory.data(),
                                      from.width * 4);
            else
                gDevice->copyTexture(from.texture, to.texture);
            // The texture changed behind the kept copy.
            CPixelBytes().swap(to.memory);
            // The next lock reads the texture back, as the copy it had no longer fits.
            to.shadowValid = false;
            if (to.packed)
                forgetPacked(to);
        }
        // Otherwise the next lock would take the tile for new and show zeros instead of reading
        // the texture.
        to.fresh = false;
    }
}

namespace
{
// The picture as a PNG file's bytes, encoded in memory; the picture is freed either way.
bool encodePngAndFree(FIBITMAP* image, std::string& bytes)
{
    // The bytes are assigned on success only, so a failure leaves the caller's string as it was.
    FIMEMORY* encoded = FreeImage_OpenMemory();
    bool ok = encoded && FreeImage_SaveToMemory(FIF_PNG, image, encoded, PNG_DEFAULT) != 0;
    FreeImage_Unload(image);
    BYTE* data = nullptr;
    DWORD size = 0;
    // The data still belongs to the memory stream, so it is copied before the stream is closed.
    ok = ok && FreeImage_AcquireMemory(encoded, &data, &size) != 0;
    if (ok)
        bytes.assign(reinterpret_cast<const char*>(data), size);
    if (encoded)
        FreeImage_CloseMemory(encoded);
    return ok;
}
} // namespace

// Saves the pixels with their alpha. A lock held by the caller is used and kept; if it covers only
// part of the bitmap, the rest is saved as transparent. With NewNameOnly an existing file makes it
// return false with errno set to EEXIST.
bool CBitmap::savePng(const std::string& path, ESaveMode mode)
{
    if (!m_created)
        return false;
    ensureFreeImage();
    FIBITMAP* image =
        FreeImage_Allocate(m_width, m_height, 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
    if (!image)
        return false;
    bool wasLocked = m_locked;
    if (!wasLocked && !lock())
    {
        FreeImage_Unload(image);
        return false;
    }
    for (int y = 0; y < m_height; ++y)
    {
        // The library's rows run bottom-up, so the top row of the bitmap goes into the last one.
        uint8_t* row = FreeImage_GetScanLine(image, m_height - 1 - y);
        for (int x = 0; x < m_width; ++x)
        {
            uint32_t p = getPixel(x, y, true);
            std::memcpy(row + x * 4, &p, 4); // blue, green, red, alpha on a little-endian machine
        }
    }
    if (!wasLocked)
        unlock();
    // Encoded in memory, then written as every save is, so a failed save keeps the old file.
    errno = 0;
    std::string bytes;
    bool ok = encodePngAndFree(image, bytes);
    ok = ok && (mode == ESaveMode::Replace ? writeFileAtomically(path, bytes.data(), bytes.size())
                                           : writeNewFileAtomically(path, bytes.data(), bytes.size()));
    // A failed step need not have set errno, for instance the encoder; EIO stands in, so that a
    // failure does not leave 0.
    errno = errno ? errno : EIO;
    // A name that is taken is the caller's to handle (it tries the next one), not a failed save.
    if (!ok && !(mode == ESaveMode::NewNameOnly && errno == EEXIST))
        logSaveError(path);
    return ok;
}

// Saves the alpha as an opaque grey picture, the form that loadMaskFromCampaignFile reads back.
bool CBitmap::saveMaskToCampaignFile(const std::string& name)
{
    std::string folder = campaignFolder();
    std::string path;
    if (folder.empty() || !joinSafePath(folder, name, path))
        return false;
    CBitmap grey;
    // In system memory, so no textures are made for a bitmap that exists only to be saved.
    if (!grey.create(m_width, m_height, true, tileCount() > 1))
        return false;
    bool lockedHere = !m_locked && lock();
    grey.lock();
    for (int y = 0; y < m_height; ++y)
        for (int x = 0; x < m_width; ++x)
        {
            uint32_t a = getAlpha(x, y);
            grey.setPixel(x, y, 0xff000000u | a << 16 | a << 8 | a);
        }
    grey.unlock();
    if (lockedHere)
        unlock();
    std::error_code error;
    // The error is not looked at here: if the folder is absent afterwards, the save itself fails
    // and returns false.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    return grey.savePng(path);
}

// The first half of saving a mask: takes everything that needs the bitmap, the path and one alpha
// byte per pixel, so that encodeMaskFile can work later from the copy alone. False without a
// campaign folder, without content or when the name is refused.
bool copyForMaskFile(CBitmap& layer, const std::string& name, SMaskFileCopy& copy)
{
    const std::string folder = campaignFolder();
    if (!layer.isCreated() || folder.empty() || !joinSafePath(folder, name, copy.path))
        return false;
    // The encoder starts here, not on the worker that uses it.
    ensureFreeImage();
    copy.width = layer.getWidth();
    copy.height = layer.getHeight();
    copy.alpha.resize(size_t(copy.width) * size_t(copy.height));
    return layer.copyAlphaRows(0, copy.height, copy.alpha.data());
}

// Uses nothing but the copy, neither bitmap nor device. copyForMaskFile has to run first, because
// it starts the library. On failure errno tells the cause, ENOMEM or EIO.
bool encodeMaskFile(const SMaskFileCopy& copy, std::string& bytes)
{
    // The picture savePng writes of the grey copy saveMaskToCampaignFile makes: every pixel grey by its
    // alpha, opaque, in the library's 32-bit rows (bottom row first).
    FIBITMAP* image = FreeImage_Allocate(copy.width, copy.height, 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK,
                                         FI_RGBA_BLUE_MASK);
    if (!image)
    {
        errno = ENOMEM;
        return false;
    }
    for (int y = 0; y < copy.height; ++y)
    {
        uint8_t* row = FreeImage_GetScanLine(image, copy.height - 1 - y);
        const uint8_t* alpha = copy.alpha.data() + size_t(y) * size_t(copy.width);
        for (int x = 0; x < copy.width; ++x)
        {
            const uint32_t a = alpha[x];
            // An alpha of 0x80 becomes 0xff808080.
            const uint32_t p = 0xff000000u | a << 16 | a << 8 | a;
            std::memcpy(row + x * 4, &p, 4);
        }
    }
    if (encodePngAndFree(image, bytes))
        return true;
    errno = EIO;
    return false;
}

// The distance from the centre to the farthest pixel that is not fully transparent, rounded down.
// In an 8 x 8 bitmap a visible pixel at 0, 0 lies 4 and 4 away, so the square is 32 and the result
// 5. A wholly transparent bitmap gives 0.
int CBitmap::opaqueRadius()
{
    bool lockedHere = !m_locked && lock();
    // Below any real squared distance, so it marks that no visible pixel was found. Squares are
    // compared, and the root is taken once at the end.
    int64_t best = -1;
    for (int y = 0; y < m_height; ++y)
        for (int x = 0; x < m_width; ++x)
            if (getAlpha(x, y))
            {
                int64_t dx = x - m_width / 2;
                int64_t dy = y - m_height / 2;
                best = std::max(best, dx * dx + dy * dy);
            }
    if (lockedHere)
        unlock();
    return best < 0 ? 0 : int(std::sqrt(double(best)));
}

// Shrinks to fit the box in proportion but does not enlarge, and centres the result. A bitmap of
// 400 x 100 in a box of 200 x 100 gets scale 0.5 and becomes 200 x 50, with offsets 0 and 25. An
// empty bitmap gives scale 1 and no offset.
void CBitmap::fitScaleAndOffset(int boxWidth, int boxHeight, float& scale, int& offsetX, int& offsetY) const
{
    scale = 1;
    offsetX = 0;
    offsetY = 0;
    if (m_width <= 0 || m_height <= 0)
        return;
    scale = std::min(std::min(float(boxWidth) / m_width, float(boxHeight) / m_height), 1.0f);
    offsetX = std::max(0, (boxWidth - int(m_width * scale)) >> 1);
    offsetY = std::max(0, (boxHeight - int(m_height * scale)) >> 1);
}

// Directs the device's drawing into this bitmap until releaseGraphics() is called. Further calls
// in between return the same object and leave the device alone. The bitmap owns the object. Null
// without a texture, without a device or for a bitmap that is not a render target.
CGraphics* CBitmap::GetGraphics()
{
    if (m_graphics)
        return m_graphics.get();
    if (!m_created || m_tiles.empty() || !m_tiles[0].texture || !gDevice)
        return nullptr;
    if (!m_renderTarget)
    {
        logMessage("GetGraphics() on a non render target", kLogRuntime, kLogError);
        return nullptr;
    }
    // Remembered before the switch, so that drawing into one bitmap in the middle of drawing into
    // another can return to it.
    m_savedTarget = gDevice->renderTarget();
    m_hasSavedTarget = true;
    if (!gDevice->setRenderTarget(m_tiles[0].texture))
        logMessage("Could not set render target", kLogRuntime, kLogError);
    m_graphics = std::make_unique<CGraphics>(m_width, m_height);
    return m_graphics.get();
}

void CBitmap::releaseGraphics()
{
    if (!m_graphics)
        return;
    if (gDevice)
    {
        // Comes before the switch back, so that drawing the device still holds goes into this
        // bitmap and not into the next target.
        gDevice->flush();
        // If the remembered target cannot be set any more, the device goes to target 0 instead of
        // staying on this bitmap.
        if (m_hasSavedTarget && !gDevice->setRenderTarget(m_savedTarget))
            gDevice->setRenderTarget(0);
    }
    m_hasSavedTarget = false;
    m_graphics.reset();
}

// Makes a white 8 x 8 texture whose shape lies in the alpha alone. The caller owns the result;
// null when the bitmap cannot be made or locked.
CBitmap* createArrowheadBitmap()
{
    static const uint8_t kAlpha[8][8] = {
        {0, 0, 0, 84, 84, 0, 0, 0},
        {0, 0, 0, 213, 213, 0, 0, 0},
        {0, 0, 84, 255, 255, 84, 0, 0},
        {0, 0, 213, 255, 255, 213, 0, 0},
        {0, 84, 255, 255, 255, 255, 84, 0},
        {0, 213, 255, 255, 255, 255, 213, 0},
        {84, 255, 255, 255, 255, 255, 255, 84},
        {114, 153, 153, 255, 255, 153, 153, 114},
    };
    auto* bitmap = new CBitmap;
    if (!bitmap->create(8, 8, false, false) || !bitmap->lock())
    {
        delete bitmap;
        return nullptr;
    }
    // The table is indexed by row and then column, and its value goes into the top byte: 84 gives
    // 0x54ffffff.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            bitmap->setPixel(x, y, uint32_t(kAlpha[y][x]) << 24 | 0xffffff);
    bitmap->unlock();
    return bitmap;
}

// After a failure the pointer stays null, so the next call tries again.
CBitmap* ensureArrowheadBitmap()
{
    if (!gArrowheadBitmap)
        gArrowheadBitmap = createArrowheadBitmap();
    return gArrowheadBitmap;
}

namespace
{
// The const is cast away because locking changes the object's state; the pixels are only read.
// They come as getPixel gives them, row by row from the top.
bool readBitmapPixels(const CBitmap* bitmap, SPixelImage& image)
{
    auto* b = const_cast<CBitmap*>(bitmap);
    if (!b || !b->isCreated())
        return false;
    bool lockedHere = !b->isLocked();
    if (lockedHere && !b->lock())
        return false;
    image.width = b->getWidth();
    image.height = b->getHeight();
    image.pixels.resize(size_t(image.width) * image.height);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            image.pixels[size_t(y) * image.width + x] = b->getPixel(x, y, true);
    if (lockedHere)
        b->unlock();
    return true;
}

// Replaces the bitmap's content at the image's size. create() runs even when the size is the same,
// so the earlier texture and any lock held on the bitmap are gone afterwards.
bool writeBitmapPixels(CBitmap* bitmap, const SPixelImage& image)
{
    if (!bitmap || image.width <= 0 || image.height <= 0 ||
        image.pixels.size() < size_t(image.width) * image.height)
        return false;
    if (!bitmap->create(image.width, image.height, false, false) || !bitmap->lock())
        return false;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            bitmap->setPixel(x, y, image.pixels[size_t(y) * image.width + x]);
    bitmap->unlock();
    return true;
}

std::shared_ptr<CBitmap> createBitmapFromPixels(const SPixelImage& image)
{
    auto bitmap = std::make_shared<CBitmap>();
    if (!writeBitmapPixels(bitmap.get(), image))
        return nullptr;
    return bitmap;
}
// The access before a device is attached: bitmaps are resized in place and made in system memory.
bool readStartPixels(const CBitmap* source, SPixelImage& image)
{
    auto* bitmap = const_cast<CBitmap*>(source);
    if (bitmap == nullptr || !bitmap->isCreated())
    {
        return false;
    }
    // Locks only if the caller has not, and remembers that, so a lock held by the caller survives
    // the call.
    bool lockedHere = !bitmap->isLocked() && bitmap->lock();
    if (!bitmap->isLocked())
    {
        return false;
    }
    image.width = bitmap->getWidth();
    image.height = bitmap->getHeight();
    image.pixels.resize(static_cast<size_t>(image.width) * image.height);
    for (int y = 0; y < image.height; ++y)
    {
        for (int x = 0; x < image.width; ++x)
        {
            image.pixels[static_cast<size_t>(y) * image.width + x] = bitmap->getPixel(x, y, true);
        }
    }
    if (lockedHere)
    {
        bitmap->unlock();
    }
    return true;
}

// Keeps the bitmap and resizes it where the sizes differ, so it stays in system memory if it was
// there. The image must hold width * height pixels.
bool writeStartPixels(CBitmap* bitmap, const SPixelImage& image)
{
    if (bitmap == nullptr || image.width <= 0 || image.height <= 0)
    {
        return false;
    }
    // The resize blends the former pixels, which are all overwritten below; it serves to get the
    // right size. It fails for tiled bitmaps and render targets, and then nothing is written.
    if ((bitmap->getWidth() != image.width || bitmap->getHeight() != image.height) &&
        !bitmap->resize(image.width, image.height))
    {
        return false;
    }
    bool lockedHere = !bitmap->isLocked() && bitmap->lock();
    if (!bitmap->isLocked())
    {
        return false;
    }
    for (int y = 0; y < image.height; ++y)
    {
        for (int x = 0; x < image.width; ++x)
        {
            bitmap->setPixel(x, y, image.pixels[static_cast<size_t>(y) * image.width + x]);
        }
    }
    if (lockedHere)
    {
        bitmap->unlock();
    }
    return true;
}

std::shared_ptr<CBitmap> createStartBitmap(const SPixelImage& image)
{
    auto bitmap = std::make_shared<CBitmap>();
    // A texture once the device exists; system memory before (and in tests without a display).
    if (!bitmap->create(image.width, image.height, gDevice == nullptr, false) ||
        !writeStartPixels(bitmap.get(), image))
    {
        return nullptr;
    }
    return bitmap;
}

// The set in force until installBitmapAccess or setBitmapAccess replaces it. The order is read,
// create, write, as in the structure.
SBitmapAccess gBitmapAccess = {readStartPixels, createStartBitmap, writeStartPixels};
} // namespace

void setBitmapAccess(const SBitmapAccess& access)
{
    gBitmapAccess = access;
}

// Returns a copy, so a caller can keep the present set and put it back later with setBitmapAccess.
SBitmapAccess getBitmapAccess()
{
    return gBitmapAccess;
}

// Switches to the functions that make textures, so it belongs after the device has been attached:
// createBitmapFromPixels returns null without one.
void installBitmapAccess()
{
    SBitmapAccess access;
    access.readPixels = readBitmapPixels;
    access.createBitmap = createBitmapFromPixels;
    access.writePixels = writeBitmapPixels;
    setBitmapAccess(access);
}
