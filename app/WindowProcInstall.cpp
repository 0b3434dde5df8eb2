// Connects the input handling to the platform layer for one main window.
#include "app/WindowProc.h"

#include "platform/Cursor.h"
#include "platform/Messages.h"
#include "platform/Window.h"
#include "windows/MouseTargetHost.h"

// Each lambda that captures window keeps the raw pointer, so the window has to outlive these
// hooks, or a further call has to replace them with ones for the new window.
void installMainWindowInput(SDL_Window* window)
{
    SInputHost& host = inputHost();
    host.setTimer = [window](int id, uint32_t ms) { qmplat::setTimer(window, uint32_t(id), ms); };
    host.killTimer = [window](int id) { qmplat::killTimer(window, uint32_t(id)); };
    host.getClientPixelRect = [window](RECT& out)
    {
        // Without a window the answer is false and out keeps whatever the caller put there.
        if (!window)
            return false;
        int width = 0;
        int height = 0;
        qmplat::getClientSize(window, width, height);
        // The origin is fixed at 0, 0, so right and bottom equal the size: a client area of 800 by
        // 600 gives {0, 0, 800, 600}.
        out = {0, 0, width, height};
        return true;
    };
    // Bit 15 alone decides: a state of 0x8001 counts as down, 0x0001 does not.
    host.isKeyDown = [](uint32_t virtualKey) { return (qmplat::getKeyState(virtualKey) & 0x8000) != 0; };
    SMainWindowServices& services = mainWindowServices();
    services.captureMouse = [](bool capture) { qmplat::captureMouse(capture); };
    services.movePointerBy = [](int dx, int dy) { qmplat::movePointerBy(dx, dy); };
    services.screenToClient = [window](int& x, int& y) { qmplat::screenToClient(window, x, y); };
    services.windowRect = [window]()
    {
        const qmplat::SRect r = qmplat::getWindowRect(window);
        return RECT{r.left, r.top, r.right, r.bottom};
    };
    services.raiseWindow = [window]() { qmplat::raiseWindow(window); };
    services.enterBorderlessMaximized = [window]() { qmplat::setWindowBorderlessFull(window, true); };
    services.leaveBorderlessMaximized = [window]() { qmplat::setWindowBorderlessFull(window, false); };
}
