// The program's main window services hand the window procedure the gesture records that the event pump
// made of touch fingers, each once.
#include "app/InstallServices.h"
#include "app/WindowProc.h"
#include "platform/Messages.h"
#include "platform/TouchGestures.h"
#include "support/DummyVideoTest.h"

#include <SDL.h>
#include <gtest/gtest.h>

namespace
{
// Feeds a two-finger pinch through the event pump's translation and reads the resulting gesture
// records back through the installed main window services. Each message carries in its lParam the
// handle of a record, which is given out for one read only. The tracker is shared by the whole
// process, so the test resets it before sending events.
class GestureServicesTest : public CDummyVideoTest
{
};

TEST_F(GestureServicesTest, APinchIsReadOnceAsGestureInformation)
{
    installServices();
    qmplat::gestureTracker().reset();
    SDL_Window* window = SDL_CreateWindow("touch", 0, 0, 400, 300, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    // At the origin, positions within the window and on the screen are the same numbers, which the
    // expected coordinates rely on.
    SDL_SetWindowPosition(window, 0, 0);
    auto finger = [window](Uint32 type, int id, float x)
    {
        SDL_Event e{};
        e.type = type;
        e.tfinger.fingerId = id;
        e.tfinger.x = x;
        e.tfinger.y = 0.5f;
        e.tfinger.windowID = SDL_GetWindowID(window);
        return e;
    };
    SDL_Event multi{};
    multi.type = SDL_MULTIGESTURE;
    multi.mgesture.numFingers = 2;
    std::vector<qmplat::SMessage> messages;
    for (const SDL_Event& e : {finger(SDL_FINGERDOWN, 1, 0.25f), finger(SDL_FINGERDOWN, 2, 0.75f),
                               finger(SDL_FINGERMOTION, 2, 0.85f), multi})
        qmplat::translateEvent(e, messages);
    ASSERT_EQ(messages.size(), 3u); // pan begins, zoom begins and moves
    std::vector<std::string> read;
    for (const qmplat::SMessage& m : messages)
    {
        EXPECT_EQ(m.message, kWmGesture);
        SGestureInfo info;
        ASSERT_TRUE(mainWindowServicesSeam()->readGesture(uint64_t(m.lParam), info));
        read.push_back(std::to_string(info.flags) + " " + std::to_string(info.id) + " " +
                       std::to_string(info.x) + "," + std::to_string(info.y) + " " +
                       std::to_string(info.arguments));
        EXPECT_FALSE(mainWindowServicesSeam()->readGesture(uint64_t(m.lParam), info)) << "closed once read";
    }
    // Fingers at 0.25 and 0.75 of 400 pixels are 100 and 300, so 200 apart; moving the second to
    // 340 makes 240, with the midpoint at 220.
    EXPECT_EQ(read, (std::vector<std::string>{"1 4 220,150 240", "1 3 220,150 200", "0 3 220,150 240"}));
    SDL_DestroyWindow(window);
}
} // namespace
