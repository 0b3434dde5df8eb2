// Bitmaps on the recording backend (textures in memory): loading, rescaling, tiles, masks, transforms.
#include "support/RenderFixtures.h"

#include "render/Graphics.h"
#include "support/TestSupport.h"

#include <FreeImage.h>
#include <zlib.h>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
uint32_t red128(int, int)
{
    return 0xff802030u;
}

uint32_t white(int, int)
{
    return 0xffffffffu;
}

void put32(std::string& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(char(v >> shift));
}

// A PNG whose header claims the given size, followed by a tiny data chunk.
std::string pngHeaderClaiming(uint32_t width, uint32_t height)
{
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr = "IHDR";
    put32(ihdr, width);
    put32(ihdr, height);
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);
    put32(png, 13);
    png += ihdr;
    put32(png, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(ihdr.data()), uInt(ihdr.size()))));
    std::string idat = "IDAT";
    idat += std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
    put32(png, 8);
    png += idat;
    put32(png, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(idat.data()), uInt(idat.size()))));
    return png;
}

// A 2 x 1 picture of a non-standard type, encoded: the left pixel of full samples, the right one of
// samples at about a quarter (alpha at a half where the type has it).
std::string encodeWideSamples(FREE_IMAGE_TYPE type, FREE_IMAGE_FORMAT format, int channels, bool isFloat)
{
    FIBITMAP* image = FreeImage_AllocateT(type, 2, 1);
    uint8_t* row = FreeImage_GetScanLine(image, 0);
    for (int x = 0; x < 2; ++x)
        for (int c = 0; c < channels; ++c)
        {
            bool alpha = channels == 4 && c == 3;
            double level = x == 0 ? 1.0 : alpha ? 0.5 : 0.25;
            size_t at = size_t(x * channels + c);
            if (isFloat)
            {
                float value = float(level);
                std::memcpy(row + at * 4, &value, 4);
            }
            else
            {
                uint16_t value = uint16_t(level * 65535.0);
                std::memcpy(row + at * 2, &value, 2);
            }
        }
    return encodeAndUnload(image, format, 0);
}

// Sends the error output to nowhere while it lives.
class CStderrSilenced
{
public:
    CStderrSilenced() : m_saved(dup(2))
    {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(null);
    }
    ~CStderrSilenced()
    {
        dup2(m_saved, 2);
        close(m_saved);
    }
    CStderrSilenced(const CStderrSilenced&) = delete;
    CStderrSilenced& operator=(const CStderrSilenced&) = delete;

private:
    int m_saved;
};

FREE_IMAGE_TYPE decodedType(const std::string& bytes)
{
    FIMEMORY* memory =
        FreeImage_OpenMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())), DWORD(bytes.size()));
    FIBITMAP* image = FreeImage_LoadFromMemory(FreeImage_GetFileTypeFromMemory(memory, 0), memory, 0);
    FREE_IMAGE_TYPE type = image ? FreeImage_GetImageType(image) : FIT_UNKNOWN;
    FreeImage_Unload(image);
    FreeImage_CloseMemory(memory);
    return type;
}
} // namespace

using BitmapTest = CRecordingFixture;

