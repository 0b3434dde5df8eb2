// Delivery of chat messages per session role, the receivers of the peer messages, and the Comm package.
#include "chat/ChatTestSupport.h"

#include "app/DebugManager.h"
#include "base/Globals.h"
#include "base/Session.h"
#include "network/IdentityManager.h"
#include "platform/Sound.h"
#include "protocol/IdentityLookup.h"
#include "windows/ControlObserver.h"

#include <lua.hpp>

#include <algorithm>

namespace
{
class ChatDeliveryTest : public CChatFixture
{
protected:
    void addUser(const std::string& name)
    {
        CNetManager::get()->addUser(CNetUser::findOrCreate(name), nullptr, 0);
    }
    // Bob and Cy at the table, each with a named character, looked up through the identity manager;
    // returns the lookup that was installed before, to be put back.
    IIdentityLookup* seatBobAndCyWithCharacters()
    {
        addUser("Bob");
        addUser("Cy");
        IIdentityLookup* previous = identityLookupSeam().install(&gIdentityManager);
        gIdentityManager.addIdentityEntry("id-00001", "Bob");
        gIdentityManager.setIdentityLabel("id-00001", "Brave Knight");
        gIdentityManager.addIdentityEntry("id-00002", "Cy");
        gIdentityManager.setIdentityLabel("id-00002", "Sly Rogue");
        return previous;
    }
    // A peer's chat message as the dispatcher hands it over.
    static CNetMessage received(const char* code, const std::string& text)
    {
        CChatMessage chat;
        chat.text = text;
        chat.font = "chatfont";
        CNetMessage wire(code);
        chat.writeWire(wire);
        wire.prepareFrame();
        wire.beginRead();
        return wire;
    }
};
} // namespace

TEST_F(ChatDeliveryTest, SendChatMessagePerRoleAndRecipients)
{
    struct SCase
    {
        const char* name;
        ENetMode mode;
        bool secret;
        std::set<std::string> recipients;
        bool withRecipients;
        std::vector<std::string> queued;
        bool shown;
    };
    const SCase cases[] = {
        {"local", kNetModeLocal, false, {}, false, {}, true},
        {"client to everyone", kNetModeClient, false, {}, false, {"CHATQ>"}, false},
        {"client to some", kNetModeClient, false, {"Bob"}, true, {"MESGQ>"}, false},
        {"client secret", kNetModeClient, true, {}, false, {}, true},
        {"host to everyone", kNetModeHost, false, {}, false, {"CHATR>Bob", "CHATR>Cy"}, true},
        {"host to one user", kNetModeHost, false, {"Bob"}, true, {"CHATR>Bob"}, false},
        {"host to a user and itself", kNetModeHost, false, {"Bob", ""}, true, {"CHATR>Bob"}, true},
        {"host to an unknown name", kNetModeHost, false, {"Zed"}, true, {}, false},
        {"host secret", kNetModeHost, true, {}, false, {}, true},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        openChat(c.mode, "", "function onReceiveMessage(m) record('received ' .. m.text) end");
        recordedSteps().clear();
        if (c.mode == kNetModeHost)
        {
            addUser("Bob");
            addUser("Cy");
        }
        queuedMessages().clear();
        CChatMessage message;
        message.text = "hello";
        message.secret = c.secret;
        sendChatMessage(message, c.withRecipients ? &c.recipients : nullptr);
        EXPECT_EQ(queuedCodes(), c.queued);
        EXPECT_EQ(entryTexts().size(), c.shown ? 1u : 0u);
        // A message shown without the network (local, secret) fires no "onReceiveMessage".
        EXPECT_EQ(steps(), c.shown && !c.secret && c.mode == kNetModeHost ? "received hello" : "");
        gWindowStack.closeAllWindows();
        CNetManager::setHasSession(false);
    }
}

