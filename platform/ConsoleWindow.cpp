/*
 * Shows coloured log lines in an SDL window of its own, rendering text with FreeType into a pixel
 * buffer that is then blitted to the window surface. Adding or clearing lines and scrolling only
 * change shared state and set gDirty; updateConsoleWindow later redraws, and clampScroll brings
 * the scroll position into range there. The window and font are made at the first open and outlive
 * closing, which only hides the window and empties the list.
 */
#include "platform/ConsoleWindow.h"

#include "base/Log.h"
#include "platform/FontRaster.h"

#include "platform/Messages.h"
#include "platform/TextCodec.h"
#include "platform/Window.h"
#include "platform/WindowSystemErrors.h"

#include <SDL.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <map>

namespace
{
// One rendered character: coverage holds width * height bytes from 0 (empty) to 255 (solid), row
// by row without padding; left and top place it against the pen position and the baseline.
struct SGlyph
{
    int width = 0;
    int height = 0;
    int left = 0;
    int top = 0;
    int advance = 0;
    std::vector<uint8_t> coverage;
};

const int kWidth = 760;
const int kHeight = 540;
const int kBarHeight = 24;
const int kMargin = 10;
const char* const kFontFiles[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
};

// Made when first opened and kept (hidden while closed) until the program ends.
SDL_Window* gWindow = nullptr;
bool gShown = false;
// The lines shown, and the colour (0x00BBGGRR) of each.
std::vector<std::string> gLines;
// Runs parallel to gLines: entry i colours line i, so both must grow, shrink and clear together.
std::vector<uint32_t> gLineColours;
bool gDirty = false;
// The first visible line; follows the selected (last added) line unless the user scrolled.
int gFirstLine = 0;
bool gFollow = true;

FT_Library gFreeType = nullptr;
FT_Face gFace = nullptr;
// These values serve while no face is loaded; visibleLineCount divides by the height, so it must
// not be zero.
int gLineHeight = 16;
int gAscender = 12;
std::map<unsigned, SGlyph> gGlyphs;

void loadFont()
{
    if (gFace)
        return;
    if (!gFreeType && FT_Init_FreeType(&gFreeType) != 0)
        return;
    for (const char* file : kFontFiles)
        if (FT_New_Face(gFreeType, file, 0, &gFace) == 0)
            break;
        else
            gFace = nullptr;
    if (!gFace)
    {
        // Any installed face shows the lines; without one the console stays blank, and says why in the log.
        std::string file;
        int index = 0;
        if (qmplat::findInstalledFont("sans-serif", 400, false, false, file, index) &&
            FT_New_Face(gFreeType, file.c_str(), index, &gFace) != 0)
            gFace = nullptr;
        logMessage(std::string("The console's font ") + kFontFiles[0] +
                       " cannot be read (fonts-dejavu-core)" +
                       (gFace ? ": it shows its lines in " + file : ": it shows no text"),
                   kLogRuntime, kLogWarning);
    }
    if (!gFace)
        return;
    // FreeType gives these metrics in 1/64 pixel, hence the shift by 6: a height of 960 is 15
    // pixels, and 2 more for spacing make 17.
    FT_Set_Pixel_Sizes(gFace, 0, 13);
    gLineHeight = int(gFace->size->metrics.height >> 6) + 2;
    gAscender = int(gFace->size->metrics.ascender >> 6) + 1;
}

// Renders a character at its first use and keeps it. A failed load is kept too, as an empty glyph
// with no advance, so it is not tried again. Map entries do not move, so the returned reference
// stays good as more are added.
const SGlyph& glyph(unsigned codePoint)
{
    auto it = gGlyphs.find(codePoint);
    if (it != gGlyphs.end())
        return it->second;
    SGlyph g;
    if (gFace && FT_Load_Char(gFace, codePoint, FT_LOAD_RENDER) == 0)
    {
        FT_GlyphSlot slot = gFace->glyph;
        g.width = int(slot->bitmap.width);
        g.height = int(slot->bitmap.rows);
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        g.advance = int(slot->advance.x >> 6);
        g.coverage.resize(size_t(g.width) * size_t(g.height));
        // The slot is overwritten by the next load, so the pixels are copied; its rows are pitch
        // bytes apart, which can be more than the width.
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x)
                g.coverage[size_t(y * g.width + x)] = slot->bitmap.buffer[y * slot->bitmap.pitch + x];
    }
    return gGlyphs.emplace(codePoint, std::move(g)).first->second;
}

