#include "platform/GlContext.h"

#include "platform/Window.h"

#include <SDL.h>
#include <epoxy/gl.h>

// Sanitizer builds keep the libraries that OpenGL brought in (see keepGlLibrariesLoaded).
#if defined(__SANITIZE_ADDRESS__)
#define QM_KEEP_GL_LIBRARIES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QM_KEEP_GL_LIBRARIES 1
#endif
#endif
#if defined(QM_KEEP_GL_LIBRARIES)
#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>
#endif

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

// The OpenGL driver that SDL and the GL dispatch library load is unloaded again when the video subsystem
// quits, before the leak checker runs at exit. What the driver keeps to the end through its own globals
// then looks leaked, from a module without a name that no suppression can match without hiding our leaks
// too. Sanitizer builds therefore pin every library loaded once a context exists: the driver's memory
// stays reachable, and a real leak inside it is reported with its library's name. Other builds unload as
// usual.
void keepGlLibrariesLoaded()
{
#if defined(QM_KEEP_GL_LIBRARIES)
    static bool done = false;
    if (done)
        return;
    done = true;
    // Named first and pinned afterwards: dlopen must not run inside the loader's own walk.
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out)
        {
            if (info->dlpi_name && info->dlpi_name[0])
                static_cast<std::vector<std::string>*>(out)->push_back(info->dlpi_name);
            return 0;
        },
        &names);
    for (const std::string& name : names)
        dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

bool initHiddenVideo(std::string& error)
{
    if (!checkGraphicalSession(error))
        return false;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    {
        error = SDL_GetError();
        return false;
    }
    if (checkReachedSession(error))
        return true;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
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
        keepGlLibrariesLoaded();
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
    keepGlLibrariesLoaded();
    std::unique_ptr<CGlContext> context(new CGlContext);
    context->m_window = window;
    context->m_context = gl;
    return context;
}

std::unique_ptr<CGlContext> CGlContext::createHidden(int width, int height, std::string& error)
{
    if (!initHiddenVideo(error))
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
