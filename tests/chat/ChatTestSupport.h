// Chat tests: a window holding the chat window and the entry box on the desktop's window stack, over the
// recording drawing backend, with fixed-width test fonts under the chat's font names, die shapes and
// icons of known sizes, a settable current identity, the Comm package published, and every message
// the network manager queues recorded.
#pragma once

#include "base/Session.h"
#include "chat/ChatDelivery.h"
#include "chat/ChatEntry.h"
#include "chat/ChatEntryBox.h"
#include "chat/ChatLighting.h"
#include "chat/ChatSessionSeam.h"
#include "chat/ChatWindow.h"
#include "chat/CommManager.h"
#include "chat/DieBox.h"
#include "chat/DieShapeSeam.h"
#include "chat/PollBox.h"
#include "controls/ControlsTestSupport.h"
#include "controls/FormattedTextTestSupport.h"
#include "platform/Socket.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"
#include "render/DieType.h"
#include "support/TestSupport.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

// Answers die shape queries from maps that a test fills directly, so a shape exists as soon as its
// bare name is in m_icons. The bitmaps are held as plain pointers and never freed here; whoever
// adds one must keep it alive for as long as the shape can be looked up.
class CTestDieShapes : public IDieShapeSource
{
public:
    bool hasDieShape(const std::string& name) override
    {
        // One leading minus is dropped, so "-d6" finds the entry "d6". The empty check comes
        // first, and an empty name is looked up as it is.
        const std::string bare = !name.empty() && name[0] == '-' ? name.substr(1) : name;
        return m_icons.count(bare) != 0;
    }
    CBitmap* dieShapeIcon(const std::string& name) override
    {
        const std::string bare = !name.empty() && name[0] == '-' ? name.substr(1) : name;
        auto found = m_icons.find(bare);
        return found == m_icons.end() ? nullptr : found->second;
    }
    // Gives -1 for a name without an icon, the borrowed die type for a custom die, and otherwise
    // the type index of the bare name: "-d20" is looked up as "d20" and, unless listed in
    // m_customModels, yields dieTypeIndex("d20").
    int dieShapeModel(const std::string& name) override
    {
        const std::string bare = !name.empty() && name[0] == '-' ? name.substr(1) : name;
        if (!m_icons.count(bare))
            return -1;
        auto custom = m_customModels.find(bare);
        return custom == m_customModels.end() ? dieTypeIndex(bare) : custom->second;
    }
    bool isBuiltInDieShape(const std::string& name) override
    {
        // The name is matched exactly as given, so a leading minus is not dropped here as it is in
        // the lookups above.
        return m_icons.count(name) != 0 && m_customModels.count(name) == 0;
    }
    bool dieShapeHasScript(const std::string& name) override
    {
        return m_scripted.count(name) != 0 || m_onValue.count(name) != 0;
    }
    void enableDieShapePosition(const std::string& name) override { m_enabled.insert(name); }
    // Succeeds only for a name that has a position and was enabled beforehand; otherwise x and y
    // are left untouched.
    bool dieShapePosition(const std::string& name, int& x, int& y) override
    {
        auto found = m_positions.find(name);
        if (found == m_positions.end() || !m_enabled.count(name))
            return false;
        x = found->second.first;
        y = found->second.second;
        return true;
    }
    int applyDieShapeOnValue(const std::string& name, int result) override
    {
        auto found = m_onValue.find(name);
        // A shape without an "onValue" keeps the rolled result unchanged.
        return found == m_onValue.end() ? result : found->second(result);
    }
    std::map<std::string, CBitmap*> m_icons;
    // Custom dice (also named in m_icons) and the die type whose solid each borrows.
    std::map<std::string, int> m_customModels;
    // Shapes with a script: those named here and those with an "onValue" below.
    std::set<std::string> m_scripted;
    // The "onValue" of shapes with a script.
    std::map<std::string, std::function<int(int)>> m_onValue;
    std::map<std::string, std::pair<int, int>> m_positions;
    std::set<std::string> m_enabled;
};

// Stands in for the chat's session with plain fields that a test may set at any time, before or
// after the window opens.
class CTestChatSession : public IChatSession
{
public:
    bool getCurrentIdentity(std::string& label, std::string& mood) override
    {
        label = m_label;
        mood = m_mood;
        // An empty label means there is no current identity. Both outputs are written even then,
        // so the mood can be filled in although the result is false.
        return !m_label.empty();
    }
    void setCurrentIdentityMood(const std::string& mood) override { m_mood = mood; }
    std::vector<std::string> activeUserNames() override { return m_active; }
    std::string chatLogPath() override { return m_logPath; }

    std::string m_label;
    std::string m_mood;
    std::vector<std::string> m_active;
    std::string m_logPath;
};

struct SQueued
{
    std::string code;
    std::string recipient;
    CNetMessage message;
};

// The list is a function-local static, so it outlives each test; SetUp empties it to keep one
// test's messages out of the next.
inline std::vector<SQueued>& queuedMessages()
{
    static std::vector<SQueued> queued;
    return queued;
}

