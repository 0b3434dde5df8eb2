// Under a real OpenGL context: a chat window holding one entry of each kind (a character speaking with a
// mood, an emote, out-of-character talk, the narrator's story text in its frame, a system notice, a
// message with icons and a web link, a dice roll with its total, and a poll with votes), drawn through
// the window's cached picture; the picture is written beside the build for a person to look at.
#include "chat/ChatTestSupport.h"
#include "support/ControlShotFixture.h"
#include "support/RenderFixtures.h"

#include "platform/FontRaster.h"
#include "render/PixelAccess.h"
#include "render/RenderFiles.h"

#include <functional>
#include <optional>

namespace
{
constexpr int kWidth = 420;
constexpr int kHeight = 520;

std::shared_ptr<CTextState> dejaVu(int size, uint32_t colour)
{
    auto font = std::make_shared<CTextState>();
    SLogFont logFont;
    logFont.faceName = "DejaVu Sans";
    logFont.height = size;
    if (!font->createFromSystemFont(qmplat::fallbackFontPath(), logFont, size))
        return nullptr;
    font->setColor(colour);
    return font;
}

class ChatScreenshotTest : public CGlFixture
{
protected:
    void SetUp() override
    {
        CGlFixture::SetUp();
        if (!m_ready)
            return;
        attach(kWidth, kHeight);
        createScriptState();
        m_inputHost.emplace();
        m_inputHost->onInvalidateRect = [](const RECT&) {};
        m_inputHost->onInvalidateAll = [] {};
        m_inputHost->onGetClientPixelRect = [](RECT& out)
        {
            out = RECT{0, 0, kWidth, kHeight};
            return true;
        };
        setControlCreator("chatwindow", &CChatWindow::create);
        const std::pair<const char*, uint32_t> fonts[] = {
            {"chatfont", 0xff2b2118},     {"emotefont", 0xff6b4423},           {"oocfont", 0xff3f5366},
            {"narratorfont", 0xff1d6677}, {"systemfont", 0xff5a4632},          {"diemod", 0xff2b2118},
            {"dieresult", 0xffffffff},    {"defaultstringcontrol", 0xff000000}};
        for (const auto& [name, colour] : fonts)
            if (auto font = dejaVu(15, colour))
                gResourceTable.registerFont(name, font);
        gResourceTable.registerFrame("paper", makeTestFrame("paper", 0xffc8b890, 0xfffbf6e8));
        gResourceTable.registerFrame("story", makeTestFrame("story", 0xff1d6677, 0xffe4f0f0));
        gResourceTable.registerFrame("box", makeTestFrame("box", 0xff7a5a38, 0xfff1e6c8));
        gResourceTable.registerIcon("link", makeSolidBitmap(16, 16, 0xff2f8fa3));
        gResourceTable.registerIcon("torch", makeSolidBitmap(20, 20, 0xffe08020));
        gResourceTable.registerIcon("poll_empty", makeSolidBitmap(18, 18, 0xffb0a890));
        gResourceTable.registerIcon("poll_yes", makeSolidBitmap(18, 18, 0xff3c7a3a));
        gResourceTable.registerIcon("poll_no", makeSolidBitmap(18, 18, 0xffa8322a));
        m_d6 = makeSolidBitmap(24, 24, 0xff6b4423);
        m_d20 = makeSolidBitmap(24, 24, 0xff1d6677);
        m_shapes.m_icons["d6"] = m_d6.get();
        m_shapes.m_icons["d20"] = m_d20.get();
        m_previousShapes = dieShapeSeam().install(&m_shapes);
        gDieBoxLayout = SDieBoxLayout();
        gDieBoxLayout.frameName = "box";
        gDieBoxLayout.margin = 16;
        gDieBoxLayout.tailMargin = 4;
        gPollBoxLayout = SPollBoxLayout();
        gPollBoxLayout.frameName = "box";
        gPollBoxLayout.margin = 14;
        gPollBoxLayout.emptyIconName = "poll_empty";
        gPollBoxLayout.positiveIconName = "poll_yes";
        gPollBoxLayout.negativeIconName = "poll_no";
    }
    void TearDown() override
    {
        if (m_ready)
        {
            m_window.reset();
            gLocalUser.clear();
            dieShapeSeam().install(m_previousShapes);
            clearWindowClasses();
            clearControlCreators();
            gResourceTable.clear();
            resetMouseState();
            m_inputHost.reset();
            closeScriptState();
        }
        CGlFixture::TearDown();
    }

