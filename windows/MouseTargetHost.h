// What the input handling needs from the main window, the drawing core, the desktop and the fonts,
// gathered in one replaceable table: start-up installs the real services, tests install recorders.
// An empty entry falls back to the program's own service (the drawing core's dirty rectangle and client
// area, the registered fonts) or, where there is none, to doing without.
#pragma once

#include "windows/MouseTarget.h"

#include <functional>
#include <string>
#include <vector>

// A tooltip text wrapped into lines with the tooltip font.
struct STooltipTextLayout
{
    std::vector<std::string> lines;
    int width = 0;
    int height = 0;
    int lineHeight = 0;
};

struct SInputHost
{
    // Numbered timers of the main window; setting a timer again restarts it.
    std::function<void(int id, uint32_t milliseconds)> setTimer;
    std::function<void(int id)> killTimer;
    // The dirty rectangle of the drawing core (UI units), and the whole frame.
    std::function<void(const RECT& rect)> invalidateRect;
    std::function<void()> invalidateAll;
    // The main window's client area in pixels (left, top 0).
    std::function<bool(RECT& pixels)> getClientPixelRect;
    // The desktop shows a modal window.
    std::function<bool()> isModalWindowShown;
    // Wraps a tooltip text with the named font; false when the font is not registered.
    std::function<bool(const std::string& font, const std::string& text, int wrapWidth,
                       STooltipTextLayout& out)>
        wrapTooltipText;
    // Whether a key or mouse button (virtual-key code) is down now.
    std::function<bool(uint32_t virtualKey)> isKeyDown;
    // The program is quitting (targets then keep the hover chain while they are torn down).
    std::function<bool()> isQuitting;
};

SInputHost& inputHost();

// Wraps a text into lines no wider than the wrap width with a registered font (the program's one text
// wrapper; the line breaks that end lines are left out); false when no font of that name is registered.
bool wrapTextWithFont(const std::string& fontName, const std::string& text, int wrapWidth,
                      STooltipTextLayout& out);

// Wraps a tooltip text with the tooltip font and wrap width of the ruleset's "tooltip" element (through
// the host's wrapper when one is installed); false without a registered tooltip font.
bool wrapTooltipText(const std::string& text, STooltipTextLayout& out);
// The wrapped lines of the shown tooltip when its last layout was for this text; null otherwise.
const STooltipTextLayout* shownTooltipLayout(const std::string& text);

// Small helpers that call an entry when it is installed.
void hostSetTimer(int id, uint32_t milliseconds);
void hostKillTimer(int id);
void hostInvalidateRect(const RECT& rect);
void hostInvalidateAll();
bool hostModalWindowShown();
bool hostKeyDown(uint32_t virtualKey);
// The client area in UI units (pixels divided by the interface scale, truncated).
bool getUiClientRect(RECT& out);
