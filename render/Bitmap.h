// The one image type: a 32-bit picture with alpha held in device textures, either one texture or a grid
// of tiles of at most 512 by 512 pixels. Pixels are read and written while the bitmap is locked; images
// are decoded and encoded with FreeImage.
#pragma once

#include "io/AtomicFile.h"
#include "render/DXCore.h"
#include "render/PixelAccess.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CGraphics;
struct FIBITMAP;

enum EBitmapKind
{
    kBitmapNone = 0,
    kBitmapLoaded = 1,
    kBitmapManaged = 2,
    kBitmapRenderTarget = 3,
    kBitmapSystemMemory = 4,
};

// Decoded images larger than this are refused before their pixels are allocated.
constexpr int kMaxImageSide = 32768;
constexpr int64_t kMaxImagePixels = 64ll * 1024 * 1024;
// What a decoded picture may hold unless the "PictureMaxMegapixels" setting says otherwise: 16384 x 8192.
constexpr int64_t kDefaultPictureMegapixels = 128;
constexpr int64_t kMaxPictureMegapixels = 1024;
// The most pixels a decoded picture may have; larger ones are refused with a log line naming the setting.
void setPictureDecodeBudget(int64_t pixels);
// What all bitmaps of the session may hold together unless the "PictureSessionMegapixels" setting says
// otherwise: two maps of the largest size a picture may have. A picture that would pass it is not decoded.
constexpr int64_t kDefaultSessionPictureMegapixels = 2 * kDefaultPictureMegapixels;
constexpr int64_t kMaxSessionPictureMegapixels = 8192;
void setSessionPictureBudget(int64_t pixels);
// The pixels the session's bitmaps count against that budget now.
int64_t sessionPixelsInUse();

// Whether a new bitmap counts against the session's picture budget. A copy made to show a picture that
// counts already (a map's overlay, always its map's size) does not count a second time.
enum class EBitmapCharge
{
    Counted,
    CopyOfCounted,
};
// An 8-bit grey PNG of the plane (width bytes a row, top row first); empty when it cannot be made. Safe
// on any thread: it uses zlib alone.
std::vector<uint8_t> encodeGreyPng(const uint8_t* plane, int width, int height);

class CBitmap : public CDXObject
{
public:
    static constexpr int kTileSize = 512;

    CBitmap();
    ~CBitmap() override;
    CBitmap(const CBitmap&) = delete;
    CBitmap& operator=(const CBitmap&) = delete;

    void releaseDeviceObjects() override;
    void restoreDeviceObjects() override;

    bool create(int width, int height, bool systemMemory, bool tiled,
                EBitmapCharge charge = EBitmapCharge::Counted);
    bool createRenderTarget(int width, int height);
    // A picture that cannot be loaded is logged in one line with its file name (name, for bytes) and
    // whether it was unreadable, of an unknown type, damaged or too large.
    bool loadFromFile(const std::string& path, bool fullSize);
    bool loadFromMemory(const void* data, size_t size, bool fullSize,
                        const std::string& name = std::string());
    // Alpha from the picture's red channel, colour 0x00BBGGRR everywhere.
    bool loadMaskFromMemory(const void* data, size_t size, uint32_t colour,
                            const std::string& name = std::string());
    bool loadMaskFromCampaignFile(const std::string& name, uint32_t colour, bool tiled);
    void copyFrom(CBitmap& source);
    bool resize(int width, int height);
    bool rotate(float degrees);
    bool savePng(const std::string& path, ESaveMode mode = ESaveMode::Replace);
    bool saveMaskToCampaignFile(const std::string& name);
    // The picture scaled to the size (bicubic); a picture of that size already is copied, and an empty
    // source or size gives transparent black of the size.
    static SPixelImage rescalePixels(const SPixelImage& image, int width, int height);

