// Button releases on the real program under an X server, with real X input, on the test ruleset
// ReleaseSteps (its panel lies at the top left and holds a number, a die field, a link, a control with a
// pressed look, a list taller than itself and a probe):
// - a middle press on the number, the die field or the link, released a few units off it (less than the
//   drag distance), resets nothing; released on it, it resets each, at 100% and at 150%;
// - a control with a pressed look and no script shows it no longer once the press is over (its window
//   held the press);
// - a middle drag that scrolls the list and is cancelled (Escape, the right button or an extra button
//   pressed as well) stops scrolling;
// - a drag cancelled by Escape, a chord or its window leaving the screen stays cancelled while its button
//   is held: moving on changes no number again, drops nothing and moves no window;
// - a middle drag on the notes of a window beside the panel scrolls the text and leaves the window where
//   it is.
#include "support/QuillmoorProcess.h"
#include "support/ScenarioWait.h"
#include "support/XInputDriver.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>

namespace
{
constexpr int kPanelX = 0;

struct SUnitPoint
{
    int x;
    int y;
};

// The last line of the log that begins with the text, from the text on.
std::string lastLineFrom(const std::string& log, const std::string& text)
{
    const size_t at = log.rfind(text);
    return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
}

class ReleaseScenarioTest : public testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        if (!CXvfbServer::available())
            GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(m_server.start(1024, 768));
        ASSERT_TRUE(m_input.open(m_server.display()));
    }

    // Under a window manager (openbox) when `managed`: a window is minimized as a user does only there.
    void start(int scale, bool managed = false)
    {
        if (managed)
        {
            if (access("/usr/bin/openbox", X_OK) != 0)
                GTEST_SKIP() << "openbox is not installed";
            ASSERT_EQ(m_windowManager.start(openboxOn(m_server.display(), m_home.file("openbox.txt"))), 0);
            ASSERT_TRUE(m_input.waitForWindowManager(60));
        }
        m_scale = scale;
        m_home.write("config/quillmoor/settings.xml", "<settings><value name=\"ScaleUI\" type=\"dword\">" +
                                                          std::to_string(scale) + "</value></settings>");
        installTestContent(m_home, "ruleset_release_steps", "rulesets/ReleaseSteps");
        installTestContent(m_home, "ruleset_reload_base", "rulesets/ReloadBase");
        SQuillmoorOptions options;
        options.env = {"QM_TEST_LAUNCHER=" + testDataPath("test/launcher_plays_twice"),
                       "QM_SCENARIO_RULESET=ReleaseSteps", "DISPLAY=" + m_server.display()};
        options.outputFile = m_home.file("output.txt");
        ASSERT_EQ(m_group.start(quillmoorProcess(m_home, options)), 0);
        ASSERT_TRUE(m_input.attachToProcess(m_group.pid(0), 60)) << "the program showed no window";
        ASSERT_TRUE(waitForLogLine(m_group, 0, m_home, "ReleaseSteps is ready", 60))
            << readConsoleLog(m_home);
        ASSERT_TRUE(m_input.waitUntilTakingInput(60));
        // The window manager frames the window some moments after it shows, and the program places it again
        // then: a drag under way as it does so would lose its window.
        if (managed)
        {
            ASSERT_TRUE(m_input.waitForTrace("window placed", 0, 60));
        }
    }

    // The first client pixel of a desktop unit.
    int pixelOf(int unit) const { return int(std::ceil(unit * m_scale / 100.0 - 5e-4)); }
    // A point of the panel in client pixels.
    int px(SUnitPoint point) const { return pixelOf(kPanelX + point.x); }
    int py(SUnitPoint point) const { return pixelOf(point.y); }

    void press(SUnitPoint at, int button)
    {
        m_input.moveTo(px(at), py(at));
        m_input.pressButton(button);
    }
    void release(SUnitPoint at, int button)
    {
        m_input.moveTo(px(at), py(at));
        m_input.releaseButton(button);
    }

    // Input is taken in order: once the probe's press is in the log, all input before it was handled. When
    // it never comes, the failure says where the click was sent and where the program took each press and
    // release since (window pixels).
    void clickProbe()
    {
        const size_t before = occurrences(readConsoleLog(m_home), "probe pressed");
        const int taken = m_input.buttonsTaken();
        const int x = px({120, 140});
        const int y = py({120, 140});
        m_input.click(x, y);
        ASSERT_TRUE(waitForStep(
            "the probe's press in the log (clicked at " + std::to_string(x) + "," + std::to_string(y) + ")",
            [&] { return occurrences(readConsoleLog(m_home), "probe pressed") > before; }, 60))
            << "the program took: " << m_input.buttonsTakenAfter(taken) << "\n"
            << readConsoleLog(m_home);
    }

    // What the panel's controls hold now, as the ruleset logs it when cued.
    std::string state()
    {
        const size_t before = occurrences(readConsoleLog(m_home), "state: ");
        m_group.sendSignal(0, SIGUSR1);
        EXPECT_TRUE(waitForStep(
            "a state line", [&] { return occurrences(readConsoleLog(m_home), "state: ") > before; }, 60));
        // The line up to its ";" (the log quotes what the script says).
        const std::string line = lastLineFrom(readConsoleLog(m_home), "state: ");
        return line.substr(0, line.find(';') + 1);
    }

    // The part of the state line after its ";": the second number, the notes window and its text.
    std::string more()
    {
        state();
        const std::string line = lastLineFrom(readConsoleLog(m_home), "state: ");
        const size_t from = line.find("; ");
        return from == std::string::npos ? std::string()
                                         : line.substr(from + 2, line.find('.', from) - from - 2);
    }

    int notesScroll()
    {
        const std::string line = more();
        const size_t at = line.find("notes ");
        return at == std::string::npos ? 0 : std::atoi(line.c_str() + at + 6);
    }

    int scroll()
    {
        const std::string line = state();
        const size_t at = line.find("scroll ");
        return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + 7);
    }

    void finish()
    {
        m_group.sendSignal(0, SIGTERM);
        const SProcessResult result = m_group.wait(0, 120000);
        const std::string log = readConsoleLog(m_home);
        EXPECT_EQ(result.status, 0) << log;
        EXPECT_TRUE(logProblems(log).empty()) << log;
    }

    CXvfbServer m_server;
    CXInputDriver m_input;
    CTempDir m_home;
    CProcessGroup m_windowManager;
    CProcessGroup m_group;
    int m_scale = 100;
};