TEST_F(ChatDeliveryTest, ReceiversShowRelayAndCheckTheSender)
{
    openChat(kNetModeHost);
    addUser("Bob");
    addUser("Cy");
    CLogCapture log;
    CNetMessage query = received("CHATQ", "from Bob");
    CNetManager::dispatchMessage(query, "Bob");
    EXPECT_EQ(entryTexts(), (std::vector<std::string>{"from Bob"}));
    // Relayed to everyone, the sender included.
    EXPECT_EQ(queuedCodes(), (std::vector<std::string>{"CHATR>Bob", "CHATR>Cy"}));

    // A reply that claims to come from the host, sent by a client, is dropped.
    queuedMessages().clear();
    CNetMessage forged = received("CHATR", "forged");
    CNetManager::dispatchMessage(forged, "Bob");
    CNetMessage privateQuery = received("MESGQ", "to the host");
    CNetManager::dispatchMessage(privateQuery, "Cy");
    EXPECT_EQ(entryTexts(), (std::vector<std::string>{"from Bob", "to the host"}));
    EXPECT_TRUE(queuedMessages().empty());
    EXPECT_TRUE(log.contains("Dropped 'CHATR' from client 'Bob'"));

    // A vote counts only under the name of the user who sent it.
    queuedMessages().clear();
    gChatWindow->addMessage(
        []
        {
            CChatMessage poll;
            poll.text = "Rest?";
            poll.box = CPollBox::createNew();
            return poll;
        }(),
        false);
    const int32_t pollId = static_cast<CPollBox*>(lastMessage()->box.get())->getPollId();
    for (const char* voter : {"Cy", "Bob"})
    {
        CNetMessage vote("POLLQ");
        vote.writeInt(pollId);
        vote.writeInt(1);
        vote.writeString("Bob");
        vote.prepareFrame();
        vote.beginRead();
        CNetManager::dispatchMessage(vote, voter);
    }
    const auto& votes = static_cast<CPollBox*>(lastMessage()->box.get())->getVotes();
    EXPECT_EQ(votes.at("Bob"), 1);
    EXPECT_EQ(votes.at("Cy"), 0);
    EXPECT_EQ(queuedCodes(), (std::vector<std::string>{"POLLR>Bob", "POLLR>Cy"}));
}

TEST_F(ChatDeliveryTest, HostResendsAPollWithItsVotes)
{
    openChat(kNetModeHost);
    addUser("Bob");
    CChatMessage poll;
    poll.text = "Rest?";
    auto box = CPollBox::createNew();
    box->recordVote("Bob", 2);
    poll.box = box;
    sendChatMessage(poll, nullptr);
    EXPECT_EQ(queuedCodes(), (std::vector<std::string>{"CHATR>Bob", "POLLR>Bob"}));
}