// Regression: a valid 16-bit grey PNG never loaded and nothing was logged: the library decodes it as
// 16-bit samples, which its 32-bit conversion refuses. 16-bit grey and colour and floating-point pictures
// now become 8-bit samples first.
TEST_F(BitmapTest, SixteenBitAndFloatPicturesLoad)
{
    struct SCase
    {
        const char* what;
        FREE_IMAGE_TYPE type;
        FREE_IMAGE_FORMAT format;
        int channels;
        bool isFloat;
        uint32_t right; // 0xAARRGGBB of the right pixel
    } cases[] = {
        {"16-bit grey PNG", FIT_UINT16, FIF_PNG, 1, false, 0xff3f3f3fu},
        {"16-bit RGB PNG", FIT_RGB16, FIF_PNG, 3, false, 0xff3f3f3fu},
        {"16-bit RGBA PNG", FIT_RGBA16, FIF_PNG, 4, false, 0x7f3f3f3fu},
        {"float grey TIFF", FIT_FLOAT, FIF_TIFF, 1, true, 0xff404040u},
        {"float RGB TIFF", FIT_RGBF, FIF_TIFF, 3, true, 0xff404040u},
        {"float RGBA TIFF", FIT_RGBAF, FIF_TIFF, 4, true, 0x80404040u},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        CLogCapture log;
        CBitmap bitmap;
        FREE_IMAGE_TYPE type;
        bool loaded;
        {
            CStderrSilenced quiet; // the TIFF library reports its own tag tables on every use
            std::string bytes = encodeWideSamples(c.type, c.format, c.channels, c.isFloat);
            type = decodedType(bytes);
            loaded = bitmap.loadFromMemory(bytes.data(), bytes.size(), false, "wide.img");
        }
        ASSERT_EQ(type, c.type) << "the fixture must decode as the type under test";
        ASSERT_TRUE(loaded);
        EXPECT_TRUE(log.lines().empty());
        ASSERT_EQ(bitmap.getSize(), std::make_pair(2, 1));
        ASSERT_TRUE(bitmap.lock());
        EXPECT_EQ(bitmap.getPixel(0, 0, true), 0xffffffffu);
        EXPECT_EQ(bitmap.getPixel(1, 0, true), c.right);
        bitmap.unlock();
    }
}

// Regression: a refused picture was dropped without a word, or with a reason but no file name.
TEST_F(BitmapTest, RefusedPictureIsLoggedOnceWithItsNameAndReason)
{
    CTempDir dir;
    dir.write("notes.txt", "plain words, no picture");
    dir.write("map.png", "\x89PNG\r\n\x1a\n but the rest is gone");
    dir.write("huge.png", pngHeaderClaiming(200000, 200000));
    struct SCase
    {
        const char* file;
        const char* line;
    } cases[] = {
        {"missing.png", "Runtime Warning: Image unreadable: "},
        {"notes.txt", "Runtime Warning: Image of an unknown type: "},
        {"map.png", "Runtime Warning: Image damaged: "},
        {"huge.png",
         "Runtime Warning: Image too large (200000 x 200000; the PictureMaxMegapixels setting allows 128 "
         "megapixels): "},
    };
    for (const SCase& c : cases)
    {
        CLogCapture log;
        CBitmap bitmap;
        EXPECT_FALSE(bitmap.loadFromFile(dir.file(c.file), false)) << c.file;
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line + dir.file(c.file)});
    }
    CLogCapture log;
    CBitmap bitmap;
    EXPECT_FALSE(bitmap.loadFromMemory("junk", 4, false, "token.png"));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Runtime Warning: Image of an unknown type: token.png"});
}

// Regression: a very thin picture computed a rescaled side of 0, which the library refuses; the load then
// went on with no image. Sides are at least 1 and a refused rescale fails the load.
TEST_F(BitmapTest, LoadingRescalesLargePicturesToAtMost2048)
{
    struct SCase
    {
        int width, height, expectedWidth, expectedHeight;
    };
    const SCase cases[] = {
        {4096, 1, 2048, 1},
        {2049, 10, 2048, 9},
        {10, 3000, 6, 2048},
        {300, 200, 300, 200},
    };
    for (const SCase& c : cases)
    {
        std::string png = makePng(c.width, c.height, white);
        CBitmap bitmap;
        ASSERT_TRUE(bitmap.loadFromMemory(png.data(), png.size(), false)) << c.width << "x" << c.height;
        EXPECT_EQ(bitmap.getSize(), std::make_pair(c.expectedWidth, c.expectedHeight));
        EXPECT_EQ(bitmap.tileCount(), 1);
        EXPECT_EQ(bitmap.kind(), kBitmapLoaded);
    }
}

