// Sharing windows in a session: what the host and a client send when a window is shared or closed for
// everyone, what each side does with the window messages it receives (and what the host refuses from a
// client), and the window menu's items for the user's role and the window's state.
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseValue.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"
#include "protocol/Protocol.h"
#include "support/NetTestSupport.h"
#include "windows/DesktopPanel.h"
#include "windows/RadialMenu.h"
#include "windows/WindowTestSupport.h"

#include <memory>

namespace
{
struct SSent
{
    std::string code;
    std::string to; // empty: a client's host
    std::string first;
    std::string second;
};
std::vector<SSent> gSent;

CNetMessage asReceived(CNetMessage& sent)
{
    const uint8_t* frame = sent.prepareFrame();
    CNetMessage message;
    message.fillFrame(frame, sent.getFrameSize());
    return message;
}

void captureSend(const CNetMessage& message, const std::string& recipient)
{
    CNetMessage copy(message);
    CNetMessage reader = asReceived(copy);
    SSent sent{message.getCode(), recipient, reader.readString(), {}};
    sent.second = reader.readString();
    gSent.push_back(sent);
}

// "CODE>to:first:second" for each message of a window code, in order.
std::string sentWindowMessages()
{
    std::string out;
    for (const SSent& s : gSent)
    {
        if (s.code.rfind("WIN", 0) != 0)
            continue;
        out += (out.empty() ? "" : " ") + s.code + ">" + s.to + ":" + s.first + ":" + s.second;
    }
    return out;
}

CNetMessage windowMessage(const char* code, const std::string& className, const std::string& path,
                          int width = 300, int height = 200)
{
    CNetMessage message(code);
    message.writeString(className);
    message.writeString(path);
    if (std::string(code) == "WINCR" || std::string(code) == "WINBQ")
    {
        message.writeInt(width);
        message.writeInt(height);
    }
    return message;
}

class WindowSharingTest : public CWindowStackFixture
{
protected:
    void SetUp() override
    {
        CWindowStackFixture::SetUp();
        clearDatabase();
        gSent.clear();
        CNetManager::setQueueObserver(captureSend);
        CWindowStack::installMessageHandlers();
        ASSERT_TRUE(m_icon.create(32, 32, true, false));
        m_host.m_icons["mini"] = &m_icon;
        // A sheet players control, kept under "charsheet"; a story the host shows; a sheet shared under
        // another class name.
        defineClass("<windowclass name='sheet'><datasource name='charsheet'/><sharable/><playercontrol/>"
                    "<minimize icon='mini'/><placement><size width='300' height='200'/></placement>"
                    "<sheetdata/></windowclass>");
        defineClass(
            "<windowclass name='story'><sharable/><minimize icon='mini'/>"
            "<placement><size width='200' height='100'/></placement><sizelimits><dynamic/></sizelimits>"
            "<sheetdata/></windowclass>");
        defineClass("<windowclass name='hostnote'><sharable shareas='story'/>"
                    "<placement><size width='200' height='100'/></placement><sheetdata/></windowclass>");
    }
    void TearDown() override
    {
        gWindowStack.closeAllWindows();
        gWindowStack.clearViewers();
        CNetManager::setQueueObserver(nullptr);
        setConnectedUsers({});
        CNetManager::setHasSession(false);
        gSession.setNetMode(kNetModeNone);
        clearDatabase();
        CWindowStackFixture::TearDown();
    }

    static void setMode(ENetMode mode)
    {
        gSession.setNetMode(mode);
        CNetManager::setHasSession(true);
    }

    // The host with Ann and Bob connected; each owns one character, the story lies in the host's notes.
    static void hostWithPlayers()
    {
        setMode(kNetModeHost);
        setConnectedUsers({"Ann", "Bob"});
        for (const char* owner : {"Ann", "Bob"})
        {
            CDataBaseNode* sheet = gCampaignRoot->findOrCreateNode(std::string("charsheet.") + owner, false,
                                                                   kValueNone, nullptr, kNotifyDefault);
            sheet->setOwner(CNetUser::findOrCreate(owner), true, true);
        }
        gCampaignRoot->findOrCreateNode("notes.n1", false, kValueNone, nullptr, kNotifyDefault);
        gSent.clear();
    }

