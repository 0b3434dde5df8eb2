// The entry box's typed lines and slash commands: the message each makes per role and identity, the
// history, "onDeliverMessage", completion and "/random".
#include "chat/ChatTestSupport.h"

#include "app/WindowProc.h"
#include "base/Log.h"
#include "base/Session.h"
#include "platform/Messages.h"
#include "support/SeamRecorders.h"

#include <cerrno>

namespace
{
class SlashCommandTest : public CChatFixture
{
protected:
    // "mode|font|sender|mood|text" of the newest entry.
    static std::string last()
    {
        const CChatMessage* m = lastMessage();
        return m ? m->mode + "|" + m->font + "|" + m->sender + "|" + m->mood + "|" + m->text : "(none)";
    }
    void type(const std::string& line)
    {
        gChatEntryBox->setText(line, true);
        gChatEntryBox->onKey(qmplat::kWmKeyDown, qmplat::kVkReturn, 0);
    }
    void holdKeys(bool ctrl, bool shift, bool alt)
    {
        m_inputHost->onIsKeyDown = [=](uint32_t key)
        {
            return (key == qmplat::kVkControl && ctrl) || (key == qmplat::kVkShift && shift) ||
                   (key == qmplat::kVkMenu && alt);
        };
    }
};
} // namespace

TEST_F(SlashCommandTest, TypedLinesTakeTheModeOfTheKeysHeld)
{
    struct SCase
    {
        bool ctrl, shift, alt;
        const char* identity;
        const char* expected;
    };
    const SCase cases[] = {
        {false, false, false, "", "chat|chatfont|Ann||hi"},
        {false, false, false, "Brom", "chat|chatfont|Brom|grim|hi"},
        {false, false, true, "", "ooc|oocfont|Ann||hi"},
        {false, false, true, "Brom", "ooc|oocfont|Ann (Brom)||hi"},
        {true, false, false, "", "act|emotefont|Ann||hi"},
        {true, false, false, "Brom", "act|emotefont|Brom||hi"},
        {true, true, false, "", "emote|emotefont|Ann||hi"},
        {true, true, false, "Brom", "emote|emotefont|||Brom hi"},
    };
    // Outside the host's seat (here: local mode) Ctrl alone is the act mode; the host's story mode is
    // below.
    for (const SCase& c : cases)
    {
        openChat(kNetModeLocal);
        m_session.m_label = c.identity;
        m_session.m_mood = "grim";
        holdKeys(c.ctrl, c.shift, c.alt);
        type("  hi");
        EXPECT_EQ(last(), c.expected) << c.identity << c.ctrl << c.shift << c.alt;
        gWindowStack.closeAllWindows();
    }
}

TEST_F(SlashCommandTest, HostSpeaksAsNarratorWithItsMood)
{
    openChat(kNetModeHost);
    holdKeys(true, false, false);
    type("The door creaks.");
    EXPECT_EQ(last(), "story|narratorfont|||The door creaks.");
    holdKeys(false, false, false);
    type("/mood grim");
    EXPECT_EQ(gChatEntryBox->getHostMood(), "grim");
    type("Halt!");
    EXPECT_EQ(last(), "chat|chatfont|Ann|grim|Halt!");
    type("/mood (tired) We rest");
    EXPECT_EQ(last(), "chat||Ann|tired|We rest");
    EXPECT_EQ(gChatEntryBox->getHostMood(), "");
}

TEST_F(SlashCommandTest, ChatCommands)
{
    struct SCase
    {
        const char* line;
        const char* identity;
        const char* expected;
    };
    const SCase cases[] = {
        {"/e waves", "", "emote|emotefont|Ann||waves"},
        {"/em waves", "Brom", "emote|emotefont|||Brom waves"},
        {"/o brb", "Brom", "ooc|oocfont|Ann (Brom)||brb"},
        {"/ooc brb", "", "ooc|oocfont|Ann||brb"},
        {"/a draws", "", "act|emotefont|Ann||draws"},
        {"/action draws", "Brom", "act|emotefont|Brom||draws"},
        {"/random 0", "", "system|systemfont|||Invalid value for random slash command. Usage: /random #"},
        {"/random x", "", "system|systemfont|||Invalid value for random slash command. Usage: /random #"},
        {"/scaleui 49", "",
         "system|systemfont|||Scale value must be between 50% and 200%. Usage: /scaleui #"},
        {"/scaleui 201", "",
         "system|systemfont|||Scale value must be between 50% and 200%. Usage: /scaleui #"},
    };
    for (const SCase& c : cases)
    {
        openChat(kNetModeLocal);
        m_session.m_label = c.identity;
        gChatEntryBox->runSlashCommand(c.line);
        EXPECT_EQ(last(), c.expected) << c.line;
        gWindowStack.closeAllWindows();
    }
}