// The middle button's press near the bottom edge of each control, and its release 8 units lower (off the
// control by 5 or 6 units, less than the drag distance of ten).
struct SMiddleClick
{
    const char* control;
    SUnitPoint pressAt;
};
const SMiddleClick kMiddleClicks[] = {
    {"number", {50, 42}},
    {"die field", {40, 97}},
    {"link", {32, 141}},
};
} // namespace

// Regression: a middle press on a number, a die field or a link, moved off it and released, reset it (the
// number to its default, the dice emptied, the link and its record cleared) for everyone.
TEST_P(ReleaseScenarioTest, AMiddleReleaseOffAControlResetsNothingAndOnItResetsIt)
{
    start(GetParam());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(state(), "state: count 15, dice 2, link note|notes.first, scroll 0;");

    for (const SMiddleClick& click : kMiddleClicks)
    {
        press(click.pressAt, 2);
        release({click.pressAt.x, click.pressAt.y + 8}, 2);
    }
    clickProbe();
    EXPECT_EQ(state(), "state: count 15, dice 2, link note|notes.first, scroll 0;") << readConsoleLog(m_home);

    // Released where they were pressed, the same presses reset each.
    for (const SMiddleClick& click : kMiddleClicks)
    {
        press(click.pressAt, 2);
        release(click.pressAt, 2);
    }
    clickProbe();
    EXPECT_EQ(state(), "state: count 0, dice 0, link |, scroll 0;") << readConsoleLog(m_home);
    finish();
}

