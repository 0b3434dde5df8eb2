// The pen tablet: samples from the device become numbered packet messages that the window procedure reads
// back into the pen state, proximity changes come as their own message, the drawing intensity follows the
// pressure only while the pen is near, and a display without a pen leaves the tablet absent.
#include "platform/TabletManager.h"
#include "platform/Messages.h"
#include "platform/Window.h"
#include "platform/XInputTablet.h"
#include "support/DummyVideoTest.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace qmplat;

namespace
{
std::vector<SMessage> takeMessages()
{
    std::vector<SMessage> out;
    SMessage m;
    while (peekMessage(m, true))
        out.push_back(m);
    return out;
}

class TabletManagerTest : public CDummyVideoTest
{
protected:
    void SetUp() override
    {
        takeMessages();
        m_window = SDL_CreateWindow("pen", 0, 0, 320, 200, SDL_WINDOW_HIDDEN);
        ASSERT_NE(m_window, nullptr) << SDL_GetError();
    }
    void TearDown() override
    {
        m_tablet.shutdown();
        takeMessages();
        SDL_DestroyWindow(m_window);
    }
    CTabletManager m_tablet;
    SDL_Window* m_window = nullptr;
};

TEST_F(TabletManagerTest, WithoutAPenDeviceTheTabletIsAbsentAndDrawsAtFullIntensity)
{
    // The dummy video driver is no X display.
    m_tablet.init(m_window);
    EXPECT_FALSE(m_tablet.isEnabled());
    m_tablet.deliverProximity(true);
    m_tablet.deliverPacket(STabletPacket{1, 5, 5, 512, false});
    EXPECT_TRUE(takeMessages().empty());
    EXPECT_EQ(m_tablet.strokeIntensity(), 255);
    EXPECT_EQ(m_tablet.onPacket(1), nullptr);
}

TEST_F(TabletManagerTest, PacketsAndProximityReachTheWindowAndThePenState)
{
    m_tablet.attach(m_window);
    m_tablet.deliverProximity(true);
    m_tablet.deliverPacket(STabletPacket{1, 40, 30, 512, false});
    m_tablet.deliverPacket(STabletPacket{3, 41, 32, 5000, true}); // pressure beyond the range is cut
    const std::vector<SMessage> messages = takeMessages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].message, kWmTabletProximity);
    EXPECT_EQ(messages[0].lParam & 0xffff, 1);
    EXPECT_EQ(messages[0].window, m_window);
    EXPECT_EQ(messages[1].message, kWmTabletPacket);
    EXPECT_EQ(messages[2].message, kWmTabletPacket);

    // A pen hovering with pressure 512 draws at 128; out of proximity at 255 again.
    m_tablet.onProximity(1);
    const STabletPacket* packet = m_tablet.onPacket(messages[1].wParam);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(m_tablet.getPressure(), 512u);
    EXPECT_EQ(m_tablet.getX(), 40);
    EXPECT_EQ(m_tablet.getY(), 30);
    EXPECT_EQ(m_tablet.getButtons(), 1u);
    EXPECT_EQ(m_tablet.strokeIntensity(), 128);
    ASSERT_NE(m_tablet.onPacket(messages[2].wParam), nullptr);
    EXPECT_EQ(m_tablet.getPressure(), CTabletManager::kMaxPressure);
    EXPECT_TRUE(m_tablet.isEraser());
    EXPECT_EQ(m_tablet.strokeIntensity(), 255);
    m_tablet.onProximity(0);
    EXPECT_FALSE(m_tablet.isInProximity());
    EXPECT_EQ(m_tablet.strokeIntensity(), 255);

    // An unknown serial leaves the state as it was.
    EXPECT_EQ(m_tablet.onPacket(999), nullptr);
    EXPECT_EQ(m_tablet.getX(), 41);
}

TEST_F(TabletManagerTest, AnInactiveWindowGetsNothingAndOldPacketsAreDropped)
{
    m_tablet.attach(m_window);
    m_tablet.onActivate(false);
    m_tablet.deliverProximity(true);
    m_tablet.deliverPacket(STabletPacket{1, 1, 1, 100, false});
    EXPECT_TRUE(takeMessages().empty());
    m_tablet.onActivate(true);
    for (size_t i = 0; i < CTabletManager::kQueueSize + 10; ++i)
        m_tablet.deliverPacket(STabletPacket{0, int(i), 0, 0, false});
    const std::vector<SMessage> messages = takeMessages();
    ASSERT_EQ(messages.size(), CTabletManager::kQueueSize + 10);
    EXPECT_EQ(m_tablet.onPacket(messages.front().wParam), nullptr);
    ASSERT_NE(m_tablet.onPacket(messages.back().wParam), nullptr);
    EXPECT_EQ(m_tablet.getX(), int(CTabletManager::kQueueSize + 9));
}

TEST(XInputTabletTest, DeviceSamplesBecomePackets)
{
    EXPECT_TRUE(CXInputTablet::isPressureLabel("Abs Pressure"));
    EXPECT_FALSE(CXInputTablet::isPressureLabel("Abs X"));
    EXPECT_TRUE(CXInputTablet::isEraserName("Wacom Intuos Pro M Pen eraser"));
    EXPECT_TRUE(CXInputTablet::isEraserName("ERASER"));
    EXPECT_FALSE(CXInputTablet::isEraserName("Wacom Intuos Pro M Pen stylus"));

    struct SCase
    {
        double min, max, raw;
        uint32_t xButtons;
        uint32_t pressure, buttons;
    };
    const SCase cases[] = {
        {0, 2047, 1023.5, 1u << 1, 512, 1},            // the tip
        {100, 1123, 100, 0, 0, 0},                     // the range starts above zero
        {0, 65535, 70000, 1u << 2 | 1u << 3, 1023, 6}, // beyond the range; the side buttons
        {0, 0, 50, 0, 0, 0},                           // a range of nothing gives no pressure
        {0, 1023, -5, 0, 0, 0},
    };
    for (const SCase& c : cases)
    {
        SPenDevice pen;
        pen.pressureMin = c.min;
        pen.pressureMax = c.max;
        pen.eraser = c.max == 65535;
        const STabletPacket p = CXInputTablet::makePacket(pen, 10.7, 20.2, c.raw, c.xButtons);
        EXPECT_EQ(p.pressure, c.pressure) << c.raw;
        EXPECT_EQ(p.buttons, c.buttons) << c.xButtons;
        EXPECT_EQ(p.x, 10);
        EXPECT_EQ(p.y, 20);
        EXPECT_EQ(p.eraser, pen.eraser);
    }
}

// On a real X display (the test run's Xvfb) whose devices report no pressure, the tablet is absent.
TEST(TabletXDisplayTest, AnXDisplayWithoutAPenLeavesTheTabletAbsent)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    setenv("SDL_VIDEODRIVER", "x11", 1);
    std::string error;
    if (!initVideo(error))
        GTEST_SKIP() << error;
    SDL_Window* window = SDL_CreateWindow("pen", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    CTabletManager tablet;
    tablet.init(window);
    EXPECT_FALSE(tablet.isEnabled());
    CXInputTablet reader;
    EXPECT_FALSE(reader.open(window, tablet));
    EXPECT_EQ(reader.deviceCount(), 0);
    SDL_DestroyWindow(window);
    shutdownVideo();
}
} // namespace
