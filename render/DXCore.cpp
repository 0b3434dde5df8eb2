/*
 * Collects invalidated areas into one rectangle and redraws just that part of a persistent
 * off-screen target, then presents the whole target. A frame runs beginFrame, renderScene,
 * endFrame; beginFrame returns null when there is nothing to draw or no usable device, and the
 * other two then do nothing. A reset releases the registered objects, waits if need be for a
 * window with area, and restores them, with m_lost marking the time between. The drawing classes
 * reach the device through gDevice, which follows m_device.
 */
#include "render/DXCore.h"

#include "base/Globals.h"
#include "base/Log.h"
#include "platform/Dialog.h"
#include "platform/GlContext.h"
#include "render/Bitmap.h"
#include "render/Graphics.h"

qmplat::IRenderDevice* gDevice = nullptr;
CDXCore gDXCore;

CSeam<ISceneRenderer>& sceneRendererSeam()
{
    // Made on the first call, so it can be used whatever order the globals are initialised in.
    static CSeam<ISceneRenderer> seam;
    return seam;
}

namespace
{
// Constant-initialised, so objects made before the core or destroyed after it find registration off.
bool gCoreAlive = false;

void defaultErrorReporter(const std::string& caption, const std::string& text)
{
    logMessage(caption + ": " + text, kLogRuntime, kLogError);
    qmplat::showMessageBox(nullptr, text, caption, qmplat::kMbOk | qmplat::kMbIconError);
}

void (*gErrorReporter)(const std::string&, const std::string&) = defaultErrorReporter;
} // namespace

void CDXCore::setErrorReporter(void (*reporter)(const std::string&, const std::string&))
{
    // Null puts the default back, so the pointer can be called without a check.
    gErrorReporter = reporter ? reporter : defaultErrorReporter;
}

void invalidateWholeScreen()
{
    gDXCore.invalidateAll();
}

CDXCore::CDXCore()
{
    gCoreAlive = true;
}

CDXCore::~CDXCore()
{
    // The registry stays open while the device goes, since the back buffer destroyed here is a
    // CDXObject too. Objects destroyed later find gCoreAlive false and leave the set alone.
    releaseDevice();
    m_lost = true;
    gCoreAlive = false;
}

int CDXCore::createDevice(SDL_Window* window)
{
    const char* caption = "Could not initialize DirectX";
    std::string error;
    std::unique_ptr<qmplat::CGlContext> context = qmplat::CGlContext::createForWindow(window, error);
    if (!context)
    {
        gErrorReporter(caption, "Quillmoor requires Microsoft DirectX 9 or newer.\n"
                                "This build draws with OpenGL 3.3; please update your graphics driver (" +
                                    error + ").");
        return -1;
    }
    // The device is built on the context, and both stay local until both exist, so a failure
    // leaves the core as it was.
    std::unique_ptr<qmplat::IRenderDevice> device = qmplat::createGlDevice(*context, error);
    if (!device)
    {
        gErrorReporter(caption, "CreateDevice failed!");
        logMessage("CreateDevice failed: " + error, kLogRuntime, kLogError);
        return -5;
    }
    int width = 0;
    int height = 0;
    context->drawableSize(width, height);
    m_context = std::move(context);
    attachDevice(std::move(device), width, height);
    return 0;
}

std::string CDXCore::describeDevice() const
{
    return m_context ? m_context->describe() : std::string();
}

void CDXCore::attachDevice(std::unique_ptr<qmplat::IRenderDevice> device, int clientWidth, int clientHeight)
{
    // The back buffer goes while gDevice still names the old device, which holds its texture.
    delete m_backBuffer;
    m_backBuffer = nullptr;
    m_device = std::move(device);
    gDevice = m_device.get();
    installBitmapAccess();
    m_clientWidth = clientWidth;
    m_clientHeight = clientHeight;
    m_lost = false;
    m_frameOpen = false;
    if (gDevice)
        gDevice->setPresentSize(clientWidth, clientHeight);
    // A new device shows nothing yet.
    invalidateAll();
}