// A control with a pressed look and no click script of its own does not keep the look once its window has
// taken the press (a click, or a press dragged across the panel): the release goes to the window.
TEST_P(ReleaseScenarioTest, APressedLookEndsWithThePress)
{
    start(GetParam());
    ASSERT_FALSE(HasFatalFailure());
    clickProbe();
    const SUnitPoint control{130, 35};
    const SUnitPoint holder{130, 75};
    const uint32_t plain = m_input.pixelAt(px(control), py(control));
    const uint32_t plainHolder = m_input.pixelAt(px(holder), py(holder));
    // The look shows on a control that holds its press, for as long as it is held.
    press(holder, 1);
    EXPECT_TRUE(m_input.waitForPixel(
        px(holder), py(holder), [&](uint32_t rgb) { return rgb != plainHolder; }, 20));
    release(holder, 1);
    EXPECT_TRUE(m_input.waitForPixel(
        px(holder), py(holder), [&](uint32_t rgb) { return rgb == plainHolder; }, 20));

    // A click, then a press dragged away across the panel (the panel holds it) and released there.
    m_input.click(px(control), py(control));
    press(control, 1);
    m_input.moveTo(px({control.x + 20, control.y}), py({control.x + 20, control.y}));
    release({control.x + 40, control.y}, 1);
    clickProbe();
    EXPECT_TRUE(m_input.waitForPixel(
        px(control), py(control), [&](uint32_t rgb) { return rgb == plain; }, 20));
    finish();
}

// Regression: a middle drag on a list that scrolls it, cancelled by Escape or by the right button, left the
// list scrolling on its own until another middle click.
TEST_P(ReleaseScenarioTest, ACancelledMiddleDragStopsTheListScrolling)
{
    start(GetParam());
    ASSERT_FALSE(HasFatalFailure());
    const SUnitPoint list{275, 60};
    for (const char* cancel : {"Escape", "right button", "button 8", "button 9"})
    {
        SCOPED_TRACE(cancel);
        const int before = scroll();
        press(list, 2);
        // 40 units below the press: the content moves up, toward later rows.
        m_input.moveTo(px({list.x, list.y + 20}), py({list.x, list.y + 20}));
        m_input.moveTo(px({list.x, list.y + 40}), py({list.x, list.y + 40}));
        ASSERT_TRUE(waitForStep(
            "the list scrolling", [&] { return scroll() != before; }, 60))
            << readConsoleLog(m_home);
        if (std::string(cancel) == "Escape")
        {
            ASSERT_TRUE(m_input.pressKey("Escape"));
        }
        else
        {
            const int button = std::string(cancel) == "right button" ? 3 : std::atoi(cancel + 7);
            m_input.pressButton(button);
            m_input.releaseButton(button);
        }
        release({list.x, list.y + 40}, 2);
        clickProbe();
        const int stopped = scroll();
        clickProbe();
        clickProbe();
        EXPECT_EQ(scroll(), stopped) << readConsoleLog(m_home);
    }
    finish();
}

// A middle drag on the list whose window is minimized as a user does, under a window manager, before its
// release (which the program then never sees) and restored: the list scrolls no more, and the next click
// is taken as one.
TEST_P(ReleaseScenarioTest, AMiddleDragOnAListEndsWhenTheWindowIsMinimized)
{
    start(GetParam(), true);
    if (IsSkipped())
        return;
    ASSERT_FALSE(HasFatalFailure());
    const SUnitPoint list{275, 60};
    const int before = scroll();
    press(list, 2);
    m_input.moveTo(px({list.x, list.y + 20}), py({list.x, list.y + 20}));
    m_input.moveTo(px({list.x, list.y + 40}), py({list.x, list.y + 40}));
    ASSERT_TRUE(waitForStep(
        "the list scrolling", [&] { return scroll() != before; }, 60))
        << readConsoleLog(m_home);
    m_input.iconifyProgram();
    ASSERT_FALSE(HasFailure()) << readConsoleLog(m_home);
    m_input.releaseButton(2);
    m_input.restoreProgram();
    clickProbe();
    const int stopped = scroll();
    clickProbe();
    clickProbe();
    EXPECT_EQ(scroll(), stopped) << readConsoleLog(m_home);
    finish();
}