    static void feed(CNetMessage sent, const std::string& sender)
    {
        CNetMessage message = asReceived(sent);
        CNetManager::dispatchMessage(message, sender);
    }

    static std::string openWindows()
    {
        std::string out;
        for (CWindowInstance* window : gWindowStack.windows())
            out += (out.empty() ? "" : " ") + window->getClass()->m_name + ":" + window->getNodePath() +
                   (window->isShared() ? "*" : "");
        return out;
    }

    CBitmap m_icon;
};

TEST_F(WindowSharingTest, TheWindowCodesComeOnlyFromTheirSide)
{
    constexpr EDirection kToHost = EDirection::ClientToHost;
    constexpr EDirection kToClient = EDirection::HostToClient;
    const std::pair<const char*, EDirection> cases[] = {
        {"WINCR", kToClient}, {"WINBQ", kToHost}, {"WINCQ", kToHost},   {"WINDQ", kToClient},
        {"WINVQ", kToHost},   {"CTLVQ", kToHost}, {"CTLVR", kToClient},
    };
    for (const auto& [code, direction] : cases)
    {
        CNetMessage message(code);
        const SProtocolCode* entry = findProtocolCode(message);
        ASSERT_TRUE(entry) << code;
        EXPECT_EQ(entry->direction, direction) << code;
    }
}

// Sharing sends the record first, then the window; a window shared for everyone and closed on the host
// closes for everyone, a shared sheet players control does not.
TEST_F(WindowSharingTest, TheHostSharesAndClosesForEveryone)
{
    hostWithPlayers();
    CWindowInstance* story = openWindow("story", "notes.n1");
    ASSERT_TRUE(story);
    ASSERT_EQ(run(story, "self.onShare = function() record('shared') end"), "");
    story->share(CNetUser::find("Ann"));
    EXPECT_TRUE(story->isShared());
    EXPECT_EQ(steps(), "shared");
    ASSERT_GE(gSent.size(), 2u);
    EXPECT_EQ(gSent.front().code, "DATAR");
    EXPECT_EQ(gSent.front().to, "Ann");
    EXPECT_EQ(sentWindowMessages(), "WINCR>Ann:story:notes.n1");
    EXPECT_TRUE(gCampaignRoot->findNodeByPath("notes.n1", false)->isHolder(CNetUser::find("Ann")));

    gSent.clear();
    story->share(nullptr);
    EXPECT_EQ(sentWindowMessages(), "WINCR>Ann:story:notes.n1 WINCR>Bob:story:notes.n1");

    gSent.clear();
    story->close(EWindowClose::kNormal);
    EXPECT_EQ(sentWindowMessages(), "WINDQ>Ann:story:notes.n1 WINDQ>Bob:story:notes.n1");

    // Shared under its "shareas" name; closing for all asks for it by that name.
    CWindowInstance* note = openWindow("hostnote");
    CWindowInstance* sheet = openWindow("sheet", "charsheet.Ann");
    ASSERT_TRUE(note && sheet);
    sheet->share(nullptr);
    gSent.clear();
    sheet->close(EWindowClose::kNormal);
    note->close(EWindowClose::kForAllUsers);
    EXPECT_EQ(sentWindowMessages(), "WINDQ>Ann:story: WINDQ>Bob:story:");
}

TEST_F(WindowSharingTest, AClientSharesWithTheHostOnly)
{
    setMode(kNetModeClient);
    gLocalUser.setName("Ann");
    CDataBaseNode* node =
        gCampaignRoot->findOrCreateNode("charsheet.Ann", false, kValueNone, nullptr, kNotifyDefault);
    node->setOwner(CNetUser::findOrCreate("Ann"), true, true);
    CWindowInstance* sheet = openWindow("sheet", "charsheet.Ann");
    ASSERT_TRUE(sheet);
    gSent.clear();
    sheet->share(nullptr);
    EXPECT_EQ(sentWindowMessages(), "WINBQ>:sheet:charsheet.Ann");
    // A client closing its window tells nobody but the host's viewer list.
    gSent.clear();
    sheet->close(EWindowClose::kForAllUsers);
    EXPECT_EQ(sentWindowMessages(), "WINVQ>:sheet:charsheet.Ann:");
    gLocalUser.clear();
}

// A client may have the host share only a sheet players control, and only one whose record it owns;
// everything else changes nothing on the host and reaches nobody.
TEST_F(WindowSharingTest, TheHostChecksWhatAClientAsksToShare)
{
    struct SCase
    {
        const char* what;
        const char* className;
        const char* path;
        bool openFirst;
        const char* windows;
        const char* sent;
    };
    const SCase cases[] = {
        {"own sheet", "sheet", "charsheet.Ann", false, "sheet:charsheet.Ann*",
         "WINCR>Ann:sheet:charsheet.Ann WINCR>Bob:sheet:charsheet.Ann"},
        {"own sheet already open", "sheet", "charsheet.Ann", true, "sheet:charsheet.Ann*",
         "WINCR>Ann:sheet:charsheet.Ann WINCR>Bob:sheet:charsheet.Ann"},
        {"unbound sheet", "sheet", "", false, "sheet:*", "WINCR>Ann:sheet: WINCR>Bob:sheet:"},
        {"another player's sheet", "sheet", "charsheet.Bob", false, "", ""},
        {"another player's open sheet", "sheet", "charsheet.Bob", true, "sheet:charsheet.Bob", ""},
        {"a record nobody has", "sheet", "charsheet.Cy", false, "", ""},
        {"not player-controlled", "story", "notes.n1", false, "", ""},
        {"not player-controlled, open", "story", "notes.n1", true, "story:notes.n1", ""},
        {"unknown class", "nothing", "", false, "", ""},
    };
    for (const SCase& c : cases)
    {
        hostWithPlayers();
        if (c.openFirst)
        {
            ASSERT_TRUE(openWindow(c.className, c.path)) << c.what;
        }
        gSent.clear();
        feed(windowMessage("WINBQ", c.className, c.path), "Ann");
        EXPECT_EQ(openWindows(), c.windows) << c.what;
        EXPECT_EQ(sentWindowMessages(), c.sent) << c.what;
        EXPECT_EQ(gCampaignRoot->findNodeByPath("charsheet.Cy", false), nullptr) << c.what;
        gWindowStack.closeAllWindows();
        clearDatabase();
    }

    // A message cut short is dropped.
    hostWithPlayers();
    CNetMessage cut("WINBQ");
    cut.writeString("sheet");
    feed(std::move(cut), "Ann");
    EXPECT_EQ(openWindows(), "");
    EXPECT_EQ(sentWindowMessages(), "");
}

// A new record for a client's window: only for a class players control and only below its data source in
// the campaign's own data; the asker owns it and alone hears of it.
TEST_F(WindowSharingTest, NewRecordsForAClientStayBelowTheClassData)
{
    struct SCase
    {
        const char* className;
        const char* parent;
        const char* created; // the new record's path, empty for none
    };
    const SCase cases[] = {
        {"sheet", "charsheet", "charsheet.id-00001"},
        {"sheet", "charsheet.party", "charsheet.party.id-00001"},
        {"sheet", "notes", ""},
        {"sheet", "charsheetx", ""},
        {"sheet", "charsheet@lore", ""},
        {"sheet", "", ""},
        {"story", "notes", ""},
        {"nothing", "charsheet", ""},
    };
    for (const SCase& c : cases)
    {
        hostWithPlayers();
        CNetMessage request("WINCQ");
        request.writeString(c.className);
        request.writeString(c.parent);
        feed(std::move(request), "Bob");
        const std::string what = std::string(c.className) + " under '" + c.parent + "'";
        EXPECT_EQ(openWindows(), "") << what;
        if (*c.created)
        {
            CDataBaseNode* record = gCampaignRoot->findNodeByPath(c.created, false);
            ASSERT_TRUE(record) << what;
            EXPECT_EQ(record->getOwner(), CNetUser::find("Bob")) << what;
            EXPECT_EQ(sentWindowMessages(), "WINCR>Bob:sheet:" + std::string(c.created)) << what;
        }
        else
        {
            EXPECT_EQ(sentWindowMessages(), "") << what;
            EXPECT_EQ(gCampaignRoot->findNodeByPath("notes.id-00001", false), nullptr) << what;
            EXPECT_EQ(gCampaignRoot->findNodeByPath("charsheetx", false), nullptr) << what;
        }
        clearDatabase();
    }

    // Two requests make two records with consecutive names.
    hostWithPlayers();
    for (int i = 0; i < 2; ++i)
    {
        CNetMessage request("WINCQ");
        request.writeString("sheet");
        request.writeString("charsheet");
        feed(std::move(request), "Bob");
    }
    EXPECT_EQ(sentWindowMessages(), "WINCR>Bob:sheet:charsheet.id-00001 WINCR>Bob:sheet:charsheet.id-00002");
}

// A client's views are recorded whether or not the window is open on the host, so a window the host opens
// later (a record a player opened and shared) names them; a closed report is always taken. What one user
// may have recorded is bounded: past the bound a new view is dropped and logged, one already held or a
// close still counts.
TEST_F(WindowSharingTest, ViewerReportsAreKeptForWindowsOpenedLaterWithinABoundPerUser)
{
    hostWithPlayers();
    CWindowInstance* story = openWindow("story", "notes.n1");
    ASSERT_TRUE(story);
    auto report = [](const std::string& key, int open, const char* sender)
    {
        CNetMessage message("WINVQ");
        message.writeString(key);
        message.writeInt(open);
        feed(std::move(message), sender);
    };
    auto viewersOf = [](CWindowInstance* window)
    {
        std::vector<std::string> viewers;
        gWindowStack.getViewers(window, viewers);
        std::string text;
        for (const std::string& name : viewers)
            text += (text.empty() ? "" : ",") + name;
        return text;
    };
    report("story:notes.n1", 1, "Ann");
    report("story:notes.n1", 1, "Ann");
    report("story:notes.other", 1, "Ann");
    report("story:notes.other", 1, "Bob");
    EXPECT_EQ(viewersOf(story), "Ann");
    CWindowInstance* other = openWindow("story", "notes.other");
    ASSERT_TRUE(other);
    EXPECT_EQ(viewersOf(other), "Ann,Bob");
    report("story:notes.n1", 0, "Ann");
    EXPECT_EQ(viewersOf(story), "");

    // A key longer than the host keeps, then Bob flooding the host with views of windows it does not have
    // open. (Lines of one shape past the first few a minute are summed up, so Ann's comes first.)
    CLogCapture log;
    report(std::string("story:") + std::string(CWindowStack::kMaxViewerKeyLength, 'x'), 1, "Ann");
    for (size_t i = 0; i < CWindowStack::kMaxViewedWindowsPerUser + 10; ++i)
        report("story:notes.flood" + std::to_string(i), 1, "Bob");
    report("story:notes.n1", 1, "Bob");
    EXPECT_EQ(viewersOf(story), "") << "past the bound nothing new is kept";
    EXPECT_TRUE(log.contains("desktop: Dropped 'WINVQ' from 'Bob' (story:notes.flood"));
    EXPECT_TRUE(log.contains("desktop: Dropped 'WINVQ' from 'Ann' (story:xxxx"));
    report("story:notes.other", 1, "Bob");
    EXPECT_EQ(viewersOf(other), "Ann,Bob") << "a view already held is kept";
    report("story:notes.other", 0, "Bob");
    report("story:notes.n1", 1, "Bob");
    EXPECT_EQ(viewersOf(other), "Ann");
    EXPECT_EQ(viewersOf(story), "Bob") << "a close makes room";
    report("story:notes.n1", 1, "Ann");
    EXPECT_EQ(viewersOf(story), "Bob,Ann") << "the bound is each user's own";
}

// On a client: a shared window opens (or comes back from its icon) with the sender's size and counts as
// shared; the host's close reaches it; what only the host handles is ignored here.
TEST_F(WindowSharingTest, AClientOpensAndClosesWhatTheHostShares)
{
    setMode(kNetModeClient);
    feed(windowMessage("WINCR", "story", "notes.n1", 320, 240), "");
    ASSERT_EQ(openWindows(), "story:notes.n1*");
    CWindowInstance* story = gWindowStack.windows().front();
    EXPECT_EQ(rectText(story->m_rect), "352,264,672,504");
    ASSERT_NE(gCampaignRoot->findNodeByPath("notes.n1", false), nullptr);

    story->toggleMinimized(nullptr);
    ASSERT_TRUE(story->isMinimized());
    feed(windowMessage("WINCR", "story", "notes.n1"), "");
    EXPECT_EQ(gWindowStack.windows().size(), 1u);
    EXPECT_FALSE(story->isMinimized());

    // Requests meant for the host do nothing on a client.
    gSent.clear();
    feed(windowMessage("WINBQ", "sheet", ""), "");
    CNetMessage request("WINCQ");
    request.writeString("sheet");
    request.writeString("charsheet");
    feed(std::move(request), "");
    EXPECT_EQ(openWindows(), "story:notes.n1*");
    EXPECT_EQ(gCampaignRoot->findNodeByPath("charsheet", false), nullptr);
    EXPECT_EQ(sentWindowMessages(), "");

    feed(windowMessage("WINDQ", "story", "notes.other"), "");
    EXPECT_EQ(openWindows(), "story:notes.n1*");
    feed(windowMessage("WINDQ", "story", "notes.n1"), "");
    EXPECT_EQ(openWindows(), "");
}

// The menu's slots ("slot label", a sub-menu's label ending in ">") for the role and the window's state.
TEST_F(WindowSharingTest, TheWindowMenuFollowsRoleAndState)
{
    auto describe = [](CWindowInstance* window)
    {
        std::unique_ptr<CRadialMenu> menu(window->openRadialMenu());
        std::string out;
        for (int slot = 0; menu && slot < 8; ++slot)
        {
            if (menu->getLabel(slot).empty())
                continue;
            out += (out.empty() ? "" : ", ") + std::to_string(slot) + " " + menu->getLabel(slot) +
                   (menu->getSlotValue(24 + slot) ? ">" : "");
        }
        return out;
    };
    defineClass("<windowclass name='minisheet'><datasource name='charsheet'/><sharable/><playercontrol/>"
                "<minimize/><sheetdata/></windowclass>");

    hostWithPlayers();
    CWindowInstance* story = openWindow("story", "notes.n1");
    CWindowInstance* sheet = openWindow("sheet", "charsheet.Ann");
    ASSERT_TRUE(story && sheet);
    EXPECT_EQ(describe(story), "0 Close Window, 1 Minimize, 2 Delete Record>, 6 Share Sheet");
    story->share(nullptr);
    sheet->share(nullptr);
    EXPECT_EQ(describe(story), "0 Close For All, 1 Minimize, 2 Delete Record>, 6 Update Shared Sheet");
    EXPECT_EQ(describe(sheet), "0 Close Window, 1 Minimize, 2 Delete Record>, 6 Update Shared Sheet");
    story->onMenuCommand(5);
    EXPECT_EQ(describe(story), "0 Close For All, 1 Restore, 2 Delete Record>, 6 Update Shared Sheet");
    // Close (1) leaves a shared story open; Close For All (4) closes it for everyone.
    story->onMenuCommand(1);
    ASSERT_EQ(gWindowStack.windows().size(), 2u);
    gSent.clear();
    story->onMenuCommand(4);
    EXPECT_EQ(sentWindowMessages(), "WINDQ>Ann:story:notes.n1 WINDQ>Bob:story:notes.n1");
    EXPECT_EQ(openWindows(), "sheet:charsheet.Ann*");
    // Deleting the record closes its window.
    sheet->onMenuCommand(3);
    EXPECT_EQ(openWindows(), "");
    EXPECT_EQ(gCampaignRoot->findNodeByPath("charsheet.Ann", false), nullptr);
    gWindowStack.closeAllWindows();
    clearDatabase();

    // A client: its own sheet may be shared and deleted; a story the host shared cannot be closed here.
    setMode(kNetModeClient);
    gLocalUser.setName("Ann");
    gCampaignRoot->findOrCreateNode("charsheet.Ann", false, kValueNone, nullptr, kNotifyDefault)
        ->setOwner(CNetUser::findOrCreate("Ann"), true, true);
    gCampaignRoot->findOrCreateNode("charsheet.Bob", false, kValueNone, nullptr, kNotifyDefault)
        ->setOwner(CNetUser::findOrCreate("Bob"), true, true);
    CWindowInstance* own = openWindow("sheet", "charsheet.Ann");
    CWindowInstance* theirs = openWindow("sheet", "charsheet.Bob");
    ASSERT_TRUE(own && theirs);
    EXPECT_EQ(describe(own), "0 Close Window, 1 Minimize, 2 Delete Record>, 6 Share Sheet");
    EXPECT_EQ(describe(theirs), "0 Close Window, 1 Minimize");
    feed(windowMessage("WINCR", "story", "notes.n1"), "");
    CWindowInstance* shared = gWindowStack.findWindow("story", "notes.n1");
    ASSERT_TRUE(shared);
    EXPECT_EQ(describe(shared), "1 Minimize");
    shared->onMenuCommand(1);
    EXPECT_TRUE(gWindowStack.findWindow("story", "notes.n1"));
    gLocalUser.clear();
}

// Panel windows: a locked dynamic panel offers only unlocking; a panel without "dynamic" opens no menu.
TEST_F(WindowSharingTest, PanelWindowsOfferTheirLock)
{
    defineClass("<windowclass name='strip'><sheetdata/></windowclass>");
    auto panel = std::make_shared<CDesktopPanel>();
    panel->m_className = "strip";
    panel->m_name = "p";
    panel->m_dynamic = true;
    panel->m_locked = true;
    auto fixed = std::make_shared<CDesktopPanel>();
    fixed->m_className = "strip";
    fixed->m_name = "q";
    addDesktopPanel("p", panel);
    addDesktopPanel("q", fixed);
    gWindowStack.createPanels();
    ASSERT_EQ(gWindowStack.panelWindows().size(), 2u);
    CWindowInstance* dynamic = gWindowStack.panelWindows()[0];
    ASSERT_EQ(run(dynamic, "self.onLockChanged = function() record('lock') end"), "");
    {
        std::unique_ptr<CRadialMenu> menu(dynamic->openRadialMenu());
        ASSERT_TRUE(menu);
        EXPECT_EQ(menu->getLabel(0), "Unlock Position");
        EXPECT_EQ(menu->getLabel(1), "");
    }
    dynamic->onMenuCommand(6);
    EXPECT_FALSE(panel->m_locked);
    EXPECT_EQ(steps(), "lock");
    {
        std::unique_ptr<CRadialMenu> menu(dynamic->openRadialMenu());
        ASSERT_TRUE(menu);
        EXPECT_EQ(menu->getLabel(0), "Close or Lock");
    }
    EXPECT_EQ(gWindowStack.panelWindows()[1]->openRadialMenu(), nullptr);
    gWindowStack.closeAllWindows();
    for (CWindowInstance* window : std::vector<CWindowInstance*>(gWindowStack.panelWindows()))
        window->close(EWindowClose::kForce);
    clearDesktopPanels();
}
} // namespace