RECT CDXCore::uiClientRect() const
{
    return RECT{0, 0, uiUnitsInPixels(m_clientWidth), uiUnitsInPixels(m_clientHeight)};
}

void CDXCore::invalidateRect(const RECT* rect)
{
    if (!rect)
    {
        invalidateAll();
        return;
    }
    // Left and top are clamped here; beginFrame cuts right and bottom to the client area. As
    // m_dirty is a single rectangle, two small areas in opposite corners make nearly the whole
    // screen dirty.
    RECT r = *rect;
    if (r.left < 0)
        r.left = 0;
    if (r.top < 0)
        r.top = 0;
    m_dirty = unionRect(m_dirty, r);
}

void CDXCore::invalidateAll()
{
    m_dirty = uiClientRect();
}

void CDXCore::registerObject(CDXObject* object)
{
    if (gCoreAlive && object)
        gDXCore.m_objects.insert(object);
}

void CDXCore::unregisterObject(CDXObject* object)
{
    if (gCoreAlive)
        gDXCore.m_objects.erase(object);
}

void CDXCore::runPass(bool restore)
{
    // A pass may add or drop objects (a widget's release deletes its cached bitmap): walk a snapshot and
    // call only those still registered.
    std::vector<CDXObject*> snapshot(m_objects.begin(), m_objects.end());
    for (CDXObject* object : snapshot)
    {
        // Only the address is looked up, so an object deleted earlier in the pass is not touched.
        // Objects added during the pass are not in the snapshot and are not called.
        if (!m_objects.count(object))
            continue;
        if (restore)
            object->restoreDeviceObjects();
        else
            object->releaseDeviceObjects();
    }
}

bool CDXCore::checkDevice(bool force)
{
    if (!gDevice)
        return false;
    if (!m_lost && !force)
        return true;
    // OpenGL keeps its resources; a lost state here means a reset that could not complete (a window
    // without area). Try again.
    if (m_lost)
        resetDevice();
    return !m_lost;
}

void CDXCore::resetDevice()
{
    // The release half runs once per loss. If a window shrinks to 0 by 0, this call releases
    // everything and returns below with m_lost still set; when it grows to 800 by 600, the next
    // call skips this half and only restores.
    if (!m_lost)
    {
        m_lost = true;
        // An open frame must be closed before its target is deleted, because endFrame presents
        // from it.
        if (m_frameOpen)
            endFrame();
        delete m_backBuffer;
        m_backBuffer = nullptr;
        runPass(false);
    }
    // A window of a few pixels may hold no whole UI unit, and a target of that size could not be
    // made.
    if (!gDevice || m_clientWidth <= 0 || m_clientHeight <= 0 || isRectEmpty(uiClientRect()))
        return;
    gDevice->setPresentSize(m_clientWidth, m_clientHeight);
    runPass(true);
    invalidateAll();
    m_lost = false;
}

void CDXCore::onWindowResized(int clientWidth, int clientHeight)
{
    // The size is stored first because resetDevice reads it.
    m_clientWidth = clientWidth;
    m_clientHeight = clientHeight;
    resetDevice();
}

