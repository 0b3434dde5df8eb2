#include "app/Application.h"
#include "app/Settings.h"
#include "app/WindowProc.h"
#include "base/Globals.h"
#include "io/Registry.h"
#include "io/SettingsStore.h"
#include "platform/Messages.h"
#include "platform/Shell.h"
#include "platform/Window.h"
#include "support/DummyVideoTest.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace
{
// A main window on SDL's dummy driver (no display, no frame) and settings files of the test's own.
class WindowPlacementTest : public CDummyVideoTest
{
protected:
    void SetUp() override
    {
        setRegistryFiles(m_dir.file("etc/settings.xml"), m_dir.file("machine.xml"),
                         m_dir.file("settings.xml"));
        std::string error;
        gMainWindow =
            qmplat::createWindow("Quillmoor", 100, 100, 1024, 768, qmplat::kWindowResizable, false, error);
        ASSERT_NE(gMainWindow, nullptr) << error;
        gUiScale = 1.0f;
    }
    void TearDown() override
    {
        qmplat::destroyWindow(gMainWindow);
        gMainWindow = nullptr;
        gAppState.windowMaximized = false;
        setRegistryFiles(m_dir.file("none/a"), m_dir.file("none/b"), m_dir.file("none/c"));
    }

    CTempDir m_dir;
};
} // namespace

TEST_F(WindowPlacementTest, RestoresSavedRectangle)
{
    qmplat::SRect screen = qmplat::getVirtualScreenRect();
    struct Case
    {
        const char* saved;
        int left, top, width, height; // -1: unchanged
    } cases[] = {
        // Too small: widened and heightened to the minimum size from its left-top.
        {"10,20,300,200", 10, 20, 800, 600},
        // Left of the screen: moved right, its width kept.
        {"-3000,0,-2000,650", screen.left, 0, 1000, 650},
        {"50,60,1000,700", 50, 60, 950, 640},
        // Not four numbers, or larger than the screen: the window stays where it was.
        {"1,2,3", -1, -1, -1, -1},
        {"0,0,100000,100000", -1, -1, -1, -1},
        // Damaged numbers once overflowed the rectangle's width and moved the window anywhere.
        {"-2147483648,0,2147483647,600", -1, -1, -1, -1},
        {"0,0,99999999999,600", -1, -1, -1, -1},
    };
    for (const Case& c : cases)
    {
        qmplat::setWindowRect(gMainWindow, qmplat::SRect{100, 100, 1124, 868});
        writeRegistryString("WindowPos", c.saved);
        restoreWindowPlacement();
        qmplat::SRect r = qmplat::getWindowRect(gMainWindow);
        if (c.left == -1)
        {
            EXPECT_EQ(r.left, 100) << c.saved;
            EXPECT_EQ(r.width(), 1024) << c.saved;
            continue;
        }
        EXPECT_EQ(r.left, c.left) << c.saved;
        EXPECT_EQ(r.top, c.top) << c.saved;
        EXPECT_EQ(r.width(), c.width) << c.saved;
        EXPECT_EQ(r.height(), c.height) << c.saved;
    }
}

TEST_F(WindowPlacementTest, SavesAndAsksForMaximizeWhenFullScreen)
{
    qmplat::setWindowRect(gMainWindow, qmplat::SRect{40, 50, 1064, 818});
    gAppState.windowMaximized = false;
    saveWindowPlacement();
    EXPECT_EQ(readRegistryString("WindowPos"), "40,50,1064,818");
    EXPECT_EQ(readRegistryDword("WindowFullScreen", 7), 7u); // 0 is the default: deleted

    gAppState.windowMaximized = true;
    saveWindowPlacement();
    EXPECT_EQ(readRegistryDword("WindowFullScreen", 0), 1u);
    qmplat::SMessage drained;
    while (qmplat::peekMessage(drained, true))
    {
    }
    restoreWindowPlacement();
    qmplat::SMessage message;
    ASSERT_TRUE(qmplat::peekMessage(message, true));
    EXPECT_EQ(message.message, qmplat::kWmSysCommand);
    EXPECT_EQ(message.wParam, qmplat::kScMaximize);
}

