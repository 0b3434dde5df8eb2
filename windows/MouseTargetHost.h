// What the input handling needs from the main window, the drawing core, the desktop and the fonts, as one
// interface: start-up installs the program's own (the drawing core's dirty rectangle and client area, the
// registered fonts; the main window's timers and key state once it exists), tests install recorders.
#pragma once

#include "base/Seam.h"
#include "windows/MouseTarget.h"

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

class IInputHost
{
public:
    virtual ~IInputHost() = default;
    // Numbered timers of the main window; setting a timer again restarts it.
    virtual void setTimer(int id, uint32_t milliseconds) = 0;
    virtual void killTimer(int id) = 0;
    // The dirty rectangle of the drawing core (UI units), and the whole frame.
    virtual void invalidateRect(const RECT& rect) = 0;
    virtual void invalidateAll() = 0;
    // The main window's client area in pixels (left, top 0); false when there is none.
    virtual bool getClientPixelRect(RECT& pixels) = 0;
    // The desktop shows a modal window.
    virtual bool isModalWindowShown() = 0;
    // Wraps a tooltip text with the named font; false when the font is not registered.
    virtual bool wrapTooltipText(const std::string& font, const std::string& text, int wrapWidth,
                                 STooltipTextLayout& out) = 0;
    // Whether a key or mouse button (virtual-key code) is down now.
    virtual bool isKeyDown(uint32_t virtualKey) = 0;
    // The program is quitting (targets then keep the hover chain while they are torn down).
    virtual bool isQuitting() = 0;
    // The capture was cancelled before its release: the main window ends the gesture that held it.
    virtual void captureCancelled() = 0;
};

CSeam<IInputHost>& inputHostSeam();

// Wraps a text into lines no wider than the wrap width with a registered font (the program's one text
// wrapper; the line breaks that end lines are left out); false when no font of that name is registered.
bool wrapTextWithFont(const std::string& fontName, const std::string& text, int wrapWidth,
                      STooltipTextLayout& out);

// Wraps a tooltip text with the tooltip font and wrap width of the ruleset's "tooltip" element through
// the host's wrapper; false without a registered tooltip font.
bool wrapTooltipText(const std::string& text, STooltipTextLayout& out);
// The wrapped lines of the shown tooltip when its last layout was for this text; null otherwise.
const STooltipTextLayout* shownTooltipLayout(const std::string& text);

// Short forms of the host's calls.
void hostSetTimer(int id, uint32_t milliseconds);
void hostKillTimer(int id);
void hostInvalidateRect(const RECT& rect);
void hostInvalidateAll();
bool hostModalWindowShown();
bool hostKeyDown(uint32_t virtualKey);
// The client area in UI units (pixels divided by the interface scale, truncated).
bool getUiClientRect(RECT& out);