CGraphics* CDXCore::beginFrame()
{
    if (!checkDevice(false))
        return nullptr;
    if (m_fullRedraw)
        invalidateAll();
    if (isRectEmpty(m_dirty))
        return nullptr;
    RECT client = uiClientRect();
    if (!m_backBuffer)
    {
        m_backBuffer = new CBitmap;
        // On failure m_dirty is kept, so the next frame tries again with the same area.
        if (!m_backBuffer->createRenderTarget(client.right, client.bottom))
        {
            delete m_backBuffer;
            m_backBuffer = nullptr;
            return nullptr;
        }
        // A new target holds nothing yet: draw all of it.
        m_dirty = client;
    }
    CGraphics* graphics = m_backBuffer->GetGraphics();
    if (!graphics)
        return nullptr;
    // The target keeps what earlier frames drew; this frame draws and clears only inside its rectangle.
    RECT frame;
    if (!intersectRect(frame, m_dirty, client))
    {
        // An area wholly outside the client is dropped; kept, it would bring every later frame
        // back to this point.
        m_dirty = RECT();
        m_backBuffer->releaseGraphics();
        return nullptr;
    }
    m_frame = frame;
    // Emptied before drawing starts, so whatever is invalidated during the frame counts for the
    // next one.
    m_dirty = RECT();
    // The clip is one unit wider on each side than the frame: 10,10,50,50 becomes 9,9,51,51. The
    // scissor base keeps the exact frame, and must be set before the clear or the clear would wipe
    // what earlier frames left.
    RECT clip = m_frame;
    inflateRect(clip, 1, 1);
    graphics->setClipRect(clip);
    graphics->setScissorBase(&m_frame);
    graphics->clear(0);
    graphics->beginDraw();
    gDevice->setDepthTest(false);
    m_frameOpen = true;
    return graphics;
}

void CDXCore::renderScene()
{
    if (!m_frameOpen || !sceneRendererSeam()->hasScene() || !m_backBuffer)
        return;
    CGraphics* graphics = m_backBuffer->GetGraphics();
    if (!graphics)
        return;
    // Sprite drawing is suspended around the scene and resumed after it, with the depth test off
    // again for the flat drawing that follows.
    graphics->suspendSprite();
    // The dice lie in a layer of their own over the whole frame, whatever window drew last with its clip.
    graphics->resetScissor();
    // Only the scene uses the depth buffer: frames without it do not pay for clearing it.
    gDevice->clearDepth(1.0f);
    gDevice->setDepthTest(true);
    sceneRendererSeam()->renderScene();
    gDevice->setDepthTest(false);
    graphics->resumeSprite();
}

void CDXCore::endFrame()
{
    if (!m_frameOpen)
        return;
    // Cleared first, so a second call does nothing.
    m_frameOpen = false;
    if (!m_backBuffer)
        return;
    if (CGraphics* graphics = m_backBuffer->GetGraphics())
        graphics->endDraw();
    m_backBuffer->releaseGraphics();
    if (!gDevice)
        return;
    // The whole target is presented: the window's back buffer keeps nothing between frames.
    gDevice->setScissor(nullptr);
    // Magnified pixels stay sharp with point sampling, as at 1.5; a shrunken picture, as at 0.75,
    // is blended. A scale of zero or less is presented as 1.
    qmplat::ETextureFilter filter =
        gUiScale >= 1.0f ? qmplat::ETextureFilter::kPoint : qmplat::ETextureFilter::kLinear;
    gDevice->present(m_backBuffer->texture(0), gUiScale > 0 ? gUiScale : 1.0f, filter);
}

void CDXCore::releaseDevice()
{
    // The order matters: closing the frame needs the device, the back buffer's texture belongs to
    // it, and the device needs its context until it is gone.
    if (m_frameOpen)
        endFrame();
    delete m_backBuffer;
    m_backBuffer = nullptr;
    // A device that was put into gDevice from elsewhere is left there.
    if (gDevice == m_device.get())
        gDevice = nullptr;
    m_device.reset();
    m_context.reset();
}

bool CDXCore::saveBackBufferPng(const std::string& path, ESaveMode mode)
{
    if (!gDevice)
        return false;
    int width = 0;
    int height = 0;
    gDevice->presentSize(width, height);
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    if (!gDevice->readPresented(0, 0, width, height, pixels.data(), width * 4))
        return false;
    CBitmap shot;
    if (!shot.create(width, height, true, false) || !shot.lock())
        return false;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
            // The bytes arrive blue, green, red, so 10, 20, 30 become 0xff1e140a. Alpha is forced
            // to opaque, whatever the fourth byte holds.
            shot.setPixel(x, y, 0xff000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
        }
    shot.unlock();
    return shot.savePng(path, mode);
}