// Poll ids are the host's: a player's program counts from 0 again after every start (a late joiner, a
// second start), a poll from a player must not set the host's count back, and a reload keeps it; a vote
// then lands on its own poll alone.
TEST_F(ChatDeliveryTest, EveryPollOfTheSessionHasAnIdOfItsOwn)
{
    openChat(kNetModeHost);
    addUser("Bob");
    addUser("Cy");
    struct SPoll
    {
        const char* asker; // empty: the host's own
        int32_t askersId;  // the id a player's program counted for it
        bool reloadBefore;
    };
    const SPoll polls[] = {
        {"", 0, false}, {"", 0, false},    {"Bob", 0, false}, {"Cy", 0, false},
        {"", 0, false}, {"Bob", 1, false}, {"", 0, true},     {"Cy", 2, false},
    };
    std::vector<int32_t> ids;
    for (const SPoll& poll : polls)
    {
        SCOPED_TRACE(std::to_string(ids.size()));
        if (poll.reloadBefore)
            resetPollBoxLayout();
        queuedMessages().clear();
        CChatMessage chat;
        chat.text = "question " + std::to_string(ids.size());
        chat.font = "chatfont";
        chat.sender = poll.asker;
        if (*poll.asker == '\0')
        {
            chat.box = CPollBox::createNew();
            sendChatMessage(chat, nullptr);
        }
        else
        {
            chat.box = CPollBox::createReceived(poll.askersId);
            CNetMessage query("CHATQ");
            chat.writeWire(query);
            query.prepareFrame();
            query.beginRead();
            CNetManager::dispatchMessage(query, poll.asker);
        }
        ASSERT_NE(lastMessage(), nullptr);
        ASSERT_EQ(lastMessage()->text, chat.text);
        ASSERT_EQ(lastMessage()->getBoxKind(), EChatBoxKind::Poll);
        const int32_t id = static_cast<const CPollBox*>(lastMessage()->box.get())->getPollId();
        // Every player gets the poll under the id the host shows (and the votes it holds, none yet).
        std::vector<std::string> codes = queuedCodes();
        std::erase_if(codes, [](const std::string& code) { return code.rfind("POLLR>", 0) == 0; });
        ASSERT_EQ(codes, (std::vector<std::string>{"CHATR>Bob", "CHATR>Cy"}));
        for (SQueued& queued : queuedMessages())
        {
            if (queued.code != "CHATR")
                continue;
            CChatMessage relayed;
            ASSERT_TRUE(relayed.readWire(queued.message, EChatWireForm::Full));
            ASSERT_EQ(relayed.getBoxKind(), EChatBoxKind::Poll);
            EXPECT_EQ(static_cast<const CPollBox*>(relayed.box.get())->getPollId(), id);
        }
        EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 0) << "id " << id << " given twice";
        ids.push_back(id);
    }

    // Bob votes on the first question: only that poll counts his vote.
    CNetMessage vote("POLLQ");
    vote.writeInt(ids[0]);
    vote.writeInt(1);
    vote.writeString("Bob");
    vote.prepareFrame();
    vote.beginRead();
    CNetManager::dispatchMessage(vote, "Bob");
    for (const auto& entry : gChatWindow->getEntries())
    {
        const auto* poll = static_cast<const CPollBox*>(entry->getMessage().box.get());
        SCOPED_TRACE(entry->getMessage().text);
        EXPECT_EQ(poll->getVotes().at("Bob"), entry->getMessage().text == "question 0" ? 1 : 0);
    }
}

// The Comm package and the chat window send by one recipient rule: a name reaches the connected user it
// reads as (the login rule), and on the host the answer names the users reached, every one of them for no
// names at all.
TEST_F(ChatDeliveryTest, EveryScriptSendReachesWhomItsNamesReadAsAndSaysWhom)
{
    openChat(kNetModeHost);
    addUser("Bob");
    addUser("Cy");
    struct SCase
    {
        const char* recipients;
        std::vector<std::string> queued;
        const char* reached;
    };
    const std::vector<std::string> everyone = {"CHATR>Bob", "CHATR>Cy"};
    const SCase cases[] = {
        {"'bob'", {"CHATR>Bob"}, "Bob"},    {"{'BOB', 'cy', 'Bob'}", everyone, "Bob,Cy"},
        {"{'', 'cy'}", {"CHATR>Cy"}, "Cy"}, {"'Zed'", {}, ""},
        {"{}", everyone, "Bob,Cy"},         {"nil", everyone, "Bob,Cy"},
    };
    for (const char* call : {"Comm.deliverChatMessage", "chat.deliverMessage"})
    {
        for (const SCase& c : cases)
        {
            SCOPED_TRACE(std::string(call) + " to " + c.recipients);
            queuedMessages().clear();
            ASSERT_EQ(lua(m_window, std::string("reached = table.concat(") + call +
                                        "({ text = 'hi', font = 'chatfont' }, " + c.recipients + "), ',')"),
                      "");
            EXPECT_EQ(queuedCodes(), c.queued);
            EXPECT_EQ(lua(m_window, std::string("assert(reached == '") + c.reached + "', reached)"), "");
        }
    }
}

