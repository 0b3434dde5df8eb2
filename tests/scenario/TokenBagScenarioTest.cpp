// Wayfarer's token bag in the real program under an X server, with real X input, in a campaign played
// alone (the host's bag):
// - a bag is hit where it is drawn: its picture and its name open it with a double click, a point of its
//   cell beside them does not;
// - a drag on a bag's picture takes the bag, never the window;
// - an extra button pressed in the bag and released far away does not go up; released in the bag it does;
// - picture files named outside ASCII, dropped from a file manager, join the bag under their own names.
#include "support/QuillmoorProcess.h"
#include "support/RenderFixtures.h"
#include "support/ScenarioWait.h"
#include "support/WayfarerScreen.h"
#include "support/XInputDriver.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace
{
// The bag's bar: its first slot opens the top bag. The token area's free part, right of the first cell.
constexpr SPoint kBagTopSlot{472, 194};
constexpr SPoint kBagFree{kBagFirstCell.x + 100, kBagFirstCell.y + 150};
// The first cell's rectangle.
constexpr int kCellLeft = kBagFirstCell.x - kBagCell / 2;
constexpr int kCellTop = kBagFirstCell.y - kBagCell / 2;
constexpr const char* kOpenedTop = "token bag opened top";

class TokenBagScenarioTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!CXvfbServer::available())
            GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(m_server.start(kScreenWidth, kScreenHeight));
        ASSERT_TRUE(m_input.open(m_server.display())) << "no XTEST on " << m_server.display();
        std::filesystem::create_directories(quillmoorDataDir(m_home) + "rulesets");
        std::filesystem::copy_file(testDataPath("build:rulesets/Wayfarer.pak"),
                                   quillmoorDataDir(m_home) + "rulesets/Wayfarer.pak");
    }

    // A new campaign played alone, with the token bag open at its top bag.
    void playWithTheBagOpen()
    {
        SQuillmoorOptions options;
        options.env.push_back("DISPLAY=" + m_server.display());
        options.args = {"-p" + std::to_string(freeLoopbackPort())};
        options.outputFile = m_home.file("output.txt");
        ASSERT_EQ(m_group.start(quillmoorProcess(m_home, options)), 0);
        ASSERT_TRUE(m_input.attachToProcess(m_group.pid(0), 60)) << "the program showed no window";
        ASSERT_TRUE(waitForLauncher(m_input));
        m_input.click(kLauncherFirstRuleset.x, kLauncherFirstRuleset.y);
        typeInto(m_input, kLauncherNewCampaignName, "Bags");
        m_input.click(kLauncherNewCampaign.x, kLauncherNewCampaign.y);
        ASSERT_TRUE(
            m_input.waitForPixel(kLauncherFirstCampaign.x - 100, kLauncherFirstCampaign.y, isChosenRow, 30));
        m_input.click(kLauncherPlayAlone.x, kLauncherPlayAlone.y);
        ASSERT_TRUE(waitForWayfarerDesktop(m_input));
        ASSERT_TRUE(openFromSidebar(m_input, kSidebarTokens, "tokenbag"));
        openTop();
    }

    // The lines of the trace that say a bag (not the top one) opened.
    int bagsOpened() const
    {
        std::istringstream trace(readFileBytes(testTracePath(m_home)));
        int count = 0;
        for (std::string line; std::getline(trace, line);)
            count += line.rfind("token bag opened ", 0) == 0 && line != kOpenedTop ? 1 : 0;
        return count;
    }
    int topsOpened() const { return traceCount(testTracePath(m_home), kOpenedTop); }

    void openTop()
    {
        const int before = topsOpened();
        m_input.click(kBagTopSlot.x, kBagTopSlot.y);
        ASSERT_TRUE(waitForStep(
            "the top bag opened", [&] { return topsOpened() > before; }, 30));
    }

    // Whether the cell's middle column shows something at the row: it differs clearly from the cell's left
    // edge on the same row, where the token area's ground shows above the name.
    bool drawnAt(int y)
    {
        const uint32_t a = m_input.pixelAt(kBagFirstCell.x, y);
        const uint32_t b = m_input.pixelAt(kCellLeft + 2, y);
        int distance = 0;
        for (int shift : {0, 8, 16})
            distance += std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff));
        return distance > 60;
    }
    // The first cell's bag picture (a chest): its top row, and the first row of the blank band under it
    // (where its shadow has ended), from the top of the cell down.
    void findPicture(int& top, int& bandTop)
    {
        top = -1;
        bandTop = -1;
        for (int y = kCellTop; y < kCellTop + kBagCell - 4; ++y)
        {
            if (top < 0 && drawnAt(y))
                top = y;
            else if (top >= 0 && !drawnAt(y) && !drawnAt(y + 1) && !drawnAt(y + 2))
            {
                bandTop = y;
                break;
            }
        }
        ASSERT_GE(top, 0) << "no picture in the first cell";
    }
    SPoint pictureTopPart()
    {
        int top = 0, band = 0;
        findPicture(top, band);
        return {kBagFirstCell.x, top + 3};
    }

    CXvfbServer m_server;
    CXInputDriver m_input;
    CTempDir m_home;
    CProcessGroup m_group;
};
} // namespace

