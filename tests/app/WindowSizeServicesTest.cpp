// Maximize and size changes through the window services the program installs, on SDL's dummy driver: a
// maximized main window covers the monitor's usable area (not full screen; the dummy driver keeps no
// frame to take away), and a size change that comes while a mode switch rebuilds the desktop is applied
// once the switch ends.
#include "app/AppState.h"
#include "app/InstallServices.h"
#include "app/WindowProc.h"
#include "platform/Messages.h"
#include "support/DummyVideoTest.h"

#include <SDL.h>
#include <gtest/gtest.h>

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