TEST_F(ChatDeliveryTest, ClientVotesCycleAndTheHostCannotVote)
{
    struct SCase
    {
        bool negativeIcon;
        std::vector<int> votes;
    };
    for (const SCase& c : {SCase{false, {1, 0, 1}}, SCase{true, {1, 2, 0}}})
    {
        openChat(kNetModeClient);
        gPollBoxLayout.negativeIconName = c.negativeIcon ? "poll_no" : "";
        auto box = CPollBox::createReceived(4);
        std::vector<int> sent;
        int32_t current = 0;
        for (size_t i = 0; i < c.votes.size(); ++i)
        {
            queuedMessages().clear();
            box->vote();
            ASSERT_EQ(queuedMessages().size(), 1u);
            CNetMessage& vote = queuedMessages()[0].message;
            EXPECT_EQ(vote.readInt(), 4);
            current = vote.readInt();
            EXPECT_EQ(vote.readString(), "Ann");
            sent.push_back(current);
            // The host's reply records it.
            box->recordVote("Ann", current);
        }
        EXPECT_EQ(sent, c.votes);
        gWindowStack.closeAllWindows();
        CNetManager::setHasSession(false);
    }
    openChat(kNetModeHost);
    queuedMessages().clear();
    CPollBox::createNew()->vote();
    EXPECT_TRUE(queuedMessages().empty());
}

TEST_F(ChatDeliveryTest, OutOfBandMessages)
{
    openChat(kNetModeHost);
    addUser("Bob");
    ASSERT_EQ(runInSandbox("got = {}; Comm.onReceiveOOBMessage = function(t) got[#got + 1] = t end"), "");
    ASSERT_EQ(runInSandbox("Comm.deliverOOBMessage({ a = 5, [7] = 'seven', t = {} })"), "");
    // The host's own message goes to the users and is dispatched locally.
    EXPECT_EQ(queuedCodes(), (std::vector<std::string>{"COOBR>Bob"}));
    EXPECT_EQ(
        runInSandbox("assert(#got == 1 and got[1].a == '5' and got[1]['7'] == 'seven' and got[1].t == nil)"),
        "");
    queuedMessages().clear();
    CNetMessage query("COOBQ");
    query.writeInt(1);
    query.writeString("k");
    query.writeString("v");
    query.prepareFrame();
    query.beginRead();
    CNetManager::dispatchMessage(query, "Bob");
    EXPECT_EQ(runInSandbox("assert(#got == 2 and got[2].k == 'v')"), "");
    EXPECT_EQ(queuedCodes(), (std::vector<std::string>{"COOBR>Bob"}));
}

TEST_F(ChatDeliveryTest, CommFunctionsCheckTheirArguments)
{
    openChat(kNetModeLocal);
    struct SCase
    {
        const char* call;
        const char* error;
    };
    const SCase cases[] = {
        {"Comm.addChatMessage('x')", "addChatMessage: Invalid parameter"},
        {"Comm.deliverChatMessage(nil)", "deliverChatMessage: Invalid parameter"},
        {"Comm.deliverChatMessage({}, true)", "deliverChatMessage: Invalid parameter"},
        // The error names the recipient that is not a name, not the list that holds it.
        {"Comm.deliverChatMessage({}, { {} })",
         "bad argument #2 to 'deliverChatMessage' (string expected at [1], got table)"},
        {"Comm.deliverChatMessage({text='x'}, {true})",
         "bad argument #2 to 'deliverChatMessage' (string expected at [1], got boolean)"},
        {"Comm.deliverOOBMessage({}, {'ann', x=false})",
         "bad argument #2 to 'deliverOOBMessage' (string expected at [\"x\"], got boolean)"},
        {"Comm.deliverOOBMessage(5)", "deliverOOBMessage: Invalid parameter"},
        {"Comm.registerSlashHandler()", "registerSlashHandler: Invalid parameter 1"},
        {"Comm.registerSlashHandler('')", "registerSlashHandler: Invalid parameter 1"},
        {"Comm.registerSlashHandler(5)", "registerSlashHandler: Invalid parameter 1"},
        {"Comm.registerSlashHandler('x', 5)", "registerSlashHandler: Invalid parameter 2"},
        {"Comm.setChatMood({})", "setChatMood: Invalid parameter"},
        {"Comm.vote({})", "vote: Invalid parameter"},
        {"Comm.throwDice('dice', {}, 3)", "throwDice: Invalid parameters"},
    };
    for (const SCase& c : cases)
    {
        const std::string error = runInSandbox(c.call);
        EXPECT_NE(error.find(c.error), std::string::npos) << c.call << " gave " << error;
    }
    EXPECT_EQ(runInSandbox("Comm.addChatMessage({ text = 'added', font = 'chatfont' })"), "");
    EXPECT_EQ(runInSandbox("Comm.clearChat()"), "");
    EXPECT_EQ(entryTexts(), (std::vector<std::string>{"added"}));
    gWindowStack.closeAllWindows();
    EXPECT_NE(runInSandbox("Comm.vote('q')").find("vote: Chat window not defined"), std::string::npos);
    EXPECT_NE(runInSandbox("Comm.throwDice({})").find("throwDice: Chat window not defined"),
              std::string::npos);
}

