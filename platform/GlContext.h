// An OpenGL 3.3 core context: on an existing SDL window (the main window) or on a hidden window of its
// own (tests, benchmarks, tools). Also the factories of the drawing-device backends.
#pragma once

#include "platform/GlDevice.h"

#include <memory>
#include <string>

struct SDL_Window;

namespace qmplat
{
class CGlContext
{
public:
    ~CGlContext();
    CGlContext(const CGlContext&) = delete;
    CGlContext& operator=(const CGlContext&) = delete;

    // The context of the window (which must have been created with SDL_WINDOW_OPENGL): the one current on it
    // already, else a new one; null with the reason in error when OpenGL 3.3 core is not available.
    static std::unique_ptr<CGlContext> createForWindow(SDL_Window* window, std::string& error);
    // Makes a hidden window of the given size with its own context. When no display can be opened, SDL's
    // off-screen driver is tried.
    static std::unique_ptr<CGlContext> createHidden(int width, int height, std::string& error);

    void makeCurrent();
    void swapBuffers();
    // The drawable size of the window in pixels.
    void drawableSize(int& width, int& height) const;
    // The renderer and the OpenGL version that the driver reports for the context, for the log.
    std::string describe();
    SDL_Window* window() const { return m_window; }

private:
    CGlContext() = default;
    SDL_Window* m_window = nullptr;
    void* m_context = nullptr;
    bool m_ownsWindow = false;
    bool m_ownsContext = true;
};

// The OpenGL backend; the context must stay alive and current while the device is used.
std::unique_ptr<IRenderDevice> createGlDevice(CGlContext& context, std::string& error);
// The recording backend (see GlRecorder.h for its log).
std::unique_ptr<IRenderDevice> createRecordingDevice();

} // namespace qmplat
