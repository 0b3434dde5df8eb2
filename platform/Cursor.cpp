/*
 * Maps cursor numbers to SDL cursors, each made on first use and cached in gCursors until
 * freeCursors. setCursorShape records the wanted number before anything can fail, so
 * currentCursorShape may name a shape that is not on screen. Capture and pointer moves do nothing
 * without the video system.
 */
#include "platform/Cursor.h"

#include "platform/WindowSystemErrors.h"

#include <SDL.h>

#include <map>

namespace
{
int gShape = 155;
std::map<int, SDL_Cursor*> gCursors;

// 16 x 16 pictures: 'X' black, '.' white, ' ' transparent. The hot spot follows each picture.
const char* const kArrow[16] = {
    "X               ", "XX              ", "X.X             ", "X..X            ",
    "X...X           ", "X....X          ", "X.....X         ", "X......X        ",
    "X.......X       ", "X........X      ", "X.....XXXXX     ", "X..X..X         ",
    "X.X X..X        ", "XX  X..X        ", "X    X..X       ", "     XXXX       ",
};
const char* const kHand[16] = {
    "     XX         ", "    X..X        ", "    X..X        ", "    X..X        ",
    "    X..XXX      ", "    X..X..XXX   ", " XX X..X..X..XX ", "X..XX........X.X",
    "X...X.........X ", " X............X ", "  X...........X ", "  X..........X  ",
    "   X.........X  ", "    X.......X   ", "    X.......X   ", "    XXXXXXXXX   ",
};
const char* const kDrag[16] = {
    "X               ", "XX              ", "X.X             ", "X..X            ",
    "X...X           ", "X....X          ", "X.....X         ", "X..XXXXX        ",
    "X.X  XXXXXXX    ", "XX   X.....X    ", "X    X.....X    ", "     X.....X    ",
    "     X.....X    ", "     X.....X    ", "     XXXXXXX    ", "                ",
};

// Packs a picture into SDL's two bit planes of 16 rows by 2 bytes, leftmost pixel in the highest
// bit. Data and mask both set give black, mask alone white, neither transparent.
SDL_Cursor* makeCursor(const char* const picture[16], int hotX, int hotY)
{
    Uint8 data[32] = {};
    Uint8 mask[32] = {};
    for (int y = 0; y < 16; ++y)
    {
        for (int x = 0; x < 16; ++x)
        {
            // Pixel x 10, y 3 goes to byte 3 * 2 + 1 = 7, bit 0x80 >> 2 = 0x20.
            const int byte = y * 2 + x / 8;
            const Uint8 bit = Uint8(0x80 >> (x % 8));
            const char c = picture[y][x];
            if (c == 'X')
            {
                data[byte] |= bit;
                mask[byte] |= bit;
            }
            else if (c == '.')
            {
                mask[byte] |= bit;
            }
        }
    }
    return SDL_CreateCursor(data, mask, 16, 16, hotX, hotY);
}

// A cursor that could not be made is not cached, so the next request tries again.
SDL_Cursor* cursorFor(int shape)
{
    auto it = gCursors.find(shape);
    if (it != gCursors.end())
        return it->second;
    SDL_Cursor* cursor = nullptr;
    switch (shape)
    {
    case 156:
        cursor = makeCursor(kHand, 5, 0);
        break;
    case 157:
        cursor = makeCursor(kDrag, 0, 0);
        break;
    case 32642:
        cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENWSE);
        break;
    case 32643:
        cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENESW);
        break;
    case 32644:
        cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZEWE);
        break;
    case 32645:
        cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENS);
        break;
    default:
        // Any other number, 155 among them, gets the arrow, cached under that number as a cursor
        // of its own.
        cursor = makeCursor(kArrow, 0, 0);
        break;
    }
    if (cursor)
        gCursors[shape] = cursor;
    return cursor;
}
} // namespace

namespace qmplat
{
bool setCursorShape(int shape)
{
    gShape = shape;
    if (!SDL_WasInit(SDL_INIT_VIDEO) || isDisplayLost())
        return false;
    SDL_Cursor* cursor = cursorFor(shape);
    if (!cursor)
        return false;
    // Every mouse move asks for a shape; only a change needs the window system.
    if (SDL_GetCursor() != cursor)
        SDL_SetCursor(cursor);
    return true;
}

int currentCursorShape()
{
    return gShape;
}

void freeCursors()
{
    // Each entry owns its own cursor, so none is freed twice; emptying the map lets cursorFor make
    // them anew.
    for (auto& entry : gCursors)
        SDL_FreeCursor(entry.second);
    gCursors.clear();
}

void captureMouse(bool capture)
{
    // While captured, SDL also reports the mouse outside the window.
    if (SDL_WasInit(SDL_INIT_VIDEO) && !isDisplayLost())
        SDL_CaptureMouse(capture ? SDL_TRUE : SDL_FALSE);
}

void movePointerBy(int dx, int dy)
{
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        return;
    SDL_Window* window = SDL_GetMouseFocus();
    if (!window)
        return;
    int x = 0;
    int y = 0;
    // SDL reports the position relative to the window with mouse focus, the same coordinates the
    // warp takes.
    SDL_GetMouseState(&x, &y);
    SDL_WarpMouseInWindow(window, x + dx, y + dy);
}

} // namespace qmplat