TEST_F(ChatDeliveryTest, SlashHandlersAreForgottenWithTheirScriptState)
{
    openChat(kNetModeLocal, "function onSlashCommand(c, a) end");
    CLogCapture log;
    ASSERT_EQ(runInSandbox("Comm.registerSlashHandler('never')"), "");
    EXPECT_TRUE(log.contains("Script Notice: registerSlashHandler: Clearing 'never', but does not exist"));
    ASSERT_EQ(
        runInSandbox(
            "calls = ''; Comm.registerSlashHandler('roll', function(c, a) calls = calls .. c .. '=' .. a end)"
            "; Comm.registerSlashHandler('Roll', function() calls = calls .. 'R' end)"),
        "");
    gChatEntryBox->runSlashCommand("/roll 2d6");
    gChatEntryBox->runSlashCommand("/Roll");
    EXPECT_EQ(runInSandbox("assert(calls == 'roll=2d6R', calls)"), "");
    EXPECT_EQ(gCommManager.slashCommandNames(), (std::vector<std::string>{"Roll", "roll"}));

    // The state closes (a ruleset reload): the handlers are gone and none can be called.
    gWindowStack.closeAllWindows();
    gCommManager.destroyScriptObject();
    closeScriptState();
    EXPECT_TRUE(gCommManager.slashCommandNames().empty());
    EXPECT_FALSE(gCommManager.callSlashHandler("roll", "x"));
    createScriptState();
}

TEST_F(ChatDeliveryTest, DebugChatWritesIntoTheChatWindow)
{
    openChat(kNetModeLocal);
    gDebugManager.publishScriptPackage();
    ASSERT_EQ(runInSandbox("Debug.chat('in chat', false)"), "");
    ASSERT_NE(lastMessage(), nullptr);
    EXPECT_EQ(lastMessage()->text, "s'in chat' | bFALSE");
    EXPECT_EQ(lastMessage()->mode + "|" + lastMessage()->font, "system|systemfont");
    gDebugManager.destroyScriptObject();
}