// The main window is centred on the desktop; on an axis where it is larger (the initial 1536 x 1152 of
// the interface scale 1.5 on a smaller desktop) it takes the desktop's position and extent.
TEST_F(WindowPlacementTest, CentresOnTheDesktop)
{
    qmplat::SRect desktop = qmplat::getDesktopRect();
    struct Case
    {
        int width, height;
        qmplat::SRect expected;
    } cases[] = {
        {400,
         300,
         {desktop.left + (desktop.width() - 400) / 2, desktop.top + (desktop.height() - 300) / 2,
          desktop.left + (desktop.width() - 400) / 2 + 400,
          desktop.top + (desktop.height() - 300) / 2 + 300}},
        {desktop.width() + 512, desktop.height() + 384, desktop},
        {400,
         desktop.height() + 10,
         {desktop.left + (desktop.width() - 400) / 2, desktop.top,
          desktop.left + (desktop.width() - 400) / 2 + 400, desktop.bottom}},
    };
    for (const Case& c : cases)
    {
        qmplat::setWindowRect(gMainWindow, qmplat::SRect{3, 4, 3 + c.width, 4 + c.height});
        centerMainWindow();
        qmplat::SRect r = qmplat::getWindowRect(gMainWindow);
        EXPECT_EQ(r.left, c.expected.left) << c.width << "x" << c.height;
        EXPECT_EQ(r.top, c.expected.top) << c.width << "x" << c.height;
        EXPECT_EQ(r.right, c.expected.right) << c.width << "x" << c.height;
        EXPECT_EQ(r.bottom, c.expected.bottom) << c.width << "x" << c.height;
    }
}

// Only web links and folders that exist reach the desktop's opener, and a name can never be read as
// one of its options.
TEST(DesktopOpen, OpensLinksAndFoldersOnly)
{
    CTempDir dir;
    dir.write("-rf/x", "");
    COpenCapture opened;
    EXPECT_EQ(qmplat::EDesktopOpen::Started, qmplat::openWithDesktop("https://example.org/a b"));
    EXPECT_EQ(qmplat::EDesktopOpen::Started, qmplat::openWithDesktop("HTTP://example.org"));
    EXPECT_EQ(qmplat::EDesktopOpen::Refused, qmplat::openWithDesktop("ftp://example.org"));
    EXPECT_EQ(qmplat::EDesktopOpen::Refused, qmplat::openWithDesktop("file:///etc"));
    EXPECT_EQ(qmplat::EDesktopOpen::Refused, qmplat::openWithDesktop(dir.file("-rf/x")));
    EXPECT_EQ(qmplat::EDesktopOpen::Refused, qmplat::openWithDesktop(""));
    EXPECT_EQ(qmplat::EDesktopOpen::Started, qmplat::openWithDesktop(dir.path()));
    char buffer[4096];
    std::string cwd = getcwd(buffer, sizeof(buffer)) ? buffer : "";
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    EXPECT_EQ(qmplat::EDesktopOpen::Started, qmplat::openWithDesktop("-rf"));
    if (!cwd.empty())
    {
        EXPECT_EQ(chdir(cwd.c_str()), 0);
    }
    EXPECT_EQ(opened.targets(), (std::vector<std::string>{"https://example.org/a b", "HTTP://example.org",
                                                          dir.path(), "./-rf"}));
}