TEST_F(BitmapTest, HostileImageBytesAreRefusedBeforeAllocating)
{
    CLogCapture log;
    std::string huge = pngHeaderClaiming(200000, 200000);
    CBitmap bitmap;
    EXPECT_FALSE(bitmap.loadFromMemory(huge.data(), huge.size(), true));
    EXPECT_TRUE(log.contains("Image too large (200000 x 200000;"));
    EXPECT_FALSE(bitmap.isCreated());

    const std::string garbage = "not an image at all";
    EXPECT_FALSE(bitmap.loadFromMemory(garbage.data(), garbage.size(), false));
    std::string truncated = makePng(64, 64, testPattern).substr(0, 60);
    // A cut picture may load in part or not at all; either way nothing is read past its end.
    if (bitmap.loadFromMemory(truncated.data(), truncated.size(), false))
    {
        EXPECT_EQ(bitmap.getWidth(), 64);
    }
    EXPECT_FALSE(bitmap.loadFromMemory(nullptr, 0, false));
}

// Regression: a 5 x 3 PNG whose last chunk type was damaged ("IEND" read "AEND", its checksum no longer
// matching) made the image library of Debian 13 free memory twice and abort, and so did a PNG cut off after
// its picture data. A PNG with a damaged chunk or without its end is now refused before it is decoded.
TEST_F(BitmapTest, DamagedOrCutPngIsRefusedBeforeDecoding)
{
    const std::string damagedEnd(
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x05\x00\x00\x00\x03"
        "\x08\x06\x00\x00\x00\x5b\x36\xc5\xf8\x00\x00\x00\x09\x70\x48\x59\x73\x00\x00\x0b\x13\x00\x00\x0b"
        "\x13\x01\x00\x9a\x9c\x18\x00\x00\x00\x24\x49\x44\x41\x54\x08\x1d\x63\x88\x33\xe3\x6b\xfb\x77\x6d"
        "\x9d\xda\xbc\x32\xbf\x63\x76\x62\xef\xd2\xee\x6d\xeb\x63\x63\xf9\x89\x05\x60\x15\x04\x00\x31\xca"
        "\x30\xb9\x6c\x5f\x42\x41\x00\x00\x00\x00\x41\x45\x4e\x44\xae\x42\x60\x82",
        114);
    std::string changedData = makePng(40, 30, testPattern);
    size_t dataAt = changedData.find("IDAT");
    ASSERT_NE(dataAt, std::string::npos);
    changedData[dataAt + 6] = char(changedData[dataAt + 6] ^ 0x10);
    std::string whole = makePng(40, 30, testPattern);
    std::string cut = whole.substr(0, whole.size() - 12); // without IEND
    for (const std::string& bytes : {damagedEnd, changedData, cut})
    {
        CLogCapture log;
        CBitmap bitmap;
        EXPECT_FALSE(bitmap.loadFromMemory(bytes.data(), bytes.size(), false, "damaged.png"));
        EXPECT_FALSE(bitmap.isCreated());
        EXPECT_TRUE(log.contains("damaged.png"));
    }
    CBitmap bitmap;
    EXPECT_TRUE(bitmap.loadFromMemory(whole.data(), whole.size(), false, "whole.png"));
}

// Regression: the GIF decoder cannot read a header alone, so a 40-byte GIF claiming 65535 x 60000 took
// 4 GB before the size was checked; and the Photoshop decoder crashed on a few damaged bytes. GIF sizes
// are now read from the bytes first, and only the common raster formats are decoded.
TEST_F(BitmapTest, GifSizeIsCheckedFirstAndRareFormatsAreRefused)
{
    const unsigned char gif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80,
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04,
                                 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x01,
                                 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
    std::string bytes(reinterpret_cast<const char*>(gif), sizeof(gif));
    CBitmap bitmap;
    ASSERT_TRUE(bitmap.loadFromMemory(bytes.data(), bytes.size(), false));
    EXPECT_EQ(bitmap.getSize(), std::make_pair(1, 1));

    CLogCapture log;
    bytes[32] = bytes[33] = char(0xff); // the first picture's width and height
    bytes[34] = char(0x60);
    bytes[35] = char(0xea);
    EXPECT_FALSE(bitmap.loadFromMemory(bytes.data(), bytes.size(), false));
    EXPECT_TRUE(log.contains("Image too large (65535 x 60000;"));

    std::string psd(
        "8BPS\x00\x01\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x02\x00\x00\x00\x02\x00\x08\x00\x03", 26);
    psd += std::string(14, '\0') + std::string(12, '\x7f');
    EXPECT_FALSE(bitmap.loadFromMemory(psd.data(), psd.size(), false));
    EXPECT_TRUE(log.contains("Image format not accepted (PSD)"));

    // Folder scans list only what loading accepts.
    CTempDir dir;
    dir.write("map.psd", psd);
    dir.write("tiny.gif", std::string(reinterpret_cast<const char*>(gif), sizeof(gif)));
    EXPECT_FALSE(isImageFileByContent(dir.file("map.psd")));
    EXPECT_TRUE(isImageFileByContent(dir.file("tiny.gif")));
}