    // The chat window of the tests (370 x 470 at 10, 10 in a 400 x 500 window) for the user Ann.
    void openChat()
    {
        m_window = openTestWindowClass(
            "<windowclass name='w'><placement><size width='400' height='500'/></placement><sheetdata>"
            "<chatwindow name='chat'><bounds>10,10,380,480</bounds><frame name='paper'/>"
            "<modeframe mode='story' name='story' offset='6,4,6,4'/><linkicon normal='link'/></chatwindow>"
            "</sheetdata></windowclass>");
        ASSERT_TRUE(m_window);
        ASSERT_NE(gChatWindow, nullptr);
        gLocalUser.setName("Ann");
    }

    // Draws the chat over a dark ground and reads the frame back; the picture is kept under the name.
    std::vector<uint32_t> drawChat(const std::string& fileName)
    {
        gDXCore.invalidateAll();
        CGraphics* g = gDXCore.beginFrame();
        if (!g)
            return {};
        g->drawRectangle(0, 0, kWidth, kHeight, 0xff30302a, true);
        const RECT clip = gDXCore.frameRect();
        gChatWindow->draw(*g, &clip);
        gDXCore.endFrame();
        std::vector<uint32_t> pixels = readPresented(kWidth, kHeight);
        savePng(pixels, kWidth, kHeight, std::string(QM_BINARY_DIR) + "/" + fileName);
        return pixels;
    }

    static CChatMessage say(const char* mode, const char* font, const char* sender, const char* mood,
                            const char* text)
    {
        CChatMessage message;
        message.mode = mode;
        message.font = font;
        message.sender = sender;
        message.mood = mood;
        message.text = text;
        return message;
    }

    CTestDieShapes m_shapes;
    IDieShapeSource* m_previousShapes = nullptr;
    std::shared_ptr<CBitmap> m_d6;
    std::shared_ptr<CBitmap> m_d20;
    std::unique_ptr<CWindowInstance> m_window;
    std::optional<CInputHostRecorder> m_inputHost;
};
} // namespace

TEST_F(ChatScreenshotTest, EveryKindOfEntry)
{
    if (!m_ready)
        return;
    openChat();
    ASSERT_FALSE(HasFatalFailure());
    gChatWindow->addMessage(say("chat", "chatfont", "Brom", "grim", "We hold the bridge until dawn."), false);
    gChatWindow->addMessage(say("emote", "emotefont", "", "", "Brom draws his axe."), false);
    gChatWindow->addMessage(say("ooc", "oocfont", "Ann", "", "brb, coffee"), false);
    gChatWindow->addMessage(
        say("story", "narratorfont", "", "", "Fog rolls over the river as the torches gutter and die."),
        false);
    gChatWindow->addMessage(say("system", "systemfont", "", "", "Campaign saved."), false);
    CChatMessage linked = say("chat", "chatfont", "Ann", "", "Map: https://example.org/map");
    linked.icons = {"torch"};
    gChatWindow->addMessage(linked, false);
    CChatMessage roll = say("", "systemfont", "Brom", "", "Attack");
    auto dice = std::make_shared<CDieBox>();
    dice->addDie(17, "d20", false);
    dice->addDie(4, "d6", false);
    dice->setModifier(3);
    dice->setDisplayMode(1);
    roll.box = dice;
    gChatWindow->addMessage(roll, false);
    CChatMessage poll = say("ooc", "oocfont", "Gm", "", "Rest here tonight?");
    auto votes = std::make_shared<CPollBox>();
    votes->recordVote("Ann", 1);
    votes->recordVote("Bob", 2);
    votes->recordVote("Cy", 0);
    poll.box = votes;
    gChatWindow->addMessage(poll, false);

    const std::vector<uint32_t> pixels = drawChat("chat_window.png");
    ASSERT_FALSE(pixels.empty());

    auto at = [&](int x, int y) { return pixels[size_t(y) * kWidth + size_t(x)] & 0xffffff; };
    // Every entry was laid out; the poll (newest) sits at the bottom, right-aligned.
    const auto& entries = gChatWindow->getEntries();
    ASSERT_EQ(entries.size(), 8u);
    RECT desktop;
    gChatWindow->getControlRectOnDesktop(desktop);
    const RECT pollBox = entries.back()->boxRect();
    EXPECT_EQ(pollBox.right, 380);
    // The poll's icons: yes (Ann), no (Bob), none (Cy), in name order, centred on the grid points; the
    // local user's own vote opaque, the others' half transparent.
    const int iconY = desktop.top + pollBox.top + 14;
    EXPECT_EQ(at(desktop.left + pollBox.left + 14, iconY), 0x3c7a3au);
    const uint32_t bob = at(desktop.left + pollBox.left + 14 + 18, iconY);
    EXPECT_NE(bob, 0xa8322au);
    EXPECT_GT(bob >> 16, (bob >> 8) & 0xff) << "a paler red";
    // The dice: the d20 first, then the d6.
    const RECT diceBox = entries[6]->boxRect();
    const int dieY = desktop.top + diceBox.top + 16;
    EXPECT_EQ(at(desktop.left + diceBox.left + 16 - 10, dieY - 10), 0x1d6677u);
    EXPECT_EQ(at(desktop.left + diceBox.left + 16 + 24 + 10, dieY + 10), 0x6b4423u);
    // The story text sits in its frame.
    const RECT storyRect = entries[3]->getRect();
    EXPECT_EQ(at(desktop.left + storyRect.left + 1, desktop.top + (storyRect.top + storyRect.bottom) / 2),
              0x1d6677u);
}

