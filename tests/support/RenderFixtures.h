// Fixtures of the drawing tests: one on the recording backend (no display needed) and one on the real
// OpenGL backend in a hidden window, skipped when no OpenGL 3.3 context can be made.
#pragma once

#include "base/Globals.h"
#include "platform/GlContext.h"
#include "platform/GlRecorder.h"
#include "render/Bitmap.h"
#include "render/DXCore.h"
#include "render/Frame.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class CWindowInstance;

class CRecordingFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        gUiScale = 1.0f;
        auto device = std::make_unique<qmplat::CRecordingDevice>();
        m_device = device.get();
        gDXCore.attachDevice(std::move(device), 800, 600);
    }
    void TearDown() override
    {
        gDXCore.releaseDevice();
        gUiScale = 1.0f;
    }
    // The logged draws of one kind, in order.
    std::vector<qmplat::SRecordedDraw> draws(qmplat::ERecordedKind kind) const
    {
        std::vector<qmplat::SRecordedDraw> out;
        for (const qmplat::SRecordedDraw& d : m_device->draws())
            if (d.kind == kind)
                out.push_back(d);
        return out;
    }
    std::vector<qmplat::SRecordedDraw> sprites() const { return draws(qmplat::ERecordedKind::kSprite); }
    qmplat::CRecordingDevice* m_device = nullptr;
};

// A device object that counts the release and restore passes it sees; a victim set on it is deleted by
// its release (an object dropped while the pass runs).
class CCountingObject : public CDXObject
{
public:
    CCountingObject() { CDXCore::registerObject(this); }
    ~CCountingObject() override { CDXCore::unregisterObject(this); }
    void releaseDeviceObjects() override
    {
        ++releases;
        if (victim)
        {
            delete victim;
            victim = nullptr;
        }
    }
    void restoreDeviceObjects() override { ++restores; }
    int releases = 0;
    int restores = 0;
    CCountingObject* victim = nullptr;
};

class CGlFixture : public testing::Test
{
protected:
    static qmplat::CGlContext* context();
    void SetUp() override;
    void TearDown() override
    {
        gDXCore.releaseDevice();
        gUiScale = 1.0f;
    }
    // Attaches a fresh OpenGL device with this client size in pixels.
    void attach(int clientWidth, int clientHeight);
    // The presentation surface as blue, green, red, alpha words (0xAARRGGBB), row by row.
    std::vector<uint32_t> readPresented(int width, int height);
    // Draws a window over a background colour (0xAARRGGBB) in a frame of the given size, keeps the
    // picture as fileName in the build folder and returns its pixels as readPresented gives them.
    std::vector<uint32_t> shootWindow(CWindowInstance& window, int width, int height, uint32_t background,
                                      const std::string& fileName);
    bool m_ready = false;
};

// Writes pixels as readPresented gives them (top row first) to a PNG file at path.
void savePng(const std::vector<uint32_t>& pixels, int width, int height, const std::string& path);

// The bytes of a FreeImage picture saved in a format (FREE_IMAGE_FORMAT) with its flags; the picture is
// unloaded.
struct FIBITMAP;
std::string encodeAndUnload(FIBITMAP* image, int format, int flags = 0);

// An in-memory PNG of the given size whose pixel (x, y) is pattern(x, y) (0xAARRGGBB).
std::string makePng(int width, int height, uint32_t (*pattern)(int x, int y));
uint32_t testPattern(int x, int y);

// A bitmap of the given size in one colour (0xAARRGGBB), made through the program's bitmap access.
std::shared_ptr<CBitmap> makeSolidBitmap(int width, int height, uint32_t argb);

// A 16 x 16 frame picture: a border of 4 pixels in one colour around a middle in another.
std::unique_ptr<CBitmapFrame> makeTestFrame(const char* name, uint32_t border, uint32_t middle);
