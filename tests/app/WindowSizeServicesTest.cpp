// Maximize and size changes through the window services the program installs, on SDL's dummy driver: a
// maximized main window covers the monitor's usable area (not full screen; the dummy driver keeps no
// frame to take away), and a size change that comes while a mode switch rebuilds the desktop is applied
// once the switch ends; sizing by an edge keeps the program's least size, capped at the usable area.
#include "app/AppState.h"
#include "app/InstallServices.h"
#include "app/WindowProc.h"
#include "base/Globals.h"
#include "platform/Messages.h"
#include "support/DummyVideoTest.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace
{
class WindowSizeServicesTest : public CDummyVideoTest
{
protected:
    void SetUp() override
    {
        installServices();
        m_window = SDL_CreateWindow("size", 30, 40, 400, 300, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
        ASSERT_NE(m_window, nullptr) << SDL_GetError();
        installMainWindowInput(m_window);
        gAppState.windowMaximized = false;
        gAppState.modeSwitchInProgress = false;
        gAppState.resizePending = false;
        gAppState.sizeDeferredBySwitch = -1;
    }
    void TearDown() override
    {
        installMainWindowInput(nullptr);
        SDL_DestroyWindow(m_window);
        gAppState.windowMaximized = false;
        gAppState.modeSwitchInProgress = false;
        gAppState.resizePending = false;
        gAppState.sizeDeferredBySwitch = -1;
        gUiScale = 1.0f;
    }
    // "x,y wxh" of the window, and of the usable area of its monitor.
    std::string windowPlace() const
    {
        int x = 0, y = 0, w = 0, h = 0;
        SDL_GetWindowPosition(m_window, &x, &y);
        SDL_GetWindowSize(m_window, &w, &h);
        return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" +
               std::to_string(h);
    }
    std::string usableArea() const
    {
        SDL_Rect r{};
        EXPECT_EQ(SDL_GetDisplayUsableBounds(SDL_GetWindowDisplayIndex(m_window), &r), 0) << SDL_GetError();
        return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) + "x" +
               std::to_string(r.h);
    }
    bool fullScreen() const { return (SDL_GetWindowFlags(m_window) & SDL_WINDOW_FULLSCREEN) != 0; }

    SDL_Window* m_window = nullptr;
};
} // namespace

TEST_F(WindowSizeServicesTest, MaximizeCoversTheUsableAreaWithoutAFrameAndRestoreBringsTheFrameBack)
{
    ASSERT_EQ(windowPlace(), "30,40 400x300");
    ASSERT_NE(usableArea(), windowPlace());
    mainWindowProc(qmplat::kWmSize, qmplat::kSizeMaximized, 0);
    EXPECT_TRUE(gAppState.windowMaximized);
    EXPECT_TRUE(gAppState.resizePending);
    EXPECT_EQ(windowPlace(), usableArea());
    EXPECT_FALSE(fullScreen()) << "the panels and task bars of the desktop stay visible";

    mainWindowProc(qmplat::kWmSize, qmplat::kSizeRestored, 0);
    EXPECT_FALSE(gAppState.windowMaximized);
    EXPECT_FALSE(fullScreen());
}

TEST_F(WindowSizeServicesTest, ASizeChangeDuringAModeSwitchIsAppliedWhenTheSwitchEnds)
{
    gAppState.modeSwitchInProgress = true;
    mainWindowProc(qmplat::kWmSize, qmplat::kSizeMaximized, 0);
    EXPECT_FALSE(gAppState.windowMaximized);
    EXPECT_FALSE(gAppState.resizePending);
    EXPECT_EQ(windowPlace(), "30,40 400x300");

    // The switch ends as the mode switch ends it.
    gAppState.modeSwitchInProgress = false;
    applySizeDeferredBySwitch();
    EXPECT_TRUE(gAppState.windowMaximized);
    EXPECT_TRUE(gAppState.resizePending);
    EXPECT_EQ(windowPlace(), usableArea());

    // Applied once: a second end of a switch changes nothing.
    gAppState.resizePending = false;
    applySizeDeferredBySwitch();
    EXPECT_FALSE(gAppState.resizePending);
}

// Regression: sizing kept 800 x 600 times the interface scale, so at 150 % on a 1024 x 768 screen a window
// dragged smaller grew to 1200 x 900, past the screen; it keeps the least size the rest of the program
// gives the window, which the usable area caps.
TEST_F(WindowSizeServicesTest, SizingByAnEdgeKeepsTheLeastSizeCappedAtTheUsableArea)
{
    SDL_Rect usable{};
    ASSERT_EQ(SDL_GetDisplayUsableBounds(SDL_GetWindowDisplayIndex(m_window), &usable), 0) << SDL_GetError();
    ASSERT_GE(usable.w, 800);
    ASSERT_GE(usable.h, 600);
    ASSERT_LT(usable.w, 1200) << "the scale below must ask for more than the area holds";
    const int w = std::min(1200, usable.w);
    const int h = std::min(900, usable.h);
    const struct
    {
        float scale;
        uint32_t edge;
        RECT expected;
    } cases[] = {
        {1.0f, kWmszBottomRight, {30, 40, 830, 640}},
        {1.5f, kWmszBottomRight, {30, 40, 30 + w, 40 + h}},
        {1.5f, kWmszTopLeft, {430 - w, 340 - h, 430, 340}},
    };
    for (const auto& c : cases)
    {
        gUiScale = c.scale;
        RECT rect{30, 40, 430, 340};
        EXPECT_EQ(mainWindowProc(kWmSizing, c.edge, reinterpret_cast<int64_t>(&rect)), 1);
        EXPECT_EQ(rect, c.expected) << "scale " << c.scale << ", edge " << c.edge;
    }
}