// Regression: "/save" said the campaign was saved when the save had failed. Only a save that worked is
// reported as done; a failed one says why.
TEST_F(SlashCommandTest, SaveReportsOnlyASaveThatWorked)
{
    CCampaignDataRecorder campaign;
    bool fail = false;
    campaign.onSaveLocalCharacters = [&](bool)
    {
        if (!fail)
            return true;
        errno = ENOSPC;
        logSaveError("characters.xml");
        return false;
    };
    for (bool failing : {false, true, false})
    {
        fail = failing;
        openChat(kNetModeLocal);
        gChatEntryBox->runSlashCommand("/save");
        EXPECT_EQ(last(),
                  failing ? "system|systemfont|||Character data could not be saved: No space left on device."
                          : "system|systemfont|||Character data saved.");
        gWindowStack.closeAllWindows();
    }
}

TEST_F(SlashCommandTest, CompletionAndUnknownCommands)
{
    openChat(kNetModeLocal);
    ASSERT_EQ(run(m_window, "entry.onSlashCommand = function(c, a) record(c .. '|' .. a) end"), "");
    ASSERT_EQ(runInSandbox("Comm.registerSlashHandler('rest', function() record('rest') end)"), "");
    struct SCase
    {
        const char* line;
        const char* steps;
    };
    const SCase cases[] = {
        {"/r 20", "/r|20"},  // random and rest both begin with r
        {"/re", "rest"},     // only rest begins with re
        {"/Save", "/Save|"}, // commands are case-sensitive
        {"/", "/|"},         // every name begins with the empty command
        {"/reload", ""},     // local mode reloads
        {"/openwindow x", ""},
    };
    for (const SCase& c : cases)
    {
        recordedSteps().clear();
        gChatEntryBox->runSlashCommand(c.line);
        EXPECT_EQ(steps(), c.steps) << c.line;
    }
    gWindowStack.closeAllWindows();
    // The entry's own script defines the handler, as a ruleset writes it: it is called too, before the
    // assigned one (the entry had only reached assigned handlers).
    openChat(kNetModeLocal, "function onSlashCommand(c, a) record('own ' .. c .. '|' .. a) end");
    ASSERT_EQ(run(m_window, "entry.onSlashCommand = function(c, a) record(c .. '|' .. a) end"), "");
    recordedSteps().clear();
    gChatEntryBox->runSlashCommand("/dance wildly");
    EXPECT_EQ(steps(), "own /dance|wildly /dance|wildly");
    gWindowStack.closeAllWindows();
    // A client may not reload: the line goes to the event.
    openChat(kNetModeClient);
    ASSERT_EQ(run(m_window, "entry.onSlashCommand = function(c, a) record(c .. '|' .. a) end"), "");
    recordedSteps().clear();
    gChatEntryBox->runSlashCommand("/reload");
    EXPECT_EQ(steps(), "/reload|");
}

TEST_F(SlashCommandTest, RandomIsUniformOverTheWholeRange)
{
    openChat(kNetModeLocal);
    gChatEntryBox->runSlashCommand("/random 6");
    const CChatMessage* roll = lastMessage();
    ASSERT_NE(roll, nullptr);
    ASSERT_EQ(roll->getBoxKind(), EChatBoxKind::Dice);
    const int32_t r = static_cast<const CDieBox*>(roll->box.get())->getModifier();
    EXPECT_EQ(roll->text, "Ann rolled a " + std::to_string(r) + " of 6.");
    EXPECT_EQ(roll->mode, "ooc");

    std::set<int32_t> faces;
    for (int i = 0; i < 600; ++i)
        faces.insert(rollChatRandom(6));
    EXPECT_EQ(faces, (std::set<int32_t>{1, 2, 3, 4, 5, 6}));
    // The old rule (a 15-bit random number modulo n) never passed 32768.
    int32_t highest = 0;
    for (int i = 0; i < 64; ++i)
    {
        const int32_t value = rollChatRandom(INT32_MAX);
        ASSERT_GE(value, 1);
        highest = std::max(highest, value);
    }
    EXPECT_GT(highest, 1 << 30);
    EXPECT_EQ(rollChatRandom(1), 1);
}