TEST_F(BitmapTest, TiledPixelLandsInItsTileAtItsLocalPlace)
{
    CBitmap bitmap;
    ASSERT_TRUE(bitmap.create(1100, 600, false, true));
    ASSERT_EQ(bitmap.tilesAcross(), 3);
    ASSERT_TRUE(bitmap.lock());
    bitmap.setPixel(600, 520, 0x11223344);
    bitmap.unlock();
    uint32_t pixel = 0;
    ASSERT_TRUE(m_device->readPixels(bitmap.texture(4), 88, 8, 1, 1, reinterpret_cast<uint8_t*>(&pixel), 4));
    EXPECT_EQ(pixel, 0x11223344u);
}

TEST_F(BitmapTest, PixelWordsAndColourWords)
{
    CBitmap bitmap;
    ASSERT_TRUE(bitmap.create(2, 1, false, false));
    EXPECT_EQ(bitmap.getPixel(0, 0, true), 0u) << "unlocked pixels read 0";
    ASSERT_TRUE(bitmap.lock());
    bitmap.setPixel(0, 0, 0x80112233);
    bitmap.setColor(1, 0, 0x00332211); // 0x00BBGGRR
    bitmap.setAlpha(1, 0, 0x40);
    EXPECT_EQ(bitmap.getPixel(0, 0, true), 0x80112233u);
    EXPECT_EQ(bitmap.getPixel(0, 0, false), 0x00112233u);
    EXPECT_EQ(bitmap.getPixel(1, 0, true), 0x40112233u);
    EXPECT_EQ(bitmap.getAlpha(0, 0), 0x80);
    bitmap.fillAlpha(7);
    EXPECT_EQ(bitmap.getAlpha(1, 0), 7);
    bitmap.clearLocked();
    EXPECT_EQ(bitmap.getPixel(0, 0, true), 0u);
    bitmap.unlock();
}

TEST_F(BitmapTest, RotateByZeroGrowsByTwoAndDuplicatesTheFirstColumnAndRow)
{
    CBitmap bitmap;
    ASSERT_TRUE(bitmap.create(10, 10, false, false));
    ASSERT_TRUE(bitmap.lock());
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            bitmap.setPixel(x, y, 0xff000000u | uint32_t(x) << 8 | uint32_t(y));
    bitmap.unlock();
    ASSERT_TRUE(bitmap.rotate(0));
    ASSERT_EQ(bitmap.getSize(), std::make_pair(12, 12));
    ASSERT_TRUE(bitmap.lock());
    EXPECT_EQ(bitmap.getPixel(0, 5, true), bitmap.getPixel(1, 5, true));
    EXPECT_EQ(bitmap.getPixel(0, 5, true), 0xff000004u);
    EXPECT_EQ(bitmap.getPixel(5, 0, true), bitmap.getPixel(5, 1, true));
    EXPECT_EQ(bitmap.getPixel(6, 6, true), 0xff000505u);
    for (int i = 0; i < 12; ++i)
    {
        EXPECT_EQ(bitmap.getAlpha(11, i), 0);
        EXPECT_EQ(bitmap.getAlpha(i, 11), 0);
    }
    bitmap.unlock();

    ASSERT_TRUE(bitmap.rotate(90));
    EXPECT_EQ(bitmap.getWidth(), bitmap.getHeight());
}

