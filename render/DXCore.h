// The device core: owns the drawing device, keeps the registry of objects that hold device resources,
// tracks the dirty rectangle, opens and closes each frame into an off-screen target in UI units and
// presents that target magnified by the UI scale.
#pragma once

#include "base/Rect.h"
#include "base/Seam.h"
#include "io/AtomicFile.h"

#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

struct SDL_Window;
namespace qmplat
{
class IRenderDevice;
class CGlContext;
} // namespace qmplat

class CBitmap;
class CGraphics;

// The three-dimensional dice scene as the frame draws it; app/ installs it.
class ISceneRenderer
{
public:
    virtual ~ISceneRenderer() = default;
    // Whether a scene exists: frames without one do not touch the depth buffer.
    virtual bool hasScene() = 0;
    virtual void renderScene() = 0;
};
CSeam<ISceneRenderer>& sceneRendererSeam();

// The drawing device, read by every drawing class; null until a device exists.
extern qmplat::IRenderDevice* gDevice;

// Base of every object that holds device resources which a device reset drops.
class CDXObject
{
public:
    virtual ~CDXObject() = default;
    virtual void releaseDeviceObjects() {}
    virtual void restoreDeviceObjects() {}
};

class CDXCore
{
public:
    CDXCore();
    virtual ~CDXCore();
    CDXCore(const CDXCore&) = delete;
    CDXCore& operator=(const CDXCore&) = delete;

    // Creates the OpenGL context and device on the main window; 0, or -1 (no OpenGL 3.3 core) or -5
    // (the device could not be set up). Each failure shows "Could not initialize DirectX".
    int createDevice(SDL_Window* window);
    // Uses a device made elsewhere (tests, tools, the recording backend); the client size is in pixels.
    void attachDevice(std::unique_ptr<qmplat::IRenderDevice> device, int clientWidth, int clientHeight);

    CGraphics* beginFrame();
    void renderScene();
    void endFrame();
    bool checkDevice(bool force);
    void resetDevice();
    // The main window's client area changed to this size in pixels.
    void onWindowResized(int clientWidth, int clientHeight);
    // Null: everything.
    void invalidateRect(const RECT* rect);
    void invalidateAll();
    // The objects whose device resources a reset drops and restores. Static: an object destroyed after the
    // core (a global's member at the process's end) unregisters without touching it.
    static void registerObject(CDXObject* object);
    static void unregisterObject(CDXObject* object);
    void releaseDevice();
    // Writes what was last presented, as the window shows it, to a PNG file (screenshots).
    bool saveBackBufferPng(const std::string& path, ESaveMode mode = ESaveMode::Replace);

    void setFullScreen(bool on) { m_fullScreen = on; }
    bool isFullScreen() const { return m_fullScreen; }
    void setFullRedraw(bool on) { m_fullRedraw = on; }
    const RECT& dirtyRect() const { return m_dirty; }
    const RECT& frameRect() const { return m_frame; }
    bool isFrameOpen() const { return m_frameOpen; }
    bool isLost() const { return m_lost; }
    // The OpenGL renderer and version in use; empty without a device.
    std::string describeDevice() const;
    size_t objectCount() const { return m_objects.size(); }
    CBitmap* backBuffer() const { return m_backBuffer; }
    // The client area in pixels, and in the whole UI units it holds at the interface scale.
    RECT clientPixelRect() const { return RECT{0, 0, m_clientWidth, m_clientHeight}; }
    RECT uiClientRect() const;

    // The dice scene's drawing, called by renderScene inside an open frame.
    // Shows the device-creation failures (logged, and a message box by default).
    static void setErrorReporter(void (*reporter)(const std::string& caption, const std::string& text));

private:
    void runPass(bool restore);

    std::unordered_set<CDXObject*> m_objects;
    bool m_fullScreen = false;
    bool m_fullRedraw = false;
    RECT m_dirty;
    int m_clientWidth = 0;
    int m_clientHeight = 0;
    std::unique_ptr<qmplat::CGlContext> m_context;
    std::unique_ptr<qmplat::IRenderDevice> m_device;
    CBitmap* m_backBuffer = nullptr;
    bool m_frameOpen = false;
    RECT m_frame;
    bool m_lost = false;
};

// The one core of the process.
extern CDXCore gDXCore;

void invalidateWholeScreen();
