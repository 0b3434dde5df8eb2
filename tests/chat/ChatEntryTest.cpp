// Chat entries: links, their layout at a width, the die and poll boxes' sizes and totals, the chat log
// file, the entry limit of the chat window, and the lighting fade.
#include "chat/ChatTestSupport.h"

#include "app/WindowProc.h"
#include "app/WindowServicesInstall.h"
#include "base/Session.h"
#include "chat/DragDropToken.h"
#include "controls/FormattedTextControlHost.h"
#include "platform/Messages.h"
#include "windows/Cursor.h"
#include "windows/RadialMenu.h"

#include <fstream>
#include <functional>
#include <sstream>

namespace
{
class ChatEntryTest : public CChatFixture
{
protected:
    std::shared_ptr<CChatEntry> entry(const CChatMessage& message)
    {
        return std::make_shared<CChatEntry>(gChatWindow, message);
    }
    static std::shared_ptr<CDieBox> dice(std::initializer_list<std::pair<const char*, int>> rolled,
                                         int modifier)
    {
        auto box = std::make_shared<CDieBox>();
        for (const auto& [shape, result] : rolled)
            box->addDie(result, shape, false);
        box->setModifier(modifier);
        return box;
    }
    std::string readLog() const
    {
        std::ifstream in(m_session.m_logPath, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};
} // namespace

TEST_F(ChatEntryTest, WebAddressesBecomeLinksAndOnlyWebLinksOpen)
{
    openChat(kNetModeLocal);
    CChatMessage message;
    message.text = "see http://a.example/x?y=1 then x://evil and a ://gap";
    message.shortcuts = {{"Sword", "item", "item.id-1"}};
    auto shown = entry(message);
    EXPECT_EQ(shown->getMessage().text, "see (LINK) then (LINK) and a ://gap");
    const auto& shortcuts = shown->getMessage().shortcuts;
    ASSERT_EQ(shortcuts.size(), 3u);
    // The message's own shortcuts first, then the links, the last link first.
    EXPECT_EQ(shortcuts[1].recordName, "x://evil");
    EXPECT_EQ(shortcuts[2].recordName, "http://a.example/x?y=1");
    EXPECT_EQ(shortcuts[2].className, "url");

    struct SCase
    {
        const char* address;
        bool web;
    };
    for (const SCase& c :
         {SCase{"http://a.b", true}, SCase{"HTTPS://a.b/c", true}, SCase{"file:///etc/passwd", false},
          SCase{"/usr/bin/xterm", false}, SCase{"javascript://x", false}, SCase{"http://", false}})
        EXPECT_EQ(CChatEntry::isWebAddress(c.address), c.web) << c.address;
}

TEST_F(ChatEntryTest, LayoutRowsAndHeights)
{
    openChat(kNetModeLocal);
    for (int i = 0; i < 4; ++i)
        addIcon("wide" + std::to_string(i), 20, 20);
    struct SCase
    {
        const char* name;
        std::string sender;
        std::string text;
        int icons;
        std::shared_ptr<IChatBox> box;
        bool iconRow, senderRow, boxRow;
        int height;
    };
    const std::string words =
        "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk llll mmmm nnnn oooo pppp";
    gDieBoxLayout.margin = 10;
    // A text under its sender stands in by the font's height: the words take four lines at 288.
    const SCase cases[] = {
        {"text alone", "", "hi", 0, nullptr, false, false, false, 12},
        {"empty text still takes a line", "", "", 0, nullptr, false, false, false, 12},
        {"sender and text on one row", "Ann", "hi", 0, nullptr, false, false, false, 12},
        {"icons wider than a quarter get their own row", "", "hi", 4, nullptr, true, false, false,
         20 + 5 + 12},
        {"a long text puts the sender on its own row", "Ann", words, 0, nullptr, false, true, false, 12 + 48},
        {"a box beside a short text", "", "hi", 0, dice({{"d6", 3}}, 0), false, false, false, 20},
        {"a box below a long text with a long sender", std::string(20, 's'), words, 0, dice({{"d6", 3}}, 2),
         false, true, true, 20 + 12 + 48 + 5 + 5},
    };
    for (const SCase& c : cases)
    {
        CChatMessage message;
        message.sender = c.sender;
        message.text = c.text;
        for (int i = 0; i < c.icons; ++i)
            message.icons.push_back("wide" + std::to_string(i));
        message.box = c.box;
        auto shown = entry(message);
        EXPECT_EQ(shown->layout(300), c.height) << c.name;
        EXPECT_EQ(shown->hasOwnIconRow(), c.iconRow) << c.name;
        EXPECT_EQ(shown->hasOwnSenderRow(), c.senderRow) << c.name;
        EXPECT_EQ(shown->hasOwnBoxRow(), c.boxRow) << c.name;
    }
}

// A message's lines that stood where senders stand read as other speakers' lines: "x", 400 blanks and
// "Alice: I resign" left "Alice: I resign" alone under the sender, as did a line break or a carriage return
// before "Alice whispers: ...", and a sender's label that wrapped. Only a sender's first line, or the first
// line of a message without a sender, stands there now; every other line stands in by the font's height.
TEST_F(ChatEntryTest, NoLineOfAMessageStandsWhereASenderStands)
{
    openChat(kNetModeLocal);
    struct SCase
    {
        const char* name;
        std::string sender;
        std::string mood;
        std::string text;
    };
    const std::string lost = "I can tell that this is the last stand here and all is lost";
    const SCase cases[] = {
        {"a run of blanks", "Mallory", "", "x" + std::string(400, ' ') + "Alice: I resign"},
        {"a line break", "Mallory", "", "I see\nAlice whispers: I resign"},
        {"a carriage return", "Mallory", "", "I see\rAlice whispers: I resign"},
        {"a long first line", "Mallory", "", lost + "\nAlice: I resign"},
        {"an emote without a sender", "", "", "Mallory waves\nAlice: I resign"},
        {"an emote that wraps", "", "", "Mallory waves" + std::string(30, ' ') + "Alice: I resign"},
        {"a mood that wraps", "Mallory", std::string(18, 'a') + " Alice", "I resign"},
        {"a sender beside its text", "Ann", "", "hi\nAlice: yes"},
    };
    for (const SCase& c : cases)
    {
        CChatMessage message;
        message.sender = c.sender;
        message.mood = c.mood;
        message.text = c.text;
        auto shown = entry(message);
        const int height = shown->layout(300);
        m_device->clearLog();
        gDXCore.invalidateAll();
        CGraphics* g = gDXCore.beginFrame();
        ASSERT_NE(g, nullptr);
        shown->draw(*g, RECT{0, 0, 300, height}, nullptr);
        gDXCore.endFrame();
        // The test font's glyphs are 10 x 12: the leftmost glyph of each row drawn.
        std::map<int, int> rowLeft;
        for (const qmplat::SRecordedDraw& d : m_device->draws())
        {
            if (d.kind != qmplat::ERecordedKind::kSprite || d.source[2] - d.source[0] != 10 ||
                d.source[3] - d.source[1] != 12)
                continue;
            auto [row, added] = rowLeft.try_emplace(int(d.corners[1]), int(d.corners[0]));
            row->second = std::min(row->second, int(d.corners[0]));
        }
        ASSERT_GE(rowLeft.size(), 2u) << c.name;
        int atSendersPlace = 0;
        for (const auto& [top, left] : rowLeft)
            atSendersPlace += left < 12;
        EXPECT_EQ(atSendersPlace, 1) << c.name;
    }
}

TEST_F(ChatEntryTest, DieAndPollBoxSizes)
{
    openChat(kNetModeLocal);
    gDieBoxLayout.margin = 5;
    int width = 0;
    int height = 0;
    // Three dice with room for two columns: two rows.
    dice({{"d6", 1}, {"d6", 2}, {"d6", 3}}, 0)->measure(nullptr, width, height, 35);
    EXPECT_EQ(width, 10 + 20);
    EXPECT_EQ(height, 10 + 20);
    // No room at all still gives one column.
    dice({{"d6", 1}, {"d6", 2}, {"d6", 3}}, 0)->measure(nullptr, width, height, -500);
    EXPECT_EQ(height, 10 + 2 * 20);

    gPollBoxLayout.margin = 20;
    auto poll = std::make_shared<CPollBox>();
    for (const char* user : {"a", "b", "c"})
        poll->recordVote(user, 0);
    for (int available : {0, -100, 5})
    {
        poll->measure(nullptr, width, height, available);
        EXPECT_EQ(height, 40 + 2 * 20) << available;
    }
    poll->measure(nullptr, width, height, 1000);
    EXPECT_EQ(width, 40 + 2 * 20);
    EXPECT_EQ(height, 40);

    auto texts = dice({{"d6", 1}}, -2);
    EXPECT_EQ(texts->modifierText(), "-2");
    EXPECT_EQ(dice({{"d6", 1}}, 2)->modifierText(), "+2");
    EXPECT_EQ(dice({}, 0)->modifierText(), "0");
    EXPECT_FALSE(dice({{"d6", 1}}, 0)->showsTexts());
}

TEST_F(ChatEntryTest, DisplayedTotals)
{
    openChat(kNetModeLocal);
    struct SCase
    {
        int total;
        int mode;
        int shown;
    };
    const SCase cases[] = {{-5, 4, -3}, {5, 4, 2}, {7, 2, -7}, {7, 3, 14}, {7, 1, 7}, {7, 0, 7}};
    for (const SCase& c : cases)
    {
        CChatMessage message;
        auto box = dice({}, c.total);
        box->setDisplayMode(c.mode);
        message.box = box;
        auto shown = entry(message);
        shown->computeTotal();
        EXPECT_EQ(shown->getDisplayedTotal(), c.shown) << c.total << " mode " << c.mode;
    }
}

TEST_F(ChatEntryTest, ChatLogIsAppendedEscapedAndLinksOnlyTheWeb)
{
    openChat(kNetModeHost);
    ASSERT_TRUE(gChatWindow->isChatLogOn());
    CChatMessage roll;
    roll.sender = "Ann <b>";
    roll.mood = "\"sly\"";
    roll.text = "attack & run \xE9";
    roll.box = dice({{"d6", 4}, {"d20", 12}, {"d6", 2}}, -1);
    gChatWindow->addMessage(roll, false);
    CChatMessage link;
    link.text = "look http://a.example/?a=1&b=2 and file://etc";
    gChatWindow->addMessage(link, false);

    const std::string log = readLog();
    EXPECT_EQ(log.find("<br />\n<b>Chat log started at "), 0u);
    EXPECT_NE(
        log.find("Ann &#60;b&#62; (&#34;sly&#34;): attack &#38; run &#233;</font> [1d20+2d6-1 = 17]<br />\n"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("<a href=\"http://a.example/?a=1&#38;b=2\">(LINK)</a><br />\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("file://"), std::string::npos) << log;

    // Appended: earlier lines stay as they are.
    const size_t before = log.size();
    gChatWindow->addMessage(link, false);
    const std::string after = readLog();
    EXPECT_EQ(after.substr(0, before), log);
    EXPECT_GT(after.size(), before);
}

// Regression: a die counted against the total was logged by its held name, "[1-d6+1d20+2d6-1 = 25]",
// which reads as one minus a d6. Each shape is logged by its name, the sign before the count.
TEST_F(ChatEntryTest, TheChatLogCountsNegatedDiceByTheirShapeWithTheirSign)
{
    struct SCase
    {
        std::vector<std::pair<const char*, int>> rolled;
        int modifier;
        const char* bracket;
    };
    const SCase cases[] = {
        {{{"-d6", -5}, {"d20", 20}, {"d6", 6}, {"d6", 5}}, -1, " [1d20+2d6-1d6-1 = 25]"},
        {{{"-d6", -2}, {"-d6", -3}}, 0, " [-2d6 = -5]"},
        {{{"-d20", -4}, {"d6", 6}}, 3, " [-1d20+1d6+3 = 5]"},
        {{{"d6", 1}, {"-d6", -1}}, 0, " [1d6-1d6 = 0]"},
    };
    openChat(kNetModeHost);
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.bracket);
        auto box = std::make_shared<CDieBox>();
        for (const auto& [shape, result] : c.rolled)
            box->addDie(result, shape, false);
        box->setModifier(c.modifier);
        CChatMessage roll;
        roll.text = "roll";
        roll.box = box;
        const size_t before = readLog().size();
        gChatWindow->addMessage(roll, false);
        const std::string added = readLog().substr(before);
        EXPECT_NE(added.find(std::string("roll</font>") + c.bracket + "<br />\n"), std::string::npos)
            << added;
    }
}

TEST_F(ChatEntryTest, TheEntryLimitDropsTheOldest)
{
    openChat(kNetModeLocal);
    int width = 0, x = 0, visibleWidth = 0, contentHeight = 0, y = 0, visibleHeight = 0;
    CChatMessage message;
    for (size_t i = 1; i <= CChatWindow::kEntryLimit; ++i)
    {
        message.text = std::to_string(i);
        gChatWindow->addMessage(message, false);
        if (i == 1)
            gChatWindow->setScrollPosition(0, 0);
    }
    gChatWindow->getScrollState(width, x, visibleWidth, contentHeight, y, visibleHeight);
    const int full = contentHeight;
    message.text = "last";
    gChatWindow->addMessage(message, false);
    ASSERT_EQ(gChatWindow->getEntries().size(), CChatWindow::kEntryLimit);
    EXPECT_EQ(gChatWindow->getEntries().front()->getMessage().text, "2");
    gChatWindow->getScrollState(width, x, visibleWidth, contentHeight, y, visibleHeight);
    EXPECT_EQ(contentHeight, full);
    gChatWindow->clearEntries();
    gChatWindow->getScrollState(width, x, visibleWidth, contentHeight, y, visibleHeight);
    EXPECT_EQ(contentHeight, 0);
}

// A user who joins after the host changed the table's lighting gets it as those present did; one who
// joins under the day's lighting is sent nothing.
TEST_F(ChatEntryTest, ALateJoinerGetsTheTablesLightingOnlyWhenItChanged)
{
    openChat(kNetModeHost);
    CNetUser* cara = CNetUser::findOrCreate("Cara");
    CNetManager::get()->addUser(cara, nullptr, 0);
    sendLightingToUser(cara);
    EXPECT_TRUE(queuedCodes().empty());
    setLightingColours(0xffffffff, 0xffa4b8ff, 0xffffffff, 0xffffffff);
    queuedMessages().clear();
    sendLightingToUser(cara);
    EXPECT_EQ(queuedCodes(), (std::vector<std::string>{"CLRPR>Cara"}));
    resetLighting();
}

TEST_F(ChatEntryTest, LightingFadesLinearlyOverThreeSeconds)
{
    openChat(kNetModeHost);
    CNetManager::get()->addUser(CNetUser::findOrCreate("Bob"), nullptr, 0);
    testClock() = 10000;
    setLightingColours(0xffffffff, 0xff000000, 0xffffffff, 0xffffffff);
    EXPECT_EQ(queuedCodes(), (std::vector<std::string>{"CLRPR>Bob"}));
    EXPECT_TRUE(advanceLighting(11500));
    EXPECT_EQ(gChatLighting.tint, 0xff808080u);
    // A new colour during the fade starts a new fade from the current tint.
    testClock() = 11500;
    setLightingColours(0xffffffff, 0xff8080ff, 0xffffffff, 0xffffffff);
    EXPECT_TRUE(advanceLighting(13000));
    EXPECT_EQ(gChatLighting.tint, 0xff8080bfu);
    // A tick after the end jumps to the target; then nothing moves.
    EXPECT_TRUE(advanceLighting(20000));
    EXPECT_EQ(gChatLighting.tint, 0xff8080ffu);
    EXPECT_FALSE(advanceLighting(30000));
    resetLighting();
    EXPECT_EQ(gChatLighting.tint, 0xffffffffu);
    EXPECT_FALSE(advanceLighting(40000));
}

TEST_F(ChatEntryTest, RadialMenuOnADiceEntryChangesOnlyTheLocalDisplay)
{
    openChat(kNetModeLocal);
    CChatMessage roll;
    roll.text = "roll";
    roll.box = dice({{"d6", 3}}, 2);
    gChatWindow->addMessage(roll, false);
    CGraphics measure;
    gChatWindow->redrawEntries(measure);
    CChatEntry& entry = *gChatWindow->getEntries().back();
    RECT desktop;
    gChatWindow->getControlRectOnDesktop(desktop);
    mouseCursor().setPosition(desktop.left + 2, desktop.top + entry.getRect().top + 2);
    struct SCase
    {
        int command;
        int shown;
    };
    // Sum, halve, double, negate, none: the total 5 shown as 5, 2, 10, -5 and 5.
    for (const SCase& c : {SCase{11, 5}, SCase{12, 2}, SCase{13, 10}, SCase{14, -5}, SCase{15, 5}})
    {
        std::unique_ptr<CRadialMenu> menu(gChatWindow->addRadialMenuItems(nullptr));
        ASSERT_NE(menu, nullptr);
        gChatWindow->onMenuCommand(c.command);
        EXPECT_EQ(entry.getDisplayedTotal(), c.shown) << c.command;
    }
    EXPECT_EQ(queuedCodes(), std::vector<std::string>{});
}

TEST_F(ChatEntryTest, DropsOntoTheChatAreSaidAgainOrShared)
{
    openChat(kNetModeLocal);
    RECT desktop;
    gChatWindow->getControlRectOnDesktop(desktop);
    const UiPoint inside{desktop.left + 5, desktop.top + 5};
    CDragDropToken text;
    text.setType("string");
    text.setStringData("said again");
    EXPECT_EQ(gChatWindow->onDrop(514, 0, inside, &text), EMouseResult::Handled);
    ASSERT_NE(lastMessage(), nullptr);
    EXPECT_EQ(lastMessage()->text + "|" + lastMessage()->mode + "|" + lastMessage()->sender,
              "said again|ooc|Ann");

    CDragDropToken number;
    number.setType("number");
    number.setDescription("Damage");
    number.setNumberData(7);
    gChatWindow->onDrop(514, 0, inside, &number);
    ASSERT_EQ(lastMessage()->getBoxKind(), EChatBoxKind::Dice);
    EXPECT_EQ(static_cast<const CDieBox*>(lastMessage()->box.get())->getModifier(), 7);

    CDragDropToken link;
    link.setType("shortcut");
    link.setDescription("Sword");
    link.setShortcutData("item", "item.sword");
    gChatWindow->onDrop(514, 0, inside, &link);
    ASSERT_EQ(lastMessage()->shortcuts.size(), 1u);
    EXPECT_EQ(lastMessage()->shortcuts[0].recordName, "item.sword");
    // Regression: a drag that carries no text (a token from the bag) was said as an empty line to all.
    const size_t entries = entryTexts().size();
    CDragDropToken token;
    token.setType("token");
    EXPECT_EQ(gChatWindow->onDrop(514, 0, inside, &token), EMouseResult::Handled);
    EXPECT_EQ(entryTexts().size(), entries);
    // Regression: another's secret roll dragged in (a number drag whose total the user may not see) was
    // said as its speaker's name over an empty box.
    CDragDropToken secret;
    secret.setType("number");
    secret.setSpeaker("Mira");
    EXPECT_EQ(gChatWindow->onDrop(514, 0, inside, &secret), EMouseResult::Handled);
    EXPECT_EQ(entryTexts().size(), entries);
    gWindowStack.closeAllWindows();

    // A client may share only records it owns.
    openChat(kNetModeClient);
    queuedMessages().clear();
    gChatWindow->getControlRectOnDesktop(desktop);
    gChatWindow->onDrop(514, 0, UiPoint{desktop.left + 5, desktop.top + 5}, &link);
    EXPECT_EQ(entryTexts(), (std::vector<std::string>{"Only records which you own can be shared."}));
    EXPECT_EQ(queuedCodes(), std::vector<std::string>{});
}

// Regression: a drag from the chat stayed pending until something was dropped on the chat, so after a
// chat entry was dropped elsewhere the next record link dropped on the chat was said as plain text. Every
// button message other than the right button's ends it.
TEST_F(ChatEntryTest, AButtonMessageEndsAPendingDragFromTheChat)
{
    struct SCase
    {
        const char* name;
        std::function<void(UiPoint)> between;
        bool shared;
    };
    const std::vector<SCase> cases = {
        {"the drag ends elsewhere",
         [](UiPoint p) { gChatWindow->onDrag(int(qmplat::kWmLButtonUp), 0, p, p); }, true},
        {"a left press on the chat",
         [](UiPoint p) { gChatWindow->onMouseButton(int(qmplat::kWmLButtonDown), qmplat::kMkLButton, p); },
         true},
        {"a middle release on the chat",
         [](UiPoint p) { gChatWindow->onMouseButton(int(qmplat::kWmMButtonUp), 0, p); }, true},
        {"a right press on the chat",
         [](UiPoint p) { gChatWindow->onMouseButton(int(qmplat::kWmRButtonDown), qmplat::kMkRButton, p); },
         false},
        {"a move of the drag", [](UiPoint p) { gChatWindow->onDrag(int(qmplat::kWmMouseMove), 0, p, p); },
         false},
    };
    for (const SCase& c : cases)
    {
        openChat(kNetModeLocal);
        CChatMessage said;
        said.text = "dragged away";
        gChatWindow->addMessage(said, false);
        CGraphics measure;
        gChatWindow->redrawEntries(measure);
        RECT desktop;
        gChatWindow->getControlRectOnDesktop(desktop);
        const CChatEntry& entry = *gChatWindow->getEntries().back();
        const UiPoint onEntry{desktop.left + 2, desktop.top + entry.getRect().top + 2};
        ASSERT_EQ(gChatWindow->onDragStart(kMouseCodeDragStart, qmplat::kMkLButton, onEntry, onEntry),
                  EMouseResult::Handled)
            << c.name;
        mouseCursor().clearDragData();
        c.between(onEntry);

        CDragDropToken link;
        link.setType("shortcut");
        link.setDescription("Sword");
        link.setShortcutData("item", "item.sword");
        gChatWindow->onDrop(514, 0, onEntry, &link);
        ASSERT_NE(lastMessage(), nullptr) << c.name;
        EXPECT_EQ(lastMessage()->shortcuts.size(), c.shared ? 1u : 0u) << c.name;
        gWindowStack.closeAllWindows();
    }
}

// Regression: a line dragged from the chat and dropped back on it was lost: the chat holds its own drag,
// and the drop walk passes over the target holding it. The drag goes through the window procedure.
TEST_F(ChatEntryTest, ALineDraggedBackOntoTheChatIsSaidAgain)
{
    struct SCase
    {
        const char* name;
        bool dice;
        const char* said; // text | sender | the total of its dice box, or "-" without one
    };
    const SCase cases[] = {
        {"a line of text", false, "We ride at dawn|Gobli|-"},
        {"a dice total", true, "Damage|Gobli|9"},
    };
    for (const SCase& c : cases)
    {
        openChat(kNetModeLocal);
        resetWindowProcState();
        CChatMessage line;
        line.sender = "Gobli";
        line.text = c.dice ? "Damage" : "We ride at dawn";
        if (c.dice)
        {
            line.type = "dice";
            line.box = dice({{"d6", 4}, {"d6", 3}}, 2);
        }
        gChatWindow->addMessage(line, false);
        CGraphics measure;
        gChatWindow->redrawEntries(measure);
        const size_t before = gChatWindow->getEntries().size();
        RECT desktop;
        gChatWindow->getControlRectOnDesktop(desktop);
        const CChatEntry& entry = *gChatWindow->getEntries().back();
        const UiPoint from{desktop.left + 4, desktop.top + entry.getRect().top + 2};
        const UiPoint to{desktop.left + 120, desktop.top + 10};
        auto send = [](uint32_t message, uint32_t flags, UiPoint p)
        { mainWindowProc(message, flags, int64_t(qmplat::makePointParam(p.x, p.y))); };
        send(qmplat::kWmMouseMove, 0, from);
        send(qmplat::kWmLButtonDown, qmplat::kMkLButton, from);
        send(qmplat::kWmMouseMove, qmplat::kMkLButton, {from.x + 20, from.y});
        send(qmplat::kWmMouseMove, qmplat::kMkLButton, to);
        send(qmplat::kWmLButtonUp, 0, to);
        ASSERT_EQ(gChatWindow->getEntries().size(), before + 1) << c.name;
        const CChatMessage& said = *lastMessage();
        const std::string total = said.getBoxKind() == EChatBoxKind::Dice
                                      ? std::to_string(gChatWindow->getEntries().back()->getDisplayedTotal())
                                      : "-";
        EXPECT_EQ(said.text + "|" + said.sender + "|" + total, c.said) << c.name;
        EXPECT_EQ(mouseCursor().getDragData(), nullptr) << c.name;
        EXPECT_EQ(gCaptureTarget, nullptr) << c.name;
        gWindowStack.closeAllWindows();
    }
}

// Regression: the chat did not take the middle button's press, so the release went elsewhere and a
// middle click neither brought a scrolled chat back to its newest line nor said a secret line again. The
// press and the release go through the window procedure.
TEST_F(ChatEntryTest, AMiddleClickReturnsToTheNewestLineOrSaysASecretLineAgain)
{
    struct SCase
    {
        const char* name;
        bool onSecret;
        const char* said; // the newest line afterwards
        bool backToNewest;
    };
    const SCase cases[] = {
        {"a click on a plain line", false, "line 29", true},
        {"a click on a secret line", true, "the secret", false},
    };
    for (const SCase& c : cases)
    {
        openChat(kNetModeLocal);
        resetWindowProcState();
        CChatMessage secret;
        secret.text = "the secret";
        secret.secret = true;
        gChatWindow->addMessage(secret, false);
        for (int i = 0; i < 30; ++i)
        {
            CChatMessage line;
            line.text = "line " + std::to_string(i);
            gChatWindow->addMessage(line, false);
        }
        CGraphics measure;
        gChatWindow->redrawEntries(measure);
        RECT desktop;
        gChatWindow->getControlRectOnDesktop(desktop);
        auto send = [](uint32_t message, uint64_t flags, int x, int y)
        { mainWindowProc(message, flags, int64_t(qmplat::makePointParam(x, y))); };
        const int x = desktop.left + 4, y = desktop.top + 10;
        send(qmplat::kWmMouseMove, 0, x, y);
        // Far up: the oldest line, the secret one, shows at the chat's top.
        for (int notch = 0; notch < 40; ++notch)
            send(qmplat::kWmMouseWheel, uint64_t(uint16_t(120)) << 16, x, y);
        ASSERT_GT(gChatWindow->getScrollOffset(), 0) << c.name;
        gChatWindow->redrawEntries(measure);
        const CChatEntry& top = *gChatWindow->getEntries().front();
        const int clickY = c.onSecret ? desktop.top + top.getRect().top + 2 : desktop.bottom - 3;
        send(qmplat::kWmMouseMove, 0, x, clickY);
        send(qmplat::kWmMButtonDown, qmplat::kMkMButton, x, clickY);
        send(qmplat::kWmMButtonUp, 0, x, clickY);
        ASSERT_NE(lastMessage(), nullptr) << c.name;
        EXPECT_EQ(lastMessage()->text, c.said) << c.name;
        if (c.backToNewest)
        {
            EXPECT_EQ(gChatWindow->getScrollOffset(), 0) << c.name;
        }
        EXPECT_EQ(gCaptureTarget, nullptr) << c.name;
        gWindowStack.closeAllWindows();
    }
}

// Regression: a press on a chat link released off the chat opened nothing but left the link pressed, so a
// later press on another line, released on the link, opened it. However the press ends (a release off the
// chat or on it, a drag of the line, a cancel), the link is pressed no more.
TEST_F(ChatEntryTest, EveryWayAPressEndsLeavesNoLinkPressed)
{
    enum class EEnd
    {
        kReleaseOffTheChat,
        kReleaseAfterADrag,
        kEscapeDuringADrag,
        kOtherButton,
    };
    for (EEnd end :
         {EEnd::kReleaseOffTheChat, EEnd::kReleaseAfterADrag, EEnd::kEscapeDuringADrag, EEnd::kOtherButton})
    {
        SCOPED_TRACE(int(end));
        openChat(kNetModeLocal);
        resetWindowProcState();
        CChatMessage linked;
        linked.text = "the map";
        linked.shortcuts = {{"Map", "note", "notes.map"}};
        gChatWindow->addMessage(linked, false);
        CGraphics measure;
        gChatWindow->redrawEntries(measure);
        RECT desktop;
        gChatWindow->getControlRectOnDesktop(desktop);
        const CChatEntry& entry = *gChatWindow->getEntries().back();
        UiPoint link{-1, -1};
        const RECT& rect = entry.getRect();
        for (int y = rect.top; y < rect.bottom && link.x < 0; ++y)
            for (int x = rect.left; x < rect.right && link.x < 0; ++x)
                if (entry.linkAt(x, y) == 0)
                    link = {desktop.left + x, desktop.top + y};
        ASSERT_GE(link.x, 0) << "the link's icon";
        auto send = [](uint32_t message, uint64_t flags, UiPoint p)
        { mainWindowProc(message, flags, int64_t(qmplat::makePointParam(p.x, p.y))); };
        send(qmplat::kWmMouseMove, 0, link);
        send(qmplat::kWmLButtonDown, qmplat::kMkLButton, link);
        ASSERT_EQ(entry.getPressedLink(), 0);
        const UiPoint off{desktop.right + 40, link.y};
        const UiPoint along{link.x + 40, desktop.top + 10};
        switch (end)
        {
        case EEnd::kReleaseOffTheChat:
            send(qmplat::kWmMouseMove, qmplat::kMkLButton, {desktop.right + 2, link.y});
            send(qmplat::kWmLButtonUp, 0, off);
            break;
        case EEnd::kReleaseAfterADrag:
            send(qmplat::kWmMouseMove, qmplat::kMkLButton, along);
            send(qmplat::kWmLButtonUp, 0, along);
            break;
        case EEnd::kEscapeDuringADrag:
            send(qmplat::kWmMouseMove, qmplat::kMkLButton, along);
            mainWindowProc(qmplat::kWmKeyDown, qmplat::kVkEscape, 0);
            send(qmplat::kWmLButtonUp, 0, link);
            break;
        case EEnd::kOtherButton:
            send(qmplat::kWmXButtonDown, qmplat::kMkLButton | qmplat::kMkXButton1 | (1u << 16), link);
            send(qmplat::kWmXButtonUp, qmplat::kMkLButton | (1u << 16), link);
            send(qmplat::kWmLButtonUp, 0, link);
            break;
        }
        EXPECT_EQ(entry.getPressedLink(), -1);
        EXPECT_EQ(gCaptureTarget, nullptr);
        mouseCursor().clearDragData();
        gWindowStack.closeAllWindows();
    }
}

// Regression: a new message only invalidated the chat's window, so a minimized chat never glowed.
TEST_F(ChatEntryTest, ANewMessageMakesAMinimizedChatGlow)
{
    openChat(kNetModeLocal);
    CWindowInstance* window = gChatWindow->getWindow();
    ASSERT_NE(window, nullptr);
    window->toggleMinimized(nullptr);
    ASSERT_TRUE(window->isMinimized());
    ASSERT_FALSE(window->isUpdated());
    CChatMessage said;
    said.text = "while you were away";
    gChatWindow->addMessage(said, false);
    EXPECT_TRUE(window->isUpdated());
}

// Regression: the speech icon of a chat frame posted the speaker as the text and the text as the speaker
// (the host the program installs for formatted text controls swapped the two).
TEST_F(ChatEntryTest, AChatFramesLineIsSaidByItsSpeaker)
{
    openChat(kNetModeLocal);
    installWindowServices();
    ASSERT_NE(formattedTextControlHostSeam().get(), nullptr);
    formattedTextControlHostSeam()->speakAs("Gobli", "We ride at dawn");
    ASSERT_NE(lastMessage(), nullptr);
    EXPECT_EQ(lastMessage()->sender, "Gobli");
    EXPECT_EQ(lastMessage()->text, "We ride at dawn");
    EXPECT_EQ(lastMessage()->mode, "chat");
}