// The host shows and relays a client's line only under that user's name or one of its characters (a
// longer sender must begin with one, as "Bob whispers" does); the game master's name, another player's,
// a system line or narration sent by a client is dropped with a log line, never relayed, and said to its
// sender. A character that has no name yet goes by what its owner's copy shows: "(Unnamed)", or its id.
TEST_F(ChatDeliveryTest, TheHostTakesAClientsLineOnlyUnderItsOwnNames)
{
    openChat(kNetModeHost);
    IIdentityLookup* previous = seatBobAndCyWithCharacters();
    gIdentityManager.addIdentityEntry("id-00003", "Bob");
    struct SCase
    {
        const char* code;
        const char* sender;
        const char* mode;
        bool taken;
    };
    const SCase cases[] = {
        {"CHATQ", "", "chat", true},
        {"CHATQ", "Bob", "ooc", true},
        {"CHATQ", "Brave Knight", "chat", true},
        {"MESGQ", "Bob whispers", "", true},
        {"CHATQ", "Brave Knight", "emote", true},
        {"CHATQ", "(Unnamed)", "chat", true},
        {"CHATQ", "id-00003", "chat", true},
        {"CHATQ", "id-00002", "chat", false},
        {"CHATQ", "id-00001", "chat", false},
        {"CHATQ", "Ann", "chat", false},
        {"CHATQ", "Cy", "chat", false},
        {"CHATQ", "Sly Rogue", "chat", false},
        {"MESGQ", "Cy whispers", "", false},
        {"CHATQ", "Bobby", "chat", false},
        {"CHATQ", "Bob", "system", false},
        {"CHATQ", "", "story", false},
        {"MESGQ", "", "system", false},
        // Senders are read as they are shown; one that breaks its line, or hides a character, never is.
        {"CHATQ", "Bob\xA0whispers", "chat", true},
        {"CHATQ", "Brave  Knight\t", "chat", true},
        {"CHATQ", "Bob \nCy", "chat", false},
        {"CHATQ", "Bob\x01", "chat", false},
        {"CHATQ", "Cy\xA0whispers", "chat", false},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.code) + " '" + c.sender + "' " + c.mode);
        CLogCapture log;
        gChatWindow->clearEntries();
        queuedMessages().clear();
        CChatMessage chat;
        chat.text = "line";
        chat.sender = c.sender;
        chat.mode = c.mode;
        CNetMessage wire(c.code);
        chat.writeWire(wire);
        wire.prepareFrame();
        wire.beginRead();
        CNetManager::dispatchMessage(wire, "Bob");
        EXPECT_EQ(entryTexts().size(), c.taken ? 1u : 0u);
        if (c.taken)
            continue;
        EXPECT_TRUE(log.contains("Dropped a chat line from 'Bob'"));
        // Only Bob hears of it.
        ASSERT_EQ(queuedMessages().size(), 1u);
        EXPECT_EQ(queuedMessages()[0].code, "CHATR");
        EXPECT_EQ(queuedMessages()[0].recipient, "Bob");
        CNetMessage notice(queuedMessages()[0].message);
        notice.beginRead();
        CChatMessage said;
        ASSERT_TRUE(said.readWire(notice, EChatWireForm::Full));
        EXPECT_EQ(said.text.rfind("Your chat line was not delivered: ", 0), 0u) << said.text;
        EXPECT_EQ(said.mode, "system");
    }
    gIdentityManager.removeIdentityEntry("id-00001");
    gIdentityManager.removeIdentityEntry("id-00002");
    gIdentityManager.removeIdentityEntry("id-00003");
    identityLookupSeam().install(previous);
}