// Draws 8-bit text with its baseline at y into an XRGB buffer, clipped to the clip rows.
void drawText(std::vector<uint32_t>& pixels, int width, int height, int x, int baseline,
              const std::string& text, uint32_t rgb, int clipTop, int clipBottom)
{
    for (unsigned char c : qmplat::expandTabs(text))
    {
        const SGlyph& g = glyph(qmplat::codePage1252ToUnicode(c));
        for (int gy = 0; gy < g.height; ++gy)
        {
            // top counts upwards from the baseline: with the baseline at 47 and top 9, the first
            // row lands on 38.
            int py = baseline - g.top + gy;
            if (py < std::max(0, clipTop) || py >= std::min(height, clipBottom))
                continue;
            for (int gx = 0; gx < g.width; ++gx)
            {
                int px = x + g.left + gx;
                if (px < 0 || px >= width)
                    continue;
                unsigned a = g.coverage[size_t(gy * g.width + gx)];
                if (!a)
                    continue;
                uint32_t& d = pixels[size_t(py * width + px)];
                // Blends one colour channel by coverage: black text at 128 over white 255 gives
                // 255 * 127 / 255 = 127.
                auto mix = [&](int shift)
                {
                    unsigned dc = (d >> shift) & 255, sc = (rgb >> shift) & 255;
                    return ((sc * a + dc * (255 - a)) / 255) << shift;
                };
                d = mix(16) | mix(8) | mix(0);
            }
        }
        x += g.advance;
        if (x >= width)
            break;
    }
}

int visibleLineCount(int height)
{
    // With a height of 540 and 16-pixel lines this is (540 - 24 - 20) / 16 = 31; a very low window
    // still counts one line.
    return std::max(1, (height - kBarHeight - 2 * kMargin) / gLineHeight);
}

// Brings gFirstLine into range: 100 lines with 31 visible allow 0 to 69. While following, it goes
// to the end; scrolling back down to the end by hand resumes following.
void clampScroll(int height)
{
    int visible = visibleLineCount(height);
    int maxFirst = std::max(0, int(gLines.size()) - visible);
    if (gFollow)
        gFirstLine = maxFirst;
    gFirstLine = std::clamp(gFirstLine, 0, maxFirst);
    if (gFirstLine == maxFirst)
        gFollow = true;
}

void redraw()
{
    // Fetched at each drawing, because SDL invalidates the window surface when the window is
    // resized.
    SDL_Surface* target = SDL_GetWindowSurface(gWindow);
    if (!target)
        return;
    int width = target->w, height = target->h;
    std::vector<uint32_t> pixels(size_t(width) * size_t(height), 0xffffff);
    // The command bar.
    for (int y = 0; y < std::min(kBarHeight, height); ++y)
        std::fill_n(pixels.begin() + y * width, width, y == kBarHeight - 1 ? 0xa0a0a0u : 0xf0f0f0u);
    drawText(pixels, width, height, 8, (kBarHeight + gAscender) / 2 - 1, "Copy to Clipboard", 0x000000, 0,
             kBarHeight);

    clampScroll(height);
    int top = kBarHeight + kMargin;
    for (size_t i = size_t(gFirstLine); i < gLines.size(); ++i)
    {
        if (top >= height - kMargin + gLineHeight)
            break;
        // 0x00BBGGRR to 0xRRGGBB.
        uint32_t c = gLineColours[i];
        // For example, 0x0080FF becomes 0xFF8000.
        uint32_t rgb = ((c & 0xff) << 16) | (c & 0xff00) | ((c >> 16) & 0xff);
        int baseline = top + (gLineHeight + gAscender) / 2 - 1;
        drawText(pixels, width, height, kMargin + 1, baseline, gLines[i], rgb, kBarHeight, height);
        top += gLineHeight;
    }
    // The surface only borrows the pixels, so the vector must outlive it; the blit converts to the
    // window's own pixel format.
    SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), width, height, 32, width * 4,
                                                             SDL_PIXELFORMAT_XRGB8888);
    if (source)
    {
        SDL_BlitSurface(source, nullptr, target, nullptr);
        SDL_FreeSurface(source);
    }
    SDL_UpdateWindowSurface(gWindow);
}
} // namespace

