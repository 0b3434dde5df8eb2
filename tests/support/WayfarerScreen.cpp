#include "support/WayfarerScreen.h"

#include "support/QuillmoorProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

bool isSlate(uint32_t rgb)
{
    return (rgb & 0xff) > 0x30 && (rgb & 0xff) > (rgb >> 16) + 0x10;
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
        pause(30);
    }
    input.releaseButton(1);
    pause(300);
}

bool waitForRiverford(CXInputDriver& input, int seconds)
{
    return input.waitForPixel(kMapOrigin.x + 20, kMapOrigin.y + 250, isGrass, seconds);
}

bool isChosenRow(uint32_t rgb)
{
    return ((rgb >> 8) & 0xff) > (rgb >> 16) + 0x08;
}

void pause(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool waitForWayfarerDesktop(CXInputDriver& input, int seconds)
{
    if (!input.waitForPixel(kDesktopFree.x, kDesktopFree.y, isSlate, seconds))
        return false;
    for (int i = 0; i < 15; ++i)
    {
        input.moveTo(kDesktopFree.x, kDesktopFree.y);
        input.moveTo(kSidebarCharacters.x, kSidebarCharacters.y);
        if (input.waitForPixel(kSidebarTooltip.x, kSidebarTooltip.y, isParchment, 4))
            return true;
    }
    return false;
}

void returnToLauncher(CXInputDriver& input)
{
    input.click(kDesktopFree.x, kDesktopFree.y, 3);
    input.click(kDesktopFree.x, kDesktopFree.y - kRadialRadius);
    input.click(kDesktopFree.x, kDesktopFree.y - 2 * kRadialRadius);
}

std::string keepScreenshot(CXInputDriver& input, const CTempDir& home, const std::string& name, int settleMs)
{
    const std::string folder = quillmoorDataDir(home);
    std::set<std::string> before;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        before.insert(entry.path().filename().string());
    pause(settleMs);
    if (!input.pressKey("Print"))
        return {};
    for (int i = 0; i < 300; ++i)
    {
        pause(100);
        for (const auto& entry : std::filesystem::directory_iterator(folder))
        {
            const std::string file = entry.path().filename().string();
            // The picture is written to a temporary name beside it first: only the .png counts.
            if (file.rfind("screenshot", 0) != 0 || !file.ends_with(".png") || before.count(file))
                continue;
            // The file is claimed first and written after.
            pause(1000);
            const std::string kept = testDataPath("build:" + name);
            std::filesystem::copy_file(entry.path(), kept, std::filesystem::copy_options::overwrite_existing);
            return kept;
        }
    }
    return {};
}