// A mood shows in brackets after the sender, so it may not carry another's name wherever it stands in it
// ("Bob (afk) Cy (grim): ..."), nor a chat form's words around the sender's own name ("Bob (afk) Bob
// whispers (to Cy): ..."): such a mood is left out and the line itself kept. Only a mood that was wholly a
// name went before. A name counts whether its user plays (Cy, Al), holds a seat (Dora), is known to the
// campaign without playing now (Zoe), or is a character of another user; a mood of more words than a mood
// has is left out unread.
TEST_F(ChatDeliveryTest, AMoodNeverShowsAnothersNameNorAChatFormAroundOne)
{
    openChat(kNetModeHost);
    IIdentityLookup* previous = seatBobAndCyWithCharacters();
    addUser("Al");
    addUser("Dora");
    CNetUser::findOrCreate("Zoe")->markKnownToCampaign();
    std::string manyParts;
    for (int part = 0; part < 512; ++part)
        manyParts += "a:";
    struct SCase
    {
        std::string mood;
        bool shown;
    };
    const SCase cases[] = {
        {"grim", true},
        {"out of breath", true},
        {"calm", true},
        {"Bob", true},
        {"a b c d e f g h i j k l m n o p", true},
        {"Cy", false},
        {"afk) Cy (grim", false},
        {"angry at C y", false},
        {"with Al", false},
        {"ooc) Zoe says (grim", false},
        {"afk) Dora whispers (to Bob", false},
        {"waves at Sly  Rogue", false},
        {"Game Master", false},
        {"ann", false},
        {"afk) Bob whispers (to me", false},
        {"ooc) Brave Knight (grim", false},
        {"Bob: yes", false},
        {"a b c d e f g h i j k l m n o p q", false},
        {manyParts, false},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.mood.substr(0, 40));
        CLogCapture log;
        gChatWindow->clearEntries();
        queuedMessages().clear();
        CChatMessage chat;
        chat.text = "the line itself";
        chat.sender = "Bob";
        chat.mood = c.mood;
        chat.font = "chatfont";
        CNetMessage wire("CHATQ");
        chat.writeWire(wire);
        wire.prepareFrame();
        wire.beginRead();
        CNetManager::dispatchMessage(wire, "Bob");
        ASSERT_NE(lastMessage(), nullptr);
        EXPECT_EQ(lastMessage()->text, "the line itself");
        EXPECT_EQ(lastMessage()->mood, c.shown ? c.mood : "");
        ASSERT_FALSE(queuedMessages().empty());
        CNetMessage relayed(queuedMessages()[0].message);
        relayed.beginRead();
        CChatMessage sent;
        ASSERT_TRUE(sent.readWire(relayed, EChatWireForm::Full));
        EXPECT_EQ(sent.mood, c.shown ? c.mood : "");
        EXPECT_EQ(log.contains("The mood of a chat line from 'Bob' left out"), !c.shown);
    }
    gIdentityManager.removeIdentityEntry("id-00001");
    gIdentityManager.removeIdentityEntry("id-00002");
    identityLookupSeam().install(previous);
    CNetUser::deleteAll();
}

// A player's roll of the random command came to all as "Bob: Bob rolled a 3 of 6.": it shows as the host's
// does, without a sender, when it is a roll under one of the player's own names; any other line without a
// sender goes under the player's name, as before.
TEST_F(ChatDeliveryTest, APlayersRandomRollShowsWithoutASender)
{
    openChat(kNetModeHost);
    IIdentityLookup* previous = seatBobAndCyWithCharacters();
    struct SCase
    {
        const char* text;
        int32_t modifier; // 0: no die box
        const char* mode;
        const char* shownSender;
    };
    const SCase cases[] = {
        {"Bob rolled a 3 of 6.", 3, "ooc", ""},          {"Brave Knight rolled a 1 of 1.", 1, "ooc", ""},
        {"Bob rolled a 6 of 600.", 6, "ooc", ""},        {"Cy rolled a 3 of 6.", 3, "ooc", "Bob"},
        {"Sly Rogue rolled a 3 of 6.", 3, "ooc", "Bob"}, {"Bob rolled a 7 of 6.", 7, "ooc", "Bob"},
        {"Bob rolled a 3 of 6.", 4, "ooc", "Bob"},       {"Bob rolled a 3 of 6.", 0, "ooc", "Bob"},
        {"Bob rolled a 3 of 6.", 3, "chat", "Bob"},      {"Bob rolled a 3 of 6. Cy: yes", 3, "ooc", "Bob"},
        {"Bob rolled a 3 of 06.", 3, "ooc", "Bob"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.text + std::string(" ") + std::to_string(c.modifier) + " " + c.mode);
        gChatWindow->clearEntries();
        queuedMessages().clear();
        CChatMessage chat;
        chat.text = c.text;
        chat.mode = c.mode;
        chat.font = "oocfont";
        if (c.modifier != 0)
        {
            auto box = std::make_shared<CDieBox>();
            box->setModifier(c.modifier);
            chat.box = box;
        }
        CNetMessage wire("CHATQ");
        chat.writeWire(wire);
        wire.prepareFrame();
        wire.beginRead();
        CNetManager::dispatchMessage(wire, "Bob");
        ASSERT_NE(lastMessage(), nullptr);
        EXPECT_EQ(lastMessage()->sender, c.shownSender);
        EXPECT_EQ(lastMessage()->text, c.text);
    }
    gIdentityManager.removeIdentityEntry("id-00001");
    gIdentityManager.removeIdentityEntry("id-00002");
    identityLookupSeam().install(previous);
}