namespace qmplat
{
bool openConsoleWindow(const std::string& caption)
{
    if (gWindow && gShown)
        return true;
    if (!SDL_WasInit(SDL_INIT_VIDEO) || isDisplayLost())
        return false;
    if (!gWindow)
    {
        std::string error;
        gWindow = createWindow(caption, 0, 0, kWidth, kHeight, kWindowResizable, true, error);
        if (!gWindow)
            return false;
        loadFont();
        setMinimumClientSize(gWindow, 200, 120);
    }
    else
        SDL_SetWindowTitle(gWindow, latin1ToUtf8(caption).c_str());
    // The console opens when something is logged, never asked for by a key: the keys stay where they go.
    showWindowWithoutFocus(gWindow);
    gShown = true;
    gFollow = true;
    gDirty = true;
    return true;
}

void closeConsoleWindow()
{
    if (!gWindow || !gShown)
        return;
    forgetWindowMessages(gWindow);
    // Hidden, not destroyed: SDL wakes a main loop that waits for events by sending an event to its newest
    // window, from whichever thread queues one, and an event sent to a window destroyed meanwhile is an
    // error from the X server.
    SDL_HideWindow(gWindow);
    gShown = false;
    // A closed console forgets its lines; lines logged meanwhile are only in the log file.
    gLines.clear();
    gLineColours.clear();
}

void releaseConsoleWindow()
{
    closeConsoleWindow();
    if (gWindow)
        destroyWindow(gWindow);
    // With the pointer cleared, a later open makes a new window; the font and its glyphs stay
    // loaded for it.
    gWindow = nullptr;
}

bool isConsoleWindowOpen()
{
    return gWindow && gShown;
}

SDL_Window* getConsoleWindow()
{
    return gWindow;
}

void raiseConsoleWindow()
{
    if (isConsoleWindowOpen() && !isDisplayLost())
        raiseWindowWithoutFocus(gWindow);
}

void addConsoleLine(const std::string& text, uint32_t colorRef)
{
    if (gLines.size() >= kMaxConsoleLines)
    {
        // An eighth goes at once, so that a busy log moves the lines only now and then; a view scrolled
        // back keeps showing the same lines while they are there.
        const size_t dropped = gLines.size() - kMaxConsoleLines + kMaxConsoleLines / 8;
        // With 5000 lines held, 5000 / 8 = 625 go and 4375 stay before the new one is added.
        gLines.erase(gLines.begin(), gLines.begin() + ptrdiff_t(dropped));
        gLineColours.erase(gLineColours.begin(), gLineColours.begin() + ptrdiff_t(dropped));
        gFirstLine = std::max(0, gFirstLine - int(dropped));
    }
    gLines.push_back(text);
    gLineColours.push_back(colorRef);
    gFollow = true;
    gDirty = true;
}

void clearConsoleLines()
{
    gLines.clear();
    gLineColours.clear();
    gFirstLine = 0;
    gFollow = true;
    gDirty = true;
}

const std::vector<std::string>& getConsoleLines()
{
    return gLines;
}

// Turns input into scrolling or a returned command; closing and copying are left to the caller.
// gFirstLine may leave its range here, since the next redraw clamps it.
int handleConsoleMessage(const SMessage& message)
{
    switch (message.message)
    {
    case kWmClose:
        return kConsoleCommandCancel;
    case kWmKeyDown:
        if (message.wParam == kVkEscape)
            return kConsoleCommandCancel;
        if (message.wParam == 'C' && (SDL_GetModState() & KMOD_CTRL))
            return kConsoleCommandCopy;
        if (message.wParam == kVkPrior || message.wParam == kVkNext || message.wParam == kVkHome ||
            message.wParam == kVkEnd || message.wParam == kVkUp || message.wParam == kVkDown)
        {
            // A page is one line less than the visible count, so that one line stays in view: 31
            // visible lines move by 30.
            int page =
                std::max(1, visibleLineCount(SDL_GetWindowSurface(gWindow) ? SDL_GetWindowSurface(gWindow)->h
                                                                           : kHeight) -
                                1);
            // Home and End step by the whole list, which overshoots and is then clamped to the
            // first or last position.
            int step = message.wParam == kVkPrior  ? -page
                       : message.wParam == kVkNext ? page
                       : message.wParam == kVkUp   ? -1
                       : message.wParam == kVkDown ? 1
                       : message.wParam == kVkHome ? -int(gLines.size())
                                                   : int(gLines.size());
            gFirstLine += step;
            gFollow = false;
            gDirty = true;
        }
        return kConsoleCommandNone;
    case kWmLButtonDown:
        if (pointParamY(message.lParam) < kBarHeight && pointParamX(message.lParam) < 8 + 140)
            return kConsoleCommandCopy;
        return kConsoleCommandNone;
    case kWmMouseWheel:
        // The high word is the signed wheel delta: 120 goes back 3 lines. Multiplying before
        // dividing lets a delta of 40 still move one line.
        gFirstLine -= 3 * int16_t(uint16_t(message.wParam >> 16)) / 120;
        gFollow = false;
        gDirty = true;
        return kConsoleCommandNone;
    case kWmSize:
    case kWmPaint:
        gDirty = true;
        return kConsoleCommandNone;
    default:
        return kConsoleCommandNone;
    }
}

// Changes made between two calls cost one drawing; while the console is hidden nothing is drawn
// and a pending gDirty stays set.
void updateConsoleWindow()
{
    if (!isConsoleWindowOpen() || !gDirty)
        return;
    gDirty = false;
    redraw();
}
} // namespace qmplat
