#include "platform/GlContext.h"

#include <SDL.h>
#include <cstdlib>
#include <epoxy/gl.h>

namespace qmplat
{
namespace
{
void requestCoreProfile()
{
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
}

bool initVideo(std::string& error)
{
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0)
        return true;
    error = SDL_GetError();
    // No display: SDL's off-screen driver renders through EGL without an X server.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0)
        return true;
    error += std::string("; offscreen: ") + SDL_GetError();
    return false;
}
} // namespace

CGlContext::~CGlContext()
{
    if (m_context && m_ownsContext)
        SDL_GL_DeleteContext(static_cast<SDL_GLContext>(m_context));
    if (m_ownsWindow)
    {
        SDL_DestroyWindow(m_window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
}

std::unique_ptr<CGlContext> CGlContext::createForWindow(SDL_Window* window, std::string& error)
{
    if (!window)
    {
        error = "no window";
        return nullptr;
    }
    // The main window may carry its context already: use that one rather than make a second.
    if (SDL_GL_GetCurrentWindow() == window && SDL_GL_GetCurrentContext() && epoxy_gl_version() >= 33)
    {
        std::unique_ptr<CGlContext> adopted(new CGlContext);
        adopted->m_window = window;
        adopted->m_context = SDL_GL_GetCurrentContext();
        adopted->m_ownsContext = false;
        return adopted;
    }
    requestCoreProfile();
    SDL_GLContext gl = SDL_GL_CreateContext(window);
    if (!gl)
    {
        error = SDL_GetError();
        return nullptr;
    }
    if (epoxy_gl_version() < 33)
    {
        error = "OpenGL " + std::to_string(epoxy_gl_version() / 10) + "." +
                std::to_string(epoxy_gl_version() % 10) + " found, 3.3 core needed";
        SDL_GL_DeleteContext(gl);
        return nullptr;
    }
    std::unique_ptr<CGlContext> context(new CGlContext);
    context->m_window = window;
    context->m_context = gl;
    return context;
}

std::unique_ptr<CGlContext> CGlContext::createHidden(int width, int height, std::string& error)
{
    if (!initVideo(error))
        return nullptr;
    requestCoreProfile();
    SDL_Window* window = SDL_CreateWindow("Quillmoor", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window)
    {
        error = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    std::unique_ptr<CGlContext> context = createForWindow(window, error);
    if (!context)
    {
        SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    context->m_ownsWindow = true;
    return context;
}

std::string CGlContext::describe()
{
    makeCurrent();
    auto text = [](GLenum name)
    {
        const GLubyte* value = glGetString(name);
        return value ? std::string(reinterpret_cast<const char*>(value)) : std::string("unknown");
    };
    return "renderer " + text(GL_RENDERER) + ", version " + text(GL_VERSION);
}

void CGlContext::makeCurrent()
{
    SDL_GL_MakeCurrent(m_window, static_cast<SDL_GLContext>(m_context));
}

void CGlContext::swapBuffers()
{
    SDL_GL_SwapWindow(m_window);
}

void CGlContext::drawableSize(int& width, int& height) const
{
    SDL_GL_GetDrawableSize(m_window, &width, &height);
}

} // namespace qmplat
