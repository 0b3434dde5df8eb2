// An error the X server reports about one of the program's requests (here an event sent to a window already
// destroyed, as SDL does when another thread queues an event just as a window closes) is kept for the main
// loop to log; Xlib's own handler would end the process. Other video drivers skip the test; ctest also runs
// it under Xvfb when present.
#include "platform/WindowSystemErrors.h"
#include "platform/Window.h"
#include "platform/WindowSystemErrors.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

// Xlib's macros (None, Bool, Status) come after every other header.
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace
{
TEST(WindowSystemErrorsTest, ErrorsAboutAGoneWindowAreKeptForTheLogNotFatal)
{
    std::string error;
    if (!qmplat::initVideo(error))
        GTEST_SKIP() << "no video: " << error;
    if (std::strcmp(SDL_GetCurrentVideoDriver(), "x11") != 0)
    {
        qmplat::shutdownVideo();
        GTEST_SKIP() << "not on X11";
    }
    SDL_Window* window = qmplat::createWindow("gone", 0, 0, 64, 64, 0, false, error);
    ASSERT_NE(window, nullptr) << error;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info));
    Display* display = info.info.x11.display;
    const ::Window gone = info.info.x11.window;
    qmplat::destroyWindow(window);
    XSync(display, False);

    auto sendTo = [&](::Window target)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.format = 8;
        XSendEvent(display, target, False, NoEventMask, &event);
        XSync(display, False);
    };
    sendTo(gone);
    std::vector<std::string> errors = qmplat::takeWindowSystemErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Window system error ignored: BadWindow"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("in request 25."), std::string::npos) << errors[0];
    EXPECT_TRUE(qmplat::takeWindowSystemErrors().empty()) << "each error is handed over once";

    // A burst is kept to a handful of lines and a count.
    for (int i = 0; i < 11; ++i)
        sendTo(gone);
    errors = qmplat::takeWindowSystemErrors();
    ASSERT_EQ(errors.size(), 9u);
    EXPECT_EQ(errors.back(), "Window system errors ignored: 3 more");
    qmplat::shutdownVideo();
}
} // namespace
