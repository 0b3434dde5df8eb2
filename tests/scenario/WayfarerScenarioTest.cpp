// The shipped ruleset Wayfarer in the real program on an X server of the test's own, driven as a person
// would: pointer moves, clicks and key presses arrive as real X events, never as script calls.
#include "support/QuillmoorProcess.h"
#include "support/XInputDriver.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace
{
constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

// Where Wayfarer's controls sit on a 1024 x 768 desktop, from its window definitions: the sidebar panel
// at the right edge, and a character sheet (560 x 620) centred on the desktop at 232, 74.
struct SPoint
{
    int x;
    int y;
};
constexpr SPoint kSidebarNewCharacter{980, 96};
constexpr SPoint kSheetName{551, 140};
constexpr SPoint kSheetStrength{424, 277};
constexpr SPoint kSheetNotes{432, 494};
// The program menu opens where the right button is released on the free desktop; its command to
// return to the launcher is the top slot of the top slot's submenu, 80 units apart.
constexpr SPoint kDesktopFree{120, 400};
constexpr int kRadialRadius = 80;

void pause(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Waits for a file to appear; false when the time runs out.
bool waitForFile(const std::string& path, int seconds)
{
    for (int i = 0; i < seconds * 10; ++i)
    {
        if (std::filesystem::exists(path))
            return true;
        pause(100);
    }
    return false;
}

class WayfarerScenarioTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!CXvfbServer::available())
            GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(m_server.start(kScreenWidth, kScreenHeight));
        ASSERT_TRUE(m_input.open(m_server.display())) << "no XTEST on " << m_server.display();
        // The shipped ruleset as the build packed it, where the program finds rulesets.
        std::filesystem::create_directories(quillmoorDataDir(m_home) + "rulesets");
        std::filesystem::copy_file(testDataPath("build:rulesets/Wayfarer.pak"),
                                   quillmoorDataDir(m_home) + "rulesets/Wayfarer.pak");
    }

    // Starts the program on the private display with the given test launcher (empty: the real one).
    void startProgram(const std::string& testLauncher)
    {
        SQuillmoorOptions options;
        options.env.push_back("DISPLAY=" + m_server.display());
        if (!testLauncher.empty())
            options.env.push_back("QM_TEST_LAUNCHER=" + testDataPath("test/" + testLauncher));
        options.outputFile = m_home.file("output.txt");
        ASSERT_EQ(m_group.start(quillmoorProcess(m_home, options)), 0);
        ASSERT_TRUE(m_input.attachToProcess(m_group.pid(0), 60)) << "the program showed no window";
    }

    // Right-click on the free desktop, then the program menu's way back to the launcher.
    void returnToLauncher()
    {
        m_input.click(kDesktopFree.x, kDesktopFree.y, 3);
        m_input.click(kDesktopFree.x, kDesktopFree.y - kRadialRadius);
        m_input.click(kDesktopFree.x, kDesktopFree.y - 2 * kRadialRadius);
    }

    // Waits until the free desktop shows Wayfarer's slate (blue over red), which the launcher never does.
    bool waitForDesktop()
    {
        return m_input.waitForPixel(
            kDesktopFree.x, kDesktopFree.y,
            [](uint32_t rgb) { return (rgb & 0xff) > 0x30 && (rgb & 0xff) > (rgb >> 16) + 0x10; }, 60);
    }

    std::string log() const { return readConsoleLog(m_home); }

    CXvfbServer m_server;
    CXInputDriver m_input;
    CTempDir m_home;
    CProcessGroup m_group;
};
} // namespace

// From the sidebar a new character's sheet opens; the name, a score and notes are typed into it, and the
// sheet with its worked-out modifier is kept as build/wayfarer_sheet.png for a person to look at.
TEST_F(WayfarerScenarioTest, SidebarOpensANewSheetThatTakesTypedValues)
{
    startProgram("launcher_plays_wayfarer");
    ASSERT_TRUE(waitForLogLine(m_group, 0, m_home, "Network Notice: Local session started", 60)) << log();
    // The session's desktop is built by the reload that follows; it is there once the slate shows.
    ASSERT_TRUE(waitForDesktop()) << log();

    m_input.click(kSidebarNewCharacter.x, kSidebarNewCharacter.y);
    m_input.click(kSheetName.x, kSheetName.y);
    ASSERT_TRUE(m_input.typeText("Aldric the Bold"));
    m_input.click(kSheetStrength.x, kSheetStrength.y);
    ASSERT_TRUE(m_input.typeText("15"));
    m_input.click(kSheetNotes.x, kSheetNotes.y);
    ASSERT_TRUE(m_input.typeText("Walked out of the salt marshes with a borrowed map."));
    ASSERT_TRUE(m_input.pressKey("Return"));
    ASSERT_TRUE(m_input.typeText("Owes the ferryman three silver."));
    pause(1500);
    ASSERT_TRUE(m_input.pressKey("Print"));
    const std::string shot = quillmoorDataDir(m_home) + "screenshot0001.png";
    ASSERT_TRUE(waitForFile(shot, 30)) << log();
    pause(500);
    const std::string kept = testDataPath("build:wayfarer_sheet.png");
    std::filesystem::copy_file(shot, kept, std::filesystem::copy_options::overwrite_existing);

    returnToLauncher();
    SProcessResult result = m_group.wait(0, 120000);
    const std::string text = log();
    EXPECT_EQ(result.status, 0) << result.output << text;
    EXPECT_TRUE(logProblems(text).empty()) << text;
    EXPECT_NE(text.find("Runtime Notice: Returning to launcher"), std::string::npos) << text;
}
