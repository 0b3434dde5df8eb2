// What the text benchmarks share: a program with a 1024 x 768 client area, a recording device and the
// font "benchfont", the words their texts are made of, and keystrokes timed with the draw that follows.
#pragma once

#include "platform/Messages.h"
#include "render/Graphics.h"
#include "windows/MouseTargetHost.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

class CWindowInstance;

// The words of the benchmark texts, in the order they are used.
extern const char* const kBenchWords[15];

// The program's input host with a 1024 by 768 client area and nothing to redraw.
class CBenchInputHost : public IInputHost
{
public:
    explicit CBenchInputHost(IInputHost* program) : m_program(program) {}
    void setTimer(int id, uint32_t milliseconds) override { m_program->setTimer(id, milliseconds); }
    void killTimer(int id) override { m_program->killTimer(id); }
    void invalidateRect(const RECT&) override {}
    void invalidateAll() override {}
    bool getClientPixelRect(RECT& pixels) override;
    bool isModalWindowShown() override { return m_program->isModalWindowShown(); }
    bool wrapTooltipText(const std::string& font, const std::string& text, int wrapWidth,
                         STooltipTextLayout& out) override;
    bool isKeyDown(uint32_t virtualKey) override { return m_program->isKeyDown(virtualKey); }
    bool isQuitting() override { return m_program->isQuitting(); }
    void captureCancelled() override { m_program->captureCancelled(); }
    IInputHost* program() const { return m_program; }

private:
    IInputHost* m_program;
};

// A script state, the input host above, a recording device of 1024 by 768 (glyph bitmaps need a device;
// this one needs no display) and the font "benchfont"; all undone again when it goes, with the keyboard
// focus, the control creators and the window classes.
class CBenchTextSetup
{
public:
    CBenchTextSetup();
    ~CBenchTextSetup();
    CBenchTextSetup(const CBenchTextSetup&) = delete;
    CBenchTextSetup& operator=(const CBenchTextSetup&) = delete;

    // Defines a window class from its XML text.
    void defineWindowClass(const char* xml);
    // A window of the class of that name, open.
    std::unique_ptr<CWindowInstance> openWindow(const char* className);

private:
    CBenchInputHost m_host;
};

// Seconds per keystroke: a character typed where the caret stands, then the control drawn; every other
// keystroke is a Backspace, so the text keeps its size.
template <class Control> double timeKeystrokes(Control& control, int keystrokes)
{
    using clock = std::chrono::steady_clock;
    CGraphics graphics;
    const RECT clip{0, 0, 1024, 768};
    control.draw(graphics, &clip);
    const auto start = clock::now();
    for (int i = 0; i < keystrokes; ++i)
    {
        if (i % 2 == 0)
            control.onKey(qmplat::kWmChar, 'x', 0);
        else
            control.onKey(qmplat::kWmKeyDown, qmplat::kVkBack, 0);
        control.draw(graphics, &clip);
    }
    return std::chrono::duration<double>(clock::now() - start).count() / keystrokes;
}

struct SKeystrokeTimes
{
    double small = 1e9;
    double large = 1e9;
};

// The fastest of several runs of each text (the machine is shared), each in focus while it is typed into.
template <class Control, class Time>
SKeystrokeTimes fastestKeystrokes(Control& small, Control& large, Time time)
{
    SKeystrokeTimes times;
    for (int run = 0; run < 5; ++run)
    {
        small.takeFocus();
        times.small = std::min(times.small, time(small));
        large.takeFocus();
        times.large = std::min(times.large, time(large));
    }
    return times;
}