TEST_F(BitmapTest, ResizeResamplesSingleTexturesAndRefusesTiles)
{
    CBitmap tiled;
    ASSERT_TRUE(tiled.create(600, 100, false, true));
    EXPECT_FALSE(tiled.resize(300, 50));
    EXPECT_EQ(tiled.getSize(), std::make_pair(600, 100));

    CBitmap single;
    ASSERT_TRUE(single.create(4, 4, false, false));
    EXPECT_FALSE(single.resize(0, 4));
    ASSERT_TRUE(single.lock());
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            single.setColor(x, y, x < 2 ? 0x000000ff : 0x00ff0000);
    ASSERT_TRUE(single.resize(2, 2));
    EXPECT_TRUE(single.isLocked()) << "a locked bitmap is locked again after resizing";
    EXPECT_EQ(single.getSize(), std::make_pair(2, 2));
    EXPECT_EQ(single.getPixel(0, 0, false), 0x00ff0000u); // red (0x00BBGGRR 0xff) reads as 0x00RRGGBB
    EXPECT_EQ(single.getPixel(1, 1, false), 0x000000ffu); // blue
    single.unlock();
}

TEST_F(BitmapTest, MaskTakesAlphaFromRedAndTheGivenColour)
{
    std::string png = makePng(600, 3, red128);
    CBitmap mask;
    ASSERT_TRUE(mask.loadMaskFromMemory(png.data(), png.size(), 0x00030201));
    EXPECT_EQ(mask.tileCount(), 2);
    ASSERT_TRUE(mask.lock());
    for (int x : {0, 300, 599})
        EXPECT_EQ(mask.getPixel(x, 1, true), 0x80010203u);
    mask.unlock();
}

TEST_F(BitmapTest, MaskSavedToTheCampaignIsOpaqueGreyOfTheAlpha)
{
    static CTempDir* campaign = nullptr;
    CTempDir dir;
    campaign = &dir;
    setCampaignFolderProvider([] { return campaign->path(); });
    CBitmap mask;
    ASSERT_TRUE(mask.create(3, 2, false, false));
    ASSERT_TRUE(mask.lock());
    mask.setPixel(1, 1, 0x5a00ff00);
    mask.unlock();
    ASSERT_TRUE(mask.saveMaskToCampaignFile("masks/layer.png"));
    EXPECT_FALSE(mask.saveMaskToCampaignFile("../outside.png"));

    CBitmap back;
    ASSERT_TRUE(back.loadFromFile(dir.file("masks/layer.png"), false));
    ASSERT_TRUE(back.lock());
    EXPECT_EQ(back.getPixel(1, 1, true), 0xff5a5a5au);
    EXPECT_EQ(back.getPixel(0, 0, true), 0xff000000u);
    back.unlock();

    CBitmap reloaded;
    ASSERT_TRUE(reloaded.loadMaskFromCampaignFile("masks/layer.png", 0x00ffffff, false));
    ASSERT_TRUE(reloaded.lock());
    EXPECT_EQ(reloaded.getPixel(1, 1, true), 0x5affffffu);
    reloaded.unlock();
    setCampaignFolderProvider(nullptr);
}

TEST_F(BitmapTest, CopiesAndQueries)
{
    CBitmap source;
    ASSERT_TRUE(source.create(9, 5, false, false));
    ASSERT_TRUE(source.lock());
    source.setPixel(8, 4, 0xff123456);
    source.setPixel(4, 2, 0x01000000);
    source.unlock();
    EXPECT_EQ(source.opaqueRadius(), 4); // (8 - 4)^2 + (4 - 2)^2 = 20

    CBitmap copy;
    copy.copyFrom(source);
    ASSERT_TRUE(copy.lock());
    EXPECT_EQ(copy.getPixel(8, 4, true), 0xff123456u);
    copy.unlock();

    float scale = 0;
    int dx = 0;
    int dy = 0;
    CBitmap wide;
    ASSERT_TRUE(wide.create(200, 100, false, false));
    wide.fitScaleAndOffset(100, 100, scale, dx, dy);
    EXPECT_FLOAT_EQ(scale, 0.5f);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 25);
    wide.fitScaleAndOffset(400, 400, scale, dx, dy);
    EXPECT_FLOAT_EQ(scale, 1.0f);
    EXPECT_EQ(dx, 100);
}