// Regression: after Escape or a chord cancelled a drag, moving on with the button still held started the
// drag again from its first press: a middle drag on a number counted its first steps twice, a number
// dragged onto another was dropped there after all, and a press on a window moved it. A cancelled press
// stays cancelled until every button is up.
TEST_P(ReleaseScenarioTest, ACancelledDragStaysCancelledWhileItsButtonIsHeld)
{
    start(GetParam());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(more(), "other 0, sheet 410,40, notes 0") << readConsoleLog(m_home);
    enum class ECancel
    {
        kEscape,
        kChord,        // the right button pressed and released
        kWindowLeaves, // the window unmapped and mapped again while the button stays down
    };
    struct SCase
    {
        const char* what;
        int button;
        SUnitPoint press;
        SUnitPoint cancelAt;
        ECancel cancel;
        SUnitPoint releaseAt;
    };
    const SCase cases[] = {
        // 45 units down: two steps of 20 take 2 from 15.
        {"middle drag on the number", 2, {70, 32}, {70, 77}, ECancel::kEscape, {70, 87}},
        {"number dragged onto the other", 1, {70, 32}, {50, 211}, ECancel::kEscape, {51, 212}},
        {"number dragged onto the other, chord", 1, {70, 32}, {50, 211}, ECancel::kChord, {51, 212}},
        {"number dragged onto the notes window, chord", 1, {70, 32}, {415, 45}, ECancel::kChord, {465, 95}},
        {"number dragged onto the other, window away and back",
         1,
         {70, 32},
         {50, 150},
         ECancel::kWindowLeaves,
         {51, 212}},
        {"middle drag on the number, window away and back",
         2,
         {70, 32},
         {70, 77},
         ECancel::kWindowLeaves,
         {70, 127}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        press(c.press, c.button);
        // Moved in steps, as a hand moves.
        for (int step = 1; step <= 4; ++step)
        {
            const SUnitPoint at{c.press.x + (c.cancelAt.x - c.press.x) * step / 4,
                                c.press.y + (c.cancelAt.y - c.press.y) * step / 4};
            m_input.moveTo(px(at), py(at));
        }
        switch (c.cancel)
        {
        case ECancel::kEscape:
            ASSERT_TRUE(m_input.pressKey("Escape"));
            break;
        case ECancel::kChord:
            m_input.pressButton(3);
            m_input.releaseButton(3);
            break;
        case ECancel::kWindowLeaves:
            m_input.minimizeProgram();
            m_input.restoreProgram();
            break;
        }
        // On in steps, the button still down.
        for (int step = 1; step <= 4; ++step)
        {
            const SUnitPoint at{c.cancelAt.x + (c.releaseAt.x - c.cancelAt.x) * step / 4,
                                c.cancelAt.y + (c.releaseAt.y - c.cancelAt.y) * step / 4};
            m_input.moveTo(px(at), py(at));
        }
        release(c.releaseAt, c.button);
        clickProbe();
    }
    // Each middle drag took 2 before its cancel, nothing after.
    EXPECT_EQ(state(), "state: count 11, dice 2, link note|notes.first, scroll 0;") << readConsoleLog(m_home);
    EXPECT_EQ(more(), "other 0, sheet 410,40, notes 0") << readConsoleLog(m_home);
    finish();
}

// Regression: a middle drag on a formatted text field moved its whole window and never scrolled the text.
// The text scrolls while the drag lasts, stops with its release, and the window stays where it was.
TEST_P(ReleaseScenarioTest, AMiddleDragOnFormattedTextScrollsTheTextAndNotTheWindow)
{
    start(GetParam());
    ASSERT_FALSE(HasFatalFailure());
    const SUnitPoint notes{540, 140};
    press(notes, 2);
    m_input.moveTo(px({notes.x, notes.y + 20}), py({notes.x, notes.y + 20}));
    m_input.moveTo(px({notes.x, notes.y + 40}), py({notes.x, notes.y + 40}));
    EXPECT_TRUE(waitForStep(
        "the notes scrolling", [&] { return notesScroll() != 0; }, 30))
        << readConsoleLog(m_home);
    release({notes.x, notes.y + 40}, 2);
    clickProbe();
    const int stopped = notesScroll();
    clickProbe();
    clickProbe();
    EXPECT_EQ(notesScroll(), stopped);
    EXPECT_EQ(more().substr(0, 23), "other 0, sheet 410,40, ") << readConsoleLog(m_home);
    finish();
}

INSTANTIATE_TEST_SUITE_P(Scales, ReleaseScenarioTest, testing::Values(100, 150),
                         [](const testing::TestParamInfo<int>& scale)
                         { return "At" + std::to_string(scale.param) + "Percent"; });