    // Null: the whole bitmap.
    bool lock(const RECT* area = nullptr);
    void unlock();
    bool isLocked() const { return m_locked; }
    // Blue, green, red and alpha (alpha 0 unless asked for) of a locked pixel; 0 elsewhere.
    uint32_t getPixel(int x, int y, bool withAlpha) const;
    uint8_t getAlpha(int x, int y) const;
    void setAlpha(int x, int y, uint8_t alpha);
    // 0x00BBGGRR; alpha untouched.
    void setColor(int x, int y, uint32_t bgr);
    // The 32-bit word as stored (0xAARRGGBB read as little-endian bytes blue, green, red, alpha).
    void setPixel(int x, int y, uint32_t word);
    void fillAlpha(uint8_t alpha);
    void clearLocked();

    int getWidth() const { return m_width; }
    int getHeight() const { return m_height; }
    std::pair<int, int> getSize() const { return {m_width, m_height}; }
    bool isCreated() const { return m_created; }
    bool isRenderTarget() const { return m_renderTarget; }
    EBitmapKind kind() const { return m_kind; }
    int tilesAcross() const { return m_across; }
    int tilesDown() const { return m_down; }
    int tileCount() const { return m_across * m_down; }
    // The texture of tile i (row by row), or 0.
    uint32_t texture(int tile = 0) const;
    // The tile's rectangle in bitmap coordinates.
    RECT tileRect(int tile) const;
    int opaqueRadius();
    // A number that changes whenever the pixels may have changed (a render target's on every call), and
    // that no other content of any bitmap has had.
    uint64_t contentVersion() const;
    // The alpha of the rows into out (width bytes a row), the bitmap locked for it unless it is already.
    bool copyAlphaRows(int firstRow, int rowCount, uint8_t* out);
    void fitScaleAndOffset(int boxWidth, int boxHeight, float& scale, int& offsetX, int& offsetY) const;
    void preload() {}

    CGraphics* GetGraphics();
    void releaseGraphics();

private:
    // Bytes that resize leaves unset; assign sets them as usual.
    template <typename T> struct SUnsetAllocator : std::allocator<T>
    {
        template <typename U> struct rebind
        {
            using other = SUnsetAllocator<U>;
        };
        SUnsetAllocator() = default;
        template <typename U> SUnsetAllocator(const SUnsetAllocator<U>&) noexcept {}
        template <typename U> void construct(U* at) noexcept { ::new (static_cast<void*>(at)) U; }
        template <typename U, typename... Args> void construct(U* at, Args&&... args)
        {
            ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
        }
        // Tile-sized blocks come from the system with their pages in place: a large map's hundreds of
        // megabytes would otherwise take one page fault per 4 KB as the pixels are first written.
        T* allocate(size_t count)
        {
            if (count * sizeof(T) < kPopulatedBytes)
                return std::allocator<T>::allocate(count);
            return static_cast<T*>(allocatePopulated(count * sizeof(T)));
        }
        void deallocate(T* at, size_t count) noexcept
        {
            if (count * sizeof(T) < kPopulatedBytes)
                std::allocator<T>::deallocate(at, count);
            else
                releasePopulated(at, count * sizeof(T));
        }
    };
    static constexpr size_t kPopulatedBytes = 256 * 1024;
    static void* allocatePopulated(size_t bytes);
    static void releasePopulated(void* at, size_t bytes) noexcept;
    using CPixelBytes = std::vector<uint8_t, SUnsetAllocator<uint8_t>>;