TEST_F(BitmapTest, FailuresLogAndLeaveNoTextures)
{
    CLogCapture log;
    CBitmap bitmap;
    EXPECT_EQ(bitmap.GetGraphics(), nullptr);
    ASSERT_TRUE(bitmap.create(4, 4, false, false));
    EXPECT_EQ(bitmap.GetGraphics(), nullptr);
    EXPECT_TRUE(log.contains("GetGraphics() on a non render target"));

    m_device->failTextureCreation(true);
    EXPECT_FALSE(bitmap.create(4, 4, false, false));
    EXPECT_FALSE(bitmap.isCreated());
    EXPECT_TRUE(log.contains("D3DXCreateTexture failed - D3DPOOL_MANAGED"));
    EXPECT_FALSE(bitmap.createRenderTarget(30, 20));
    EXPECT_TRUE(log.contains("D3DXCreateTexture failed - (30,20) - D3DUSAGE_RENDERTARGET - D3DPOOL_DEFAULT"));
    EXPECT_FALSE(bitmap.create(0, 4, false, true));
    m_device->failTextureCreation(false);
}

TEST_F(BitmapTest, ArrowheadIsSharedAndShaped)
{
    CBitmap* arrow = ensureArrowheadBitmap();
    ASSERT_NE(arrow, nullptr);
    EXPECT_EQ(ensureArrowheadBitmap(), arrow);
    ASSERT_TRUE(arrow->lock());
    EXPECT_EQ(arrow->getPixel(3, 0, true), 0x54ffffffu);
    EXPECT_EQ(arrow->getPixel(0, 7, true), 0x72ffffffu);
    arrow->unlock();
    delete gArrowheadBitmap;
    gArrowheadBitmap = nullptr;
}

TEST_F(BitmapTest, OnlyTheFirstLockOfATextureReadsItBack)
{
    std::string png = makePng(40, 30, testPattern);
    CBitmap picture;
    ASSERT_TRUE(picture.loadFromMemory(png.data(), png.size(), false));
    int before = m_device->readBacks();
    for (int pass = 0; pass < 3; ++pass)
    {
        ASSERT_TRUE(picture.lock());
        EXPECT_EQ(picture.getPixel(39, 29, true), testPattern(39, 29));
        picture.setPixel(0, 0, 0xff010203);
        picture.unlock();
    }
    EXPECT_EQ(m_device->readBacks(), before + 1);
    uint32_t uploaded = 0;
    ASSERT_TRUE(
        m_device->readPixels(picture.texture(), 0, 0, 1, 1, reinterpret_cast<uint8_t*>(&uploaded), 4));
    EXPECT_EQ(uploaded, 0xff010203u);

    // A copy replaces the texture behind the kept pixels: the next lock reads the new ones.
    CBitmap other;
    ASSERT_TRUE(other.create(40, 30, false, false));
    picture.copyFrom(other);
    ASSERT_TRUE(picture.lock());
    EXPECT_EQ(picture.getPixel(39, 29, true), 0u);
    picture.unlock();

    // Render targets are drawn into by the device: every lock reads them.
    CBitmap target;
    ASSERT_TRUE(target.createRenderTarget(8, 8));
    before = m_device->readBacks();
    for (int pass = 0; pass < 2; ++pass)
    {
        ASSERT_TRUE(target.lock());
        target.unlock();
    }
    EXPECT_EQ(m_device->readBacks(), before + 2);
}

namespace
{
// Colour of a pixel of the 24-bit map below, as a locked pixel reads it (opaque).
uint32_t mapColour(int x, int y)
{
    return 0xFF000000u | uint32_t((x * 7 + y) & 255) << 16 | uint32_t((y * 3) & 255) << 8 |
           uint32_t((x ^ y) & 255);
}

std::string makePng24(int width, int height)
{
    FIBITMAP* image = FreeImage_Allocate(width, height, 24);
    for (int y = 0; y < height; ++y)
    {
        BYTE* row = FreeImage_GetScanLine(image, height - 1 - y);
        for (int x = 0; x < width; ++x)
        {
            uint32_t c = mapColour(x, y);
            row[x * 3 + FI_RGBA_BLUE] = BYTE(c);
            row[x * 3 + FI_RGBA_GREEN] = BYTE(c >> 8);
            row[x * 3 + FI_RGBA_RED] = BYTE(c >> 16);
        }
    }
    return encodeAndUnload(image, FIF_PNG, 0);
}

uint32_t texturePixel(qmplat::CRecordingDevice& device, const CBitmap& bitmap, int x, int y)
{
    int across = bitmap.tilesAcross();
    int tile = (y / CBitmap::kTileSize) * across + x / CBitmap::kTileSize;
    uint32_t pixel = 0;
    device.readPixels(bitmap.texture(tile), x % CBitmap::kTileSize, y % CBitmap::kTileSize, 1, 1,
                      reinterpret_cast<uint8_t*>(&pixel), 4);
    return pixel;
}
} // namespace