// The opener is xdg-open, looked up in PATH. Without it the user is told what to open by hand; an opener
// that starts but cannot open the target is logged as it ends; one that works gets the target alone.
TEST(DesktopOpen, SaysWhatToOpenByHandWhenNoOpenerStartsOrOpens)
{
    CTempDir dir;
    const std::string folder = dir.file("shown folder");
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(dir.file("bin"));
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";
    setenv("PATH", dir.file("bin").c_str(), 1);
    auto writeOpener = [&](const std::string& body)
    {
        dir.write("bin/xdg-open", "#!/bin/sh\n" + body);
        std::filesystem::permissions(dir.file("bin/xdg-open"), std::filesystem::perms::owner_all);
    };
    auto reapedWith = [&](CLogCapture& log, const std::string& line)
    {
        for (int i = 0; i < 500 && !log.contains(line); ++i)
        {
            usleep(10000);
            qmplat::reapChildProcesses();
        }
        return log.contains(line);
    };
    {
        CLogCapture log;
        EXPECT_EQ(qmplat::openWithDesktop(folder), qmplat::EDesktopOpen::NoOpener);
        EXPECT_TRUE(
            log.contains("Runtime Warning: Unable to start xdg-open (No such file or directory): open "
                         "the folder by hand: " +
                         folder));
        EXPECT_EQ(qmplat::openWithDesktop("https://example.org/"), qmplat::EDesktopOpen::NoOpener);
        EXPECT_TRUE(log.contains("open the link by hand: https://example.org/"));
        // A file the program wrote to be opened (a ruleset's licence) is named as a file.
        dir.write("license.html", "<html></html>");
        const std::string licence = dir.file("license.html");
        qmplat::allowOpeningOwnFile(licence);
        EXPECT_EQ(qmplat::openWithDesktop(licence), qmplat::EDesktopOpen::NoOpener);
        EXPECT_TRUE(log.contains("open the file by hand: " + licence));
    }
    {
        CLogCapture log;
        writeOpener("exit 3\n");
        EXPECT_EQ(qmplat::openWithDesktop(folder), qmplat::EDesktopOpen::Started);
        EXPECT_TRUE(reapedWith(log, "xdg-open could not open it (exit status 3): open the folder by hand: " +
                                        folder));
    }
    {
        CLogCapture log;
        writeOpener("printf '%s\\n' \"$#\" \"$1\" > \"" + dir.file("argv") + ".part\"\n/bin/mv \"" +
                    dir.file("argv") + ".part\" \"" + dir.file("argv") + "\"\n");
        EXPECT_EQ(qmplat::openWithDesktop(folder), qmplat::EDesktopOpen::Started);
        for (int i = 0; i < 500 && !std::filesystem::exists(dir.file("argv")); ++i)
            usleep(10000);
        EXPECT_EQ(readFileBytes(dir.file("argv")), "1\n" + folder + "\n");
        for (int i = 0; i < 50; ++i)
        {
            usleep(10000);
            qmplat::reapChildProcesses();
        }
        EXPECT_TRUE(log.lines().empty()) << log.lines().front();
    }
    setenv("PATH", savedPath.c_str(), 1);
}

// The launcher is laid out for 800 x 600 units: on a desktop that cannot hold them at the chosen scale it
// is drawn at the largest scale in whole percents that can (the dummy display, 1024 x 768 without a frame,
// holds 128%), never below 100% for that; its least size then fits the desktop and holds the units.
TEST_F(WindowPlacementTest, TheLauncherIsDrawnAtTheLargestScaleTheDesktopHolds)
{
    const qmplat::SRect desktop = qmplat::getWindowMonitorUsableRect(gMainWindow);
    ASSERT_EQ(desktop.width(), 1024);
    ASSERT_EQ(desktop.height(), 768);
    const struct
    {
        int chosen;
        int drawn;
    } cases[] = {{50, 50}, {100, 100}, {120, 120}, {128, 128}, {150, 128}, {200, 128}};
    for (const auto& c : cases)
    {
        setChosenUiScale(float(c.chosen) / 100.0f);
        EXPECT_EQ(gUiScale, float(c.drawn) / 100.0f) << c.chosen << "%";
        int width = 0, height = 0;
        minimumClientSize(gMainWindow, width, height);
        EXPECT_EQ(width, 8 * c.drawn) << c.chosen << "%";
        EXPECT_EQ(height, 6 * c.drawn) << c.chosen << "%";
        EXPECT_GE(uiUnitsInPixels(width), 800) << c.chosen << "%";
        EXPECT_GE(uiUnitsInPixels(height), 600) << c.chosen << "%";
    }
    // Without its window (before start-up makes it) the chosen scale stands.
    SDL_Window* window = gMainWindow;
    gMainWindow = nullptr;
    setChosenUiScale(2.0f);
    EXPECT_EQ(gUiScale, 2.0f);
    gMainWindow = window;
    setChosenUiScale(1.0f);
}