    struct STile
    {
        uint32_t texture = 0;
        int width = 0;
        int height = 0;
        // The pixels stay zero until first written, so a lock of a fresh tile needs no read-back.
        bool fresh = true;
        // System-memory tiles keep their pixels here; textures other than render targets keep the copy that
        // their first lock read (valid while shadowValid). Growing it leaves the bytes unset (a loaded map
        // writes every byte at once, and a 512 MB zero fill before that cost as much as the writing).
        CPixelBytes memory;
        bool shadowValid = false;
        std::vector<uint8_t> lockBuffer;
        uint8_t* lockBits = nullptr;
        int lockPitch = 0;
        RECT lockArea; // in tile coordinates
        bool written = false;
        // A tile of a loaded 24-bit picture that was never written reads its pixels from the decoded rows
        // (kept by the bitmap, 3 bytes a pixel) in place of a 32-bit copy; its first write converts it.
        const uint8_t* packed = nullptr; // the tile's top row
        ptrdiff_t packedStride = 0;      // from one row to the next (the library's rows run bottom-up)
        bool packedLocked = false;
    };
    struct SDecodedRelease
    {
        void operator()(FIBITMAP* image) const noexcept;
    };

    void releaseAll();
    void touch();
    // The tile under a pixel and the pixel's place in it, when the pixel is inside the locked area.
    const STile* lockedTile(int x, int y, int& localX, int& localY) const;
    // Where a locked pixel is written (its tile converted from the decoded rows first); null elsewhere.
    uint8_t* writableAddress(int x, int y);
    // Gives a packed tile its own 32-bit pixels; the decoded rows go once no tile reads them.
    bool unpackTile(STile& tile);
    // The tile no longer reads the decoded rows, which go once no tile does.
    void forgetPacked(STile& tile);
    // Takes over the other bitmap's tiles, size and kind (resize and rotate build into a temporary).
    void swapContent(CBitmap& other);
    bool loadDecoded(FIBITMAP* image, bool fullSize, const std::string& name);
    // Makes this bitmap the mask of the picture: alpha from its red channel, colour everywhere.
    bool maskFrom(CBitmap& picture, uint32_t colour, bool tiled);

    std::vector<STile> m_tiles;
    std::unique_ptr<FIBITMAP, SDecodedRelease> m_decoded;
    int m_packedTiles = 0;
    // The pixels this bitmap counts in bitmapPixelsInUse.
    int64_t m_chargedPixels = 0;
    bool m_locked = false;
    bool m_created = false;
    bool m_renderTarget = false;
    std::unique_ptr<CGraphics> m_graphics;
    uint32_t m_savedTarget = 0;
    bool m_hasSavedTarget = false;
    int m_width = 0;
    int m_height = 0;
    int m_across = 0;
    int m_down = 0;
    EBitmapKind m_kind = kBitmapNone;
    uint64_t m_version = 0;
};

// Free image-library helpers. Images come from peers: their sizes are checked before pixels are decoded.
// The returned bitmap is freed with freeImage.
FIBITMAP* loadImageFile(const std::string& path, int flags);
FIBITMAP* loadImageFromMemory(const void* data, size_t size, int flags,
                              const std::string& name = std::string());
void freeImage(FIBITMAP* image);
// The image library for the process's lifetime (start-up and exit).
void startImageLibrary();
void stopImageLibrary();
// The file's bytes are of a format that loading accepts.
bool isImageFileByContent(const std::string& path);
// The path's last part ends in the extension of a format that loading accepts, in any letter case.
bool hasPictureExtension(const std::string& path);
bool isImageBytes(const void* data, size_t size);
// The usual file name extension of the picture format the library recognises in the bytes ("png", "jpg",
// "tga"...); empty for none.
std::string pictureExtensionOf(const void* data, size_t size);
class CDataFile;
class CServedFile;
// The library recognises the file's bytes; no file gives false.
bool isImageData(const CDataFile* file);
// The same for a file the file server sends, reading only what the library looks at.
bool isImageData(const CServedFile& file);
bool canLoadImageFile(const std::string& path);

// The shared 8 by 8 arrowhead, made on first use.
extern CBitmap* gArrowheadBitmap;
CBitmap* ensureArrowheadBitmap();
CBitmap* createArrowheadBitmap();

// Where campaign files (masks) are read and written; the session's campaign folder unless replaced.
void setCampaignFolderProvider(std::string (*provider)());