// A 24-bit map at full size keeps its decoded rows as its pixels: every lock reads them with no read-back,
// and a tile takes a 32-bit copy of its own only when first written. The odd width puts row ends that are
// not a whole group of pixels at the picture's right edge.
TEST_F(BitmapTest, MapPixelsComeFromTheDecodedRowsUntilATileIsWritten)
{
    const int width = 1030;
    const int height = 600;
    std::string png = makePng24(width, height);
    CBitmap map;
    ASSERT_TRUE(map.loadFromMemory(png.data(), png.size(), true, "map.png"));
    ASSERT_EQ(map.tileCount(), 6);
    int readBacks = m_device->readBacks();
    // The checks of the textures below are read-backs of their own; the bitmap makes none.
    auto texture = [&](int x, int y)
    {
        ++readBacks;
        return texturePixel(*m_device, map, x, y);
    };
    auto expectPicture = [&](int skipX, int skipY)
    {
        int wrong = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if ((x != skipX || y != skipY) &&
                    (map.getPixel(x, y, true) != mapColour(x, y) || map.getAlpha(x, y) != 255))
                    ++wrong;
        EXPECT_EQ(wrong, 0);
    };

    ASSERT_TRUE(map.lock());
    expectPicture(-1, -1);
    map.unlock();
    for (auto [x, y] : {std::pair{0, 0}, {511, 511}, {512, 0}, {1029, 599}, {1027, 300}, {1024, 512}})
        EXPECT_EQ(texture(x, y), mapColour(x, y)) << x << "," << y;

    // A write inside the locked area lands; one outside it changes nothing.
    RECT area{600, 0, 700, 20};
    ASSERT_TRUE(map.lock(&area));
    map.setPixel(600, 10, 0x11223344u);
    map.setPixel(10, 10, 0x55667788u);
    map.unlock();
    ASSERT_TRUE(map.lock());
    EXPECT_EQ(map.getPixel(600, 10, true), 0x11223344u);
    expectPicture(600, 10);
    map.unlock();
    EXPECT_EQ(texture(600, 10), 0x11223344u);
    EXPECT_EQ(texture(10, 10), mapColour(10, 10));

    // Whole-lock edits reach every tile, converted or not.
    ASSERT_TRUE(map.lock());
    map.fillAlpha(7);
    EXPECT_EQ(map.getPixel(1029, 599, true), (mapColour(1029, 599) & 0xFFFFFFu) | 0x07000000u);
    EXPECT_EQ(map.getPixel(600, 10, true), 0x07223344u);
    map.unlock();
    EXPECT_EQ(texture(0, 599), (mapColour(0, 599) & 0xFFFFFFu) | 0x07000000u);
    EXPECT_EQ(m_device->readBacks(), readBacks);
}

// A copy into a map replaces its textures: its locks then read the copy, not the rows it was loaded from.
TEST_F(BitmapTest, CopyIntoAMapReplacesWhatItsLocksRead)
{
    std::string png = makePng24(700, 300);
    CBitmap map;
    ASSERT_TRUE(map.loadFromMemory(png.data(), png.size(), true, "map.png"));
    CBitmap blank;
    ASSERT_TRUE(blank.create(700, 300, false, true));
    map.copyFrom(blank);
    ASSERT_TRUE(map.lock());
    EXPECT_EQ(map.getPixel(5, 5, true), 0u);
    EXPECT_EQ(map.getPixel(650, 250, true), 0u);
    map.unlock();
}