// Regression: with a margin below half an icon's width (Wayfarer's die box: margin 14, icons of 32), the
// box was measured for n grid points but drawn with n - 1 columns, so the last die of "/roll 2d6+1" and
// the last vote of a poll went one row down, over the next message.
TEST_F(ChatScreenshotTest, EveryDieAndVoteLiesInsideItsEntry)
{
    if (!m_ready)
        return;
    gDieBoxLayout.margin = 14;
    gPollBoxLayout.margin = 14;
    auto d6 = makeSolidBitmap(32, 32, 0xff6b4423);
    m_shapes.m_icons["d6"] = d6.get();
    gResourceTable.registerIcon("poll_empty", makeSolidBitmap(32, 32, 0xff3c7a3a));
    openChat();
    ASSERT_FALSE(HasFatalFailure());

    CChatMessage roll = say("", "systemfont", "Ann", "", "2d6+1");
    auto dice = std::make_shared<CDieBox>();
    dice->addDie(4, "d6", false);
    dice->addDie(5, "d6", false);
    dice->setModifier(1);
    dice->setDisplayMode(1);
    roll.box = dice;
    gChatWindow->addMessage(roll, false);
    gChatWindow->addMessage(say("system", "systemfont", "", "", "Between the two."), false);
    CChatMessage poll = say("ooc", "oocfont", "Gm", "", "Rest?");
    auto votes = std::make_shared<CPollBox>();
    for (const char* name : {"Ann", "Bob", "Cy"})
        votes->recordVote(name, 0);
    poll.box = votes;
    gChatWindow->addMessage(poll, false);
    gChatWindow->addMessage(say("system", "systemfont", "", "", "After the poll."), false);

    const std::vector<uint32_t> pixels = drawChat("chat_die_box.png");
    ASSERT_FALSE(pixels.empty());
    RECT desktop;
    gChatWindow->getControlRectOnDesktop(desktop);
    auto at = [&](int x, int y)
    { return pixels[size_t(desktop.top + y) * kWidth + size_t(desktop.left + x)] & 0xffffff; };
    const auto& entries = gChatWindow->getEntries();
    ASSERT_EQ(entries.size(), 4u);
    // The dice are opaque; the votes of others than Ann are half transparent over the box: green over
    // the box's pale fill.
    auto isDie = [](uint32_t rgb) { return rgb == 0x6b4423u; };
    auto isVote = [](uint32_t rgb)
    {
        const int r = int(rgb >> 16), g = int((rgb >> 8) & 0xff), b = int(rgb & 0xff);
        return g > r + 8 && g > b + 8;
    };
    struct SCase
    {
        const char* what;
        size_t entry;
        int count;
        std::function<bool(uint32_t)> shows;
    };
    const SCase cases[] = {{"die", 0, 2, isDie}, {"vote", 2, 3, isVote}};
    for (const SCase& c : cases)
    {
        const RECT box = entries[c.entry]->boxRect();
        const RECT entry = entries[c.entry]->getRect();
        // Each icon on one row, centred on its grid point (a corner of it, clear of the result text and of
        // the frame's edge).
        for (int i = 0; i < c.count; ++i)
        {
            const int x = box.left + 14 + 32 * i - 10;
            const int y = box.top + 14 + 10;
            EXPECT_LT(y, entry.bottom) << c.what << " " << i;
            EXPECT_TRUE(c.shows(at(x, y))) << c.what << " " << i << ": " << std::hex << at(x, y);
        }
        // Nothing of them a row further down, where the next message is.
        EXPECT_FALSE(c.shows(at(box.left + 14 - 10, box.top + 14 + 32 + 10))) << c.what;
    }
}