TEST_F(SlashCommandTest, HistoryKeepsTenLinesAndDeliverMessageMayChangeOrCancel)
{
    openChat(kNetModeLocal,
             "function onDeliverMessage(m, mode) "
             "  if m.text == 'cancel' then return false end "
             "  if m.text == 'shout' then m.text = 'SHOUT'; m.icon = { 'x', 'y' }; return m end "
             "  if m.text == 'number' then m.text = 5; return m end "
             "end");
    for (int i = 1; i <= 11; ++i)
        type("line " + std::to_string(i));
    EXPECT_EQ(gChatEntryBox->getHistory().size(), 10u);
    EXPECT_EQ(gChatEntryBox->getHistory().front(), "line 2");
    for (int i = 0; i < 10; ++i)
        gChatEntryBox->onKey(qmplat::kWmKeyDown, qmplat::kVkUp, 0);
    EXPECT_EQ(gChatEntryBox->getText(true), "line 2");
    // An edited history line is sent as edited and stays as it was in the history.
    gChatEntryBox->setText("line 2 edited", true);
    gChatEntryBox->onKey(qmplat::kWmKeyDown, qmplat::kVkReturn, 0);
    EXPECT_EQ(entryTexts().back(), "line 2 edited");
    EXPECT_EQ(gChatEntryBox->getHistory().back(), "line 2 edited");
    EXPECT_EQ(gChatEntryBox->getHistory()[gChatEntryBox->getHistory().size() - 2], "line 11");

    const size_t shown = entryTexts().size();
    type("cancel");
    EXPECT_EQ(entryTexts().size(), shown);
    EXPECT_EQ(gChatEntryBox->getHistory().back(), "cancel");
    type("shout");
    EXPECT_EQ(entryTexts().back(), "SHOUT");
    EXPECT_EQ(lastMessage()->icons, (std::vector<std::string>{"x", "y"}));
    type("number");
    EXPECT_EQ(entryTexts().back(), "number");
}

// A line too long for one network message was cut on the wire: the other screens showed its sender above an
// empty line, and the text had left the box. Now nothing goes out, the sender is told, and the line stays in
// the box to be shortened (out of the history); the same for a command's line and for a script's message.
TEST_F(SlashCommandTest, ALineTooLongToSendStaysInTheBox)
{
    const std::string tooLong(70003, 'w');
    const std::string notice = "Your chat line was not sent: it is too long for one message.";
    struct SCase
    {
        const char* name;
        ENetMode mode;
        std::string line;
        bool sent;
    };
    const SCase cases[] = {
        {"a player's line", kNetModeClient, tooLong, false},
        {"the host's line", kNetModeHost, tooLong, false},
        {"a player's out-of-character command", kNetModeClient, "/ooc " + tooLong, false},
        {"the host's poll", kNetModeHost, "/vote " + tooLong, false},
        {"a long line that fits", kNetModeClient, std::string(65000, 'w'), true},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        openChat(c.mode);
        if (c.mode == kNetModeHost)
            CNetManager::get()->addUser(CNetUser::findOrCreate("Bob"), nullptr, 0);
        type("first line");
        const auto history = gChatEntryBox->getHistory();
        queuedMessages().clear();
        type(c.line);
        if (c.sent)
        {
            EXPECT_EQ(queuedMessages().size(), 1u);
            EXPECT_TRUE(gChatEntryBox->isEmpty());
        }
        else
        {
            EXPECT_TRUE(queuedMessages().empty());
            EXPECT_EQ(gChatEntryBox->getText(true), c.line);
            EXPECT_EQ(gChatEntryBox->getHistory(), history);
            EXPECT_EQ(entryTexts().back(), notice);
        }
        if (c.mode == kNetModeHost)
        {
            // A script's message with a sender of 70 KB: nothing sent, and the answer is that nobody got it.
            queuedMessages().clear();
            EXPECT_EQ(lua(m_window,
                          "reached = Comm.deliverChatMessage({ text = 'x', sender = string.rep('s', "
                          "70000) }); assert(#reached == 0)"),
                      "");
            EXPECT_TRUE(queuedMessages().empty());
            EXPECT_EQ(entryTexts().back(), notice);
        }
        gWindowStack.closeAllWindows();
        CNetManager::setHasSession(false);
    }
}