// Regression: a bag's picture is drawn above its name, but the bag was hit as if its picture filled the
// whole cell: a double click on the picture opened nothing and a drag on it moved the window, while the
// blank band below it opened the bag. What is drawn is what the pointer hits.
TEST_F(TokenBagScenarioTest, ABagIsHitWhereItsPictureAndNameAreDrawn)
{
    playWithTheBagOpen();
    ASSERT_FALSE(HasFatalFailure());
    int top = 0, band = 0;
    findPicture(top, band);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GE(band, 0) << "no blank band under the picture";
    // The name: the cell's bottom lines, centred.
    const SPoint name{kBagFirstCell.x, kCellTop + kBagCell - 6};
    const struct
    {
        const char* what;
        SPoint at;
        bool opens;
    } cases[] = {
        {"the cell's corner", {kCellLeft + 2, kCellTop + 2}, false},
        {"the picture's top", {kBagFirstCell.x, top + 3}, true},
        {"the blank band under the picture", {kBagFirstCell.x, band + 1}, false},
        {"the name", name, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const int bags = bagsOpened();
        m_input.doubleClick(c.at.x, c.at.y);
        // Input is taken in order: once the top bag opened again after it, the double click was handled.
        openTop();
        EXPECT_EQ(bagsOpened(), bags + (c.opens ? 1 : 0)) << readFileBytes(testTracePath(m_home));
    }
    EXPECT_TRUE(leaveThroughLauncher(m_input, m_group, 0, m_home));
}

// A drag started on a bag's picture takes the bag, never the window: after the bag is dragged onto the
// desktop, the window's frame and the picture are where they were, and a double click on the picture opens
// the bag.
TEST_F(TokenBagScenarioTest, ADragOnABagsPictureLeavesTheWindowWhereItIs)
{
    playWithTheBagOpen();
    ASSERT_FALSE(HasFatalFailure());
    const SPoint picture = pictureTopPart();
    ASSERT_FALSE(HasFatalFailure());
    // The window's left frame beside the token area, and the desktop a window's move would uncover.
    const SPoint frame{kCellLeft - 27, kBagFirstCell.y};
    const uint32_t frameBefore = m_input.pixelAt(frame.x, frame.y);
    ASSERT_FALSE(isSlate(frameBefore));
    dragOnScreen(m_input, picture, kDesktopFree);
    const int bags = bagsOpened();
    m_input.doubleClick(picture.x, picture.y);
    ASSERT_TRUE(waitForStep(
        "the bag opened from its picture", [&] { return bagsOpened() > bags; }, 30))
        << readFileBytes(testTracePath(m_home));
    EXPECT_EQ(m_input.pixelAt(frame.x, frame.y), frameBefore);
    EXPECT_TRUE(leaveThroughLauncher(m_input, m_group, 0, m_home));
}

// Regression: the extra button pressed in the bag and released anywhere went up a bag. It goes up only
// when released in the bag.
TEST_F(TokenBagScenarioTest, AnExtraButtonGoesUpOnlyForAReleaseInTheBag)
{
    playWithTheBagOpen();
    ASSERT_FALSE(HasFatalFailure());
    const SPoint picture = pictureTopPart();
    ASSERT_FALSE(HasFatalFailure());
    const int bags = bagsOpened();
    m_input.doubleClick(picture.x, picture.y);
    ASSERT_TRUE(waitForStep(
        "a bag opened", [&] { return bagsOpened() > bags; }, 30));

    const int tops = topsOpened();
    m_input.moveTo(kBagFree.x, kBagFree.y);
    m_input.pressButton(8);
    m_input.moveTo(kDesktopFree.x, kDesktopFree.y);
    m_input.releaseButton(8);
    m_input.moveTo(kBagFree.x, kBagFree.y);
    m_input.pressButton(8);
    m_input.releaseButton(8);
    ASSERT_TRUE(waitForStep(
        "the top bag opened", [&] { return topsOpened() > tops; }, 30));
    // The double click on the bag again: once it opened, everything before it was handled.
    const int opened = bagsOpened();
    m_input.doubleClick(picture.x, picture.y);
    ASSERT_TRUE(waitForStep(
        "the bag opened again", [&] { return bagsOpened() > opened; }, 30));
    EXPECT_EQ(topsOpened(), tops + 1) << readFileBytes(testTracePath(m_home));
    EXPECT_TRUE(leaveThroughLauncher(m_input, m_group, 0, m_home));
}

// Regression: a dropped file's name was turned into 8-bit text before it reached the file system:
// "Drachenh\xC3\xB6hle.png" was "not an image" and nothing was added; a name in another script arrived as
// "??.png". Each joins the bag under its own name.
TEST_F(TokenBagScenarioTest, PicturesNamedOutsideAsciiDroppedOnTheBagJoinIt)
{
    playWithTheBagOpen();
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::string> names = {"Drachenh\xC3\xB6hle.png", "\xE6\x97\xA5\xE6\x9C\xAC.png"};
    std::vector<std::string> files;
    for (const std::string& name : names)
    {
        files.push_back(m_home.file(name));
        std::filesystem::copy_file(testDataPath("build:mapart/tokens/monsters/wolf.png"), files.back());
    }
    m_input.moveTo(kBagFree.x, kBagFree.y);
    ASSERT_TRUE(m_input.dropFiles(files, 20)) << readConsoleLog(m_home);
    for (const std::string& name : names)
    {
        EXPECT_TRUE(
            waitForLogLine(m_group, 0, m_home, "tokenbag: Added token (tokens/host/" + name + ")", 30))
            << readConsoleLog(m_home);
        EXPECT_EQ(readFileBytes(quillmoorDataDir(m_home) + "tokens/host/" + name),
                  readFileBytes(m_home.file(name)));
    }
    EXPECT_TRUE(leaveThroughLauncher(m_input, m_group, 0, m_home));
}
