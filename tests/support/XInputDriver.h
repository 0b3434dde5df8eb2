// Drives a program under an X server as a person would: pointer moves, button clicks and key presses are
// synthesised through the XTEST extension and arrive as real X events. Points are given relative to the
// program's window.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct _XDisplay;

class CXInputDriver
{
public:
    CXInputDriver() = default;
    ~CXInputDriver();
    CXInputDriver(const CXInputDriver&) = delete;
    CXInputDriver& operator=(const CXInputDriver&) = delete;

    // Connects to the display; false without a server or without the XTEST extension.
    bool open(const std::string& display);
    // Waits until the process shows a window, then gives it the keyboard focus (as a window manager would
    // on a click) and takes its position as the origin of later points.
    bool attachToProcess(pid_t pid, int seconds);

    void moveTo(int x, int y);
    // Button 1 is the left button, 3 the right one.
    void click(int x, int y, int button = 1);
    void pressButton(int button);
    void releaseButton(int button);
    // Types printable ASCII text key by key, with Shift where the keyboard map needs it.
    bool typeText(const std::string& text);
    // Presses and releases one key by its X key name ("Return", "Tab", "Print", "BackSpace").
    bool pressKey(const std::string& keyName);

    // Drops files from another program onto the window under the pointer, as a file manager does (the
    // XDND protocol, offering "text/uri-list"); true once the window says it has taken them.
    bool dropFiles(const std::vector<std::string>& paths, int seconds);

    // What the screen shows at the point, as 0xRRGGBB; 0 outside the screen.
    uint32_t pixelAt(int x, int y);
    // Waits until the pixel at the point passes the test; false when the time runs out first.
    bool waitForPixel(int x, int y, const std::function<bool(uint32_t)>& test, int seconds);

private:
    bool tapKeysym(unsigned long keysym);
    void settle();

    _XDisplay* m_display = nullptr;
    unsigned long m_window = 0;
    int m_originX = 0;
    int m_originY = 0;
};