// Replaces process-wide state (seams, layouts, the local user, the queue observer) in SetUp and
// undoes it in TearDown. The base fixture is set up first and torn down last, so its services are
// there for both.
class CChatFixture : public CControlsFixture
{
protected:
    void SetUp() override
    {
        CControlsFixture::SetUp();
        setControlCreator("chatwindow", &CChatWindow::create);
        setControlCreator("chatentry", &CChatEntryBox::create);
        for (const char* name : {"chatfont", "systemfont", "oocfont", "emotefont", "narratorfont",
                                 "defaultstringcontrol", "diemod", "dieresult", "sans"})
            gResourceTable.registerFont(name, makeFormattedTestFont());
        // The map key is the bare shape name, while the icon is registered with a "die_" prefix.
        // Other shapes, such as "d10", stay unknown until a test adds them.
        for (const char* shape : {"d4", "d6", "d8", "d20", "dF"})
            m_dieShapes.m_icons[shape] = addIcon(std::string("die_") + shape, 20, 20);
        addIcon("link", 16, 16);
        addIcon("poll_empty", 20, 20);
        addIcon("poll_yes", 20, 20);
        addIcon("poll_no", 20, 20);
        // install hands back the source that was active before; it is kept so that TearDown can
        // put it back.
        m_previousShapes = dieShapeSeam().install(&m_dieShapes);
        m_previousSession = chatSessionSeam().install(&m_session);
        m_session.m_logPath = m_logDir.path() + "chatlog.html";
        // Both layouts are globals, so they return to their defaults here in case an earlier test
        // changed them.
        gDieBoxLayout = SDieBoxLayout();
        gPollBoxLayout = SPollBoxLayout();
        gPollBoxLayout.emptyIconName = "poll_empty";
        gPollBoxLayout.positiveIconName = "poll_yes";
        gLocalUser.setName("Ann");
        installChatMessageHandlers();
        CNetManager::setMessageHandler("CLRPR", handleLightingMessage);
        queuedMessages().clear();
        CNetManager::setQueueObserver(
            [](const CNetMessage& message, const std::string& recipient)
            {
                // The observed message is const, so framing and the start of reading are done on a
                // copy, which is then stored ready for a test to read.
                CNetMessage copy(message);
                copy.prepareFrame();
                copy.beginRead();
                queuedMessages().push_back(SQueued{copy.getCode(), recipient, copy});
            });
        gCommManager.publishScriptPackage();
    }
    void TearDown() override
    {
        // Detached first, so that nothing queued during the rest of the teardown is recorded.
        CNetManager::setQueueObserver(nullptr);
        CNetManager::setHasSession(false);
        gSession.setNetMode(kNetModeNone);
        gCommManager.destroyScriptObject();
        gCommManager.forgetSlashHandlers();
        // The installed shapes and session are members of this fixture, so the seams must let go
        // of them before it is destroyed.
        dieShapeSeam().install(m_previousShapes);
        chatSessionSeam().install(m_previousSession);
        gLocalUser.clear();
        resetLighting();
        CControlsFixture::TearDown();
    }

    // A session in the mode (with a network manager for the network modes), then the chat window and
    // entry box in one window; the chat window is 300 x 200 at (20, 20) inside the window.
    void openChat(ENetMode mode, const std::string& entryScript = "", const std::string& chatScript = "")
    {
        // The mode and the session flag are set before the sheet is opened, so the controls are
        // created with both already in place.
        gSession.setNetMode(mode);
        if (mode == kNetModeHost || mode == kNetModeClient)
            CNetManager::setHasSession(true);
        m_window =
            openSheet("<chatwindow name='chat'><bounds>20,20,300,200</bounds><linkicon normal='link'/>"
                      "<script>" +
                          chatScript +
                          "</script></chatwindow>"
                          "<chatentry name='entry'><bounds>20,240,300,20</bounds><chatwindow name='chat'/>"
                          "<script>" +
                          entryScript + "</script></chatentry>",
                      false);
        // A failed assertion leaves only this method, not the calling test; a test that goes on to
        // use these globals should check HasFatalFailure() first.
        ASSERT_NE(gChatWindow, nullptr);
        ASSERT_NE(gChatEntryBox, nullptr);
    }

    // The texts of the chat's entries, oldest first.
    static std::vector<std::string> entryTexts()
    {
        std::vector<std::string> texts;
        if (gChatWindow)
            for (const auto& entry : gChatWindow->getEntries())
                texts.push_back(entry->getMessage().text);
        return texts;
    }
    // Null without a chat window or entries. The pointer refers to the message inside the newest
    // entry, so it must not be used after that entry is gone.
    static const CChatMessage* lastMessage()
    {
        if (!gChatWindow || gChatWindow->getEntries().empty())
            return nullptr;
        return &gChatWindow->getEntries().back()->getMessage();
    }
    static std::vector<std::string> queuedCodes()
    {
        std::vector<std::string> codes;
        // Each item joins code and recipient in queue order: code "CLRPR" for "Bob" gives
        // "CLRPR>Bob", and an empty recipient gives "CLRPR>".
        for (const SQueued& queued : queuedMessages())
            codes.push_back(queued.code + ">" + queued.recipient);
        return codes;
    }

    CTestDieShapes m_dieShapes;
    CTestChatSession m_session;
    IDieShapeSource* m_previousShapes = nullptr;
    IChatSession* m_previousSession = nullptr;
    CTempDir m_logDir;
    // Null until openChat has run; this fixture does not delete it.
    CWindowInstance* m_window = nullptr;
};
