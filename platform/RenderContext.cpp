/*
 * Holds a single OpenGL context that creation, clearing, presenting and destruction share. The
 * attributes must be set before the window is created, since SDL chooses the window's pixel format
 * from them. Clearing and presenting do nothing while no context exists.
 */
#include "platform/RenderContext.h"

#include <SDL.h>
#include <epoxy/gl.h>

namespace
{
SDL_GLContext gContext = nullptr;
}

namespace qmplat
{
void prepareRenderContext()
{
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
}

bool createRenderContext(SDL_Window* window, std::string& error)
{
    if (!window)
    {
        error = "no window";
        return false;
    }
    gContext = SDL_GL_CreateContext(window);
    if (!gContext)
    {
        error = SDL_GetError();
        return false;
    }
    // The version can be read only once the context is current; epoxy gives ten times the major
    // plus the minor, so 3.3 is 33.
    if (SDL_GL_MakeCurrent(window, gContext) != 0 || epoxy_gl_version() < 33)
    {
        error = epoxy_gl_version() < 33 ? "OpenGL 3.3 is not available" : SDL_GetError();
        SDL_GL_DeleteContext(gContext);
        gContext = nullptr;
        return false;
    }
    SDL_GL_SetSwapInterval(1);
    return true;
}

void destroyRenderContext()
{
    if (gContext)
        SDL_GL_DeleteContext(gContext);
    gContext = nullptr;
}

bool hasRenderContext()
{
    return gContext != nullptr;
}

void clearFrame(SDL_Window* window, unsigned argb)
{
    if (!gContext || !window)
        return;
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window, &w, &h);
    glViewport(0, 0, w, h);
    // The colour is packed as 0xAARRGGBB: 0xFF336699 gives red 0.2, green 0.4, blue 0.6 and alpha
    // 1.
    glClearColor(((argb >> 16) & 255) / 255.0f, ((argb >> 8) & 255) / 255.0f, (argb & 255) / 255.0f,
                 ((argb >> 24) & 255) / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

void presentFrame(SDL_Window* window)
{
    if (gContext && window)
        SDL_GL_SwapWindow(window);
}
} // namespace qmplat
