#include "support/WayfarerScreen.h"

#include "support/QuillmoorProcess.h"
#include "support/ScenarioWait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

bool isSlate(uint32_t rgb)
{
    return (rgb & 0xff) > 0x30 && (rgb & 0xff) > (rgb >> 16) + 0x10;
}

bool isNear(uint32_t rgb, uint32_t colour)
{
    for (int shift : {0, 8, 16})
    {
        if (std::abs(int((rgb >> shift) & 0xff) - int((colour >> shift) & 0xff)) > 0x30)
            return false;
    }
    return true;
}

bool isParchment(uint32_t rgb)
{
    return (rgb >> 16) > 0xc0 && (rgb >> 16) > (rgb & 0xff) + 0x10;
}

bool isGrass(uint32_t rgb)
{
    return ((rgb >> 8) & 0xff) > (rgb >> 16) && ((rgb >> 8) & 0xff) > (rgb & 0xff) + 0x20;
}

void typeInto(CXInputDriver& input, SPoint field, const std::string& text)
{
    input.click(field.x, field.y);
    ASSERT_TRUE(input.pressKey("End"));
    for (int i = 0; i < 24; ++i)
        ASSERT_TRUE(input.pressKey("BackSpace"));
    ASSERT_TRUE(input.typeText(text));
}

void dragOnScreen(CXInputDriver& input, SPoint from, SPoint to)
{
    input.moveTo(from.x, from.y);
    input.pressButton(1);
    for (int step = 1; step <= 12; ++step)
    {
        input.moveTo(from.x + (to.x - from.x) * step / 12, from.y + (to.y - from.y) * step / 12);
        // The pace of a hand's move, not a wait for the program.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    input.releaseButton(1);
}

testing::AssertionResult waitForRiverford(CXInputDriver& input, int seconds)
{
    return input.waitForPixel(kMapOrigin.x + 20, kMapOrigin.y + 250, isGrass, seconds);
}

bool isChosenRow(uint32_t rgb)
{
    return ((rgb >> 8) & 0xff) > (rgb >> 16) + 0x08;
}

testing::AssertionResult waitForWayfarerDesktop(CXInputDriver& input, int seconds)
{
    testing::AssertionResult slate = input.waitForPixel(kDesktopFree.x, kDesktopFree.y, isSlate, seconds);
    if (!slate)
        return slate << "(Wayfarer's desktop)";
    testing::AssertionResult ready = input.waitUntilTakingInput(seconds);
    if (!ready)
        return ready;
    // The tooltip shows once the pointer has rested on the button; the pointer is moved off and on again
    // until it does.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(scaledSeconds(seconds));
    for (;;)
    {
        input.moveTo(kDesktopFree.x, kDesktopFree.y);
        input.moveTo(kSidebarCharacters.x, kSidebarCharacters.y);
        testing::AssertionResult tooltip =
            input.waitForPixel(kSidebarTooltip.x, kSidebarTooltip.y, isParchment, 4);
        if (tooltip || std::chrono::steady_clock::now() >= end)
            return tooltip << "(the sidebar's tooltip on Wayfarer's desktop)";
    }
}

testing::AssertionResult waitForLauncher(CXInputDriver& input, int seconds)
{
    testing::AssertionResult parchment =
        input.waitForPixel(kDesktopFree.x, kDesktopFree.y, isParchment, seconds);
    if (!parchment)
        return parchment << "(the launcher)";
    return input.waitUntilTakingInput(seconds);
}

testing::AssertionResult openFromSidebar(CXInputDriver& input, SPoint button, const std::string& windowClass)
{
    const std::string line = "window opened " + windowClass;
    const int before = input.traceCount(line);
    input.click(button.x, button.y);
    return input.waitForTrace(line, before, 30);
}

testing::AssertionResult openFromRow(CXInputDriver& input, SPoint row, const std::string& windowClass)
{
    const std::string opened = "window opened " + windowClass;
    const int before = input.traceCount(opened);
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        input.click(row.x, row.y);
        if (input.waitForTrace(opened, before, 10))
            return testing::AssertionSuccess();
    }
    input.click(row.x, row.y);
    return input.waitForTrace(opened, before, 30);
}