// The chat window follows its place on the desktop (the dice land in it), so every layout of its window
// tells it, also one that leaves its rectangle as it was; another control hears only of a change.
TEST_F(ChatDeliveryTest, TheChatWindowHearsOfEveryLayout)
{
    struct CCounter : IControlObserver
    {
        void onControlVisibilityChanged(CWindowControl*) override { ++calls; }
        int calls = 0;
    };
    openChat(kNetModeLocal);
    CWindowControl* chat = m_window->findControl("chat");
    CWindowControl* entry = m_window->findControl("entry");
    ASSERT_TRUE(chat && entry);
    CCounter chatCount, entryCount;
    chat->addObserver(&chatCount);
    entry->addObserver(&entryCount);
    gChatWindowRect = RECT{0, 0, 0, 0};
    m_window->layoutControls(false);
    m_window->layoutControls(false);
    EXPECT_EQ(chatCount.calls, 2);
    EXPECT_EQ(entryCount.calls, 0);
    RECT onDesktop;
    chat->getControlRectOnDesktop(onDesktop);
    EXPECT_EQ(rectText(gChatWindowRect), rectText(onDesktop));
    chat->removeObserver(&chatCount);
    entry->removeObserver(&entryCount);
}

// Regression: the bell message was read and nothing played. 0 plays the information sound, 1 the error
// sound, any other value nothing; the sounds come from the program directory. Without an audio device
// the bell is silent and says so once.
TEST_F(ChatDeliveryTest, TheBellPlaysTheInformationOrErrorSound)
{
    const std::string programDir = gProgramDir;
    gProgramDir = std::string(QM_BINARY_DIR) + "/";
    qmplat::closeSound();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    openChat(kNetModeClient);
    struct SCase
    {
        int sound;
        const char* played; // empty: nothing new is played
    };
    for (const SCase& c : {SCase{0, "information.wav"}, SCase{1, "error.wav"}, SCase{2, ""}, SCase{255, ""}})
    {
        CLogCapture log;
        const int before = qmplat::soundsPlayed();
        CNetMessage bell("BELLR");
        bell.writeByte(uint8_t(c.sound));
        bell.prepareFrame();
        bell.beginRead();
        CNetManager::dispatchMessage(bell, "");
        EXPECT_EQ(qmplat::soundsPlayed(), before + (*c.played ? 1 : 0)) << c.sound;
        if (*c.played)
        {
            EXPECT_EQ(qmplat::lastSoundPlayed(), gProgramDir + "sounds/" + c.played);
        }
        EXPECT_TRUE(log.lines().empty()) << c.sound << ": " << log.lines().front();
    }
    // A message cut short plays nothing.
    CNetMessage empty("BELLR");
    empty.prepareFrame();
    empty.beginRead();
    const int before = qmplat::soundsPlayed();
    CNetManager::dispatchMessage(empty, "");
    EXPECT_EQ(qmplat::soundsPlayed(), before);

    // No audio device: silence and one log line, however often the bell rings.
    qmplat::closeSound();
    setenv("SDL_AUDIODRIVER", "none", 1);
    CLogCapture log;
    for (int ring = 0; ring < 3; ++ring)
    {
        CNetMessage bell("BELLR");
        bell.writeByte(1);
        bell.prepareFrame();
        bell.beginRead();
        CNetManager::dispatchMessage(bell, "");
    }
    EXPECT_EQ(qmplat::soundsPlayed(), before);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("No audio device, sounds are silent"), std::string::npos) << log.lines()[0];
    qmplat::closeSound();
    unsetenv("SDL_AUDIODRIVER");
    gProgramDir = programDir;
}
