// The OpenGL 3.3 core context of the main window (through libepoxy), its buffer swap, and a plain
// clear for the frames drawn before anything else can draw.
#pragma once

#include <string>

struct SDL_Window;

namespace qmplat
{
// Asks for a 3.3 core, double-buffered context with a depth and stencil buffer; call before the
// window that will hold the context is created.
void prepareRenderContext();
// Creates the context for the window and makes it current. False (with the reason) on failure.
bool createRenderContext(SDL_Window* window, std::string& error);
void destroyRenderContext();
bool hasRenderContext();
// Clears the whole drawable area to a colour (0xAARRGGBB).
void clearFrame(SDL_Window* window, unsigned argb);
// Shows the frame drawn since the last swap.
void presentFrame(SDL_Window* window);
} // namespace qmplat