testing::AssertionResult openFirstMap(CXInputDriver& input, int seconds)
{
    if (testing::AssertionResult opened = openFromRow(input, kMapListFirstRow, "imagewindow"); !opened)
        return opened;
    return waitForRiverford(input, seconds);
}

void chooseFirstCampaign(CXInputDriver& input)
{
    const SPoint row{kLauncherFirstCampaign.x - 100, kLauncherFirstCampaign.y};
    if (!input.waitForPixel(row.x, row.y, isChosenRow, 5))
        input.click(kLauncherFirstCampaign.x, kLauncherFirstCampaign.y);
}

void returnToLauncher(CXInputDriver& input)
{
    // Until the program has taken the menu's last click, the desktop (and the menu, whose hub lies on the
    // free point the launcher's parchment is looked for at) still takes input: a wait for the launcher that
    // began now could end at once, and what came next would reach the session.
    const int loadsBefore = input.traceCount(kTraceLoading);
    input.click(kDesktopFree.x, kDesktopFree.y, 3);
    input.click(kDesktopFree.x, kDesktopFree.y - kRadialRadius);
    input.click(kDesktopFree.x, kDesktopFree.y - 2 * kRadialRadius);
    if (testing::AssertionResult left = input.waitForTrace(kTraceLoading, loadsBefore, 60); !left)
        ADD_FAILURE() << "the program menu's way back to the launcher: " << left.message();
}

namespace
{
// A failure unless the process of the group ends with 0 and a console.log without problems.
testing::AssertionResult endedCleanly(CProcessGroup& group, size_t index, const CTempDir& home,
                                      std::string* log)
{
    const SProcessResult result = group.wait(index, 120000);
    const std::string text = readConsoleLog(home);
    if (log)
        *log = text;
    if (result.status != 0)
        return testing::AssertionFailure() << "ended with " << result.status << "\n" << result.output << text;
    if (!logProblems(text).empty())
        return testing::AssertionFailure() << "logged problems\n" << text;
    return testing::AssertionSuccess();
}
} // namespace

testing::AssertionResult leaveThroughLauncher(CXInputDriver& input, CProcessGroup& group, size_t index,
                                              const CTempDir& home, std::string* log)
{
    returnToLauncher(input);
    if (testing::AssertionResult launcher = waitForLauncher(input); !launcher)
        return launcher;
    input.click(kLauncherExit.x, kLauncherExit.y);
    return endedCleanly(group, index, home, log);
}

testing::AssertionResult exitThroughProgramMenu(CXInputDriver& input, CProcessGroup& group, size_t index,
                                                const CTempDir& home)
{
    // The program menu (up), its "Exit Program" (up-right of the submenu).
    const int diagonal = 57;
    input.click(kDesktopFree.x, kDesktopFree.y, 3);
    input.click(kDesktopFree.x, kDesktopFree.y - kRadialRadius);
    input.click(kDesktopFree.x + diagonal, kDesktopFree.y - kRadialRadius - diagonal);
    return endedCleanly(group, index, home, nullptr);
}

std::string keepScreenshot(CXInputDriver& input, const CTempDir& home, const std::string& name)
{
    const std::string folder = quillmoorDataDir(home);
    std::set<std::string> before;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        before.insert(entry.path().filename().string());
    if (!input.pressKey("Print"))
        return {};
    // The picture is written to a temporary name beside it first: only the .png counts, and the file is
    // claimed before it is written, so it counts once its last chunk is there.
    static const std::string kPngEnd("IEND\xae\x42\x60\x82", 8);
    std::string shot;
    testing::AssertionResult written = waitForStep(
        "the screenshot " + name + " in " + folder,
        [&]
        {
            for (const auto& entry : std::filesystem::directory_iterator(folder))
            {
                const std::string file = entry.path().filename().string();
                if (file.rfind("screenshot", 0) != 0 || !file.ends_with(".png") || before.count(file))
                    continue;
                const std::string bytes = readFileBytes(entry.path().string());
                if (bytes.size() < kPngEnd.size() || !bytes.ends_with(kPngEnd))
                    return false;
                shot = entry.path().string();
                return true;
            }
            return false;
        },
        60);
    if (!written)
    {
        ADD_FAILURE() << written.message();
        return {};
    }
    const std::string kept = testDataPath("build:" + name);
    std::filesystem::copy_file(shot, kept, std::filesystem::copy_options::overwrite_existing);
    return kept;
}
