// The double-click time comes from the system: SDL's hint, else the desktop's GTK setting, else 500 ms.
#include "platform/Messages.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

TEST(DoubleClickTime, HintThenDesktopSettingThenDefault)
{
    // The test run points XDG_CONFIG_HOME into a folder of its own.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(config, nullptr);
    const std::filesystem::path folder = std::filesystem::path(config) / "gtk-3.0";
    std::filesystem::create_directories(folder);
    const struct
    {
        const char* hint;     // null: not set
        const char* settings; // null: no settings file
        uint32_t expected;
    } cases[] = {
        {nullptr, nullptr, 500},
        {"300", "[Settings]\ngtk-double-click-time=400\n", 300},
        {nullptr, "[Settings]\ngtk-theme-name=Adwaita\n  gtk-double-click-time = 400\n", 400},
        {"nonsense", "[Settings]\ngtk-double-click-time=0\n", 500},
        {"-20", nullptr, 500},
    };
    for (const auto& c : cases)
    {
        SDL_SetHint(SDL_HINT_MOUSE_DOUBLE_CLICK_TIME, c.hint);
        std::filesystem::remove(folder / "settings.ini");
        if (c.settings)
            std::ofstream(folder / "settings.ini") << c.settings;
        EXPECT_EQ(qmplat::doubleClickTime(), c.expected) << (c.hint ? c.hint : "no hint");
    }
    SDL_SetHint(SDL_HINT_MOUSE_DOUBLE_CLICK_TIME, nullptr);
    std::filesystem::remove_all(folder);
}