// While the desktop shows a modal window the chat entry takes no keys: Return sends nothing and the line
// stays; once the modal window closes, the same key sends it.
TEST_F(SlashCommandTest, AModalWindowHoldsTheChatKeys)
{
    openChat(kNetModeLocal);
    defineClass("<windowclass name='dialog'><placement><size width='100' height='50'/></placement>"
                "<sheetdata/></windowclass>");
    CWindowInstance* dialog = openWindow("dialog");
    ASSERT_TRUE(dialog);
    gWindowStack.setModalWindow(dialog);
    type("held");
    EXPECT_EQ(last(), "(none)");
    EXPECT_EQ(gChatEntryBox->getText(true), "held");
    dialog->close(EWindowClose::kForce);
    gChatEntryBox->onKey(qmplat::kWmKeyDown, qmplat::kVkReturn, 0);
    EXPECT_EQ(last(), "chat|chatfont|Ann||held");
}

// Ctrl+Up and Ctrl+Down exchange the line with the other one, and the caret and selection with the ones
// kept for it: typed keys through the window procedure go on where they left off, whichever line is longer.
TEST_F(SlashCommandTest, SwappingTheLinesKeepsEachLinesCaretAndSelection)
{
    struct SStep
    {
        uint32_t key; // a virtual key, or 0 for the characters below
        bool ctrl, shift;
        const char* typed;
    };
    struct SCase
    {
        const char* name;
        std::vector<SStep> steps;
        const char* working;
        const char* other;
    };
    const SCase cases[] = {
        {"back to the end of the line",
         {{0, false, false, "abcdef"},
          {qmplat::kVkUp, true, false, ""},
          {qmplat::kVkDown, true, false, ""},
          {0, false, false, "X"}},
         "abcdefX",
         ""},
        {"each line its own caret",
         {{0, false, false, "abcdef"},
          {qmplat::kVkLeft, false, false, ""},
          {qmplat::kVkUp, true, false, ""},
          {0, false, false, "xy"},
          {qmplat::kVkDown, true, false, ""},
          {0, false, false, "1"},
          {qmplat::kVkUp, true, false, ""},
          {0, false, false, "2"}},
         "xy2",
         "abcde1f"},
        {"the selection comes back and is typed over",
         {{0, false, false, "abcdef"},
          {qmplat::kVkLeft, false, true, ""},
          {qmplat::kVkLeft, false, true, ""},
          {qmplat::kVkUp, true, false, ""},
          {qmplat::kVkDown, true, false, ""},
          {0, false, false, "X"}},
         "abcdX",
         ""},
    };
    for (const SCase& c : cases)
    {
        openChat(kNetModeLocal);
        resetWindowProcState();
        for (const SStep& step : c.steps)
        {
            holdKeys(step.ctrl, step.shift, false);
            if (step.key != 0)
                mainWindowProc(qmplat::kWmKeyDown, step.key, 1);
            for (const char* at = step.typed; *at; ++at)
                mainWindowProc(qmplat::kWmChar, uint8_t(*at), 1);
        }
        holdKeys(false, false, false);
        EXPECT_EQ(gChatEntryBox->getText(true), c.working) << c.name;
        holdKeys(true, false, false);
        mainWindowProc(qmplat::kWmKeyDown, qmplat::kVkDown, 1);
        holdKeys(false, false, false);
        EXPECT_EQ(gChatEntryBox->getText(true), c.other) << c.name;
        gWindowStack.closeAllWindows();
    }
}
