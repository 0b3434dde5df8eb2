// The desktop's side of the window messages: windows shared by the host or asked for by a client, new
// records for a client's window, closing shared windows, who views which window, and the control queries.
#include "windows/WindowStack.h"

#include "base/Log.h"
#include "base/Session.h"
#include "base/TestTrace.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseValue.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"
#include "windows/MouseTargetHost.h"
#include "windows/WindowClass.h"
#include "windows/WindowControl.h"
#include "windows/WindowInstance.h"

#include <algorithm>

namespace
{
// A window's size as a peer sent it, kept to what a desktop can show.
constexpr int32_t kMaxSharedWindowSize = 16384;

// Puts one form of words on every refusal in this file that names a class and a path; an empty
// path is left out along with its colon. It only logs, so the caller must return by itself.
void logRefused(const char* code, const std::string& sender, const std::string& className,
                const std::string& path, const char* reason)
{
    logMessage(std::string("desktop: Dropped '") + code + "' from " + CNetManager::senderForLog(sender) +
                   " (" + className + (path.empty() ? "" : " : " + path) + "): " + reason,
               kLogNetwork, kLogWarning);
}

// A client may share only what it may change itself: an unbound window, or one whose node it owns.
bool clientOwnsWindowNode(const std::string& path, CNetUser& sender)
{
    if (path.empty())
        return true;
    // Ownership is compared by user pointer. A sender that asClient does not resolve, a path with
    // no node and a desktop without a campaign all end in false.
    CNetUser* user = CNetManager::asClient(sender);
    CDataBaseNode* node = gCampaignRoot ? gCampaignRoot->findNodeByPath(path, false) : nullptr;
    return user && node && node->getOwner() == user;
}

// The parent path names a node of the campaign's own data at or below the class's data source.
bool liesUnderDataSource(const std::string& parent, const std::string& dataSource)
{
    // The test works on the text alone and looks nothing up, so it can run before any node is
    // created.
    if (parent.empty() || parent.find('@') != std::string::npos)
        return false;
    if (dataSource.empty())
        return true;
    // With the data source "charsheet", the parents "charsheet" and "charsheet.id-1" pass, while
    // "charsheets.id-1" fails because the character after the prefix is not a dot. The size test
    // comes first, so that this character exists when it is read.
    return parent == dataSource ||
           (parent.size() > dataSource.size() && parent.compare(0, dataSource.size(), dataSource) == 0 &&
            parent[dataSource.size()] == '.');
}

void receiveWINCR(CNetMessage& message, CNetUser& sender)
{
    gWindowStack.handleShareWindow(message, EShareSource::kHost, sender);
}

// The message code settles the source: under kClient the handler checks class and ownership first,
// and passes the window on after opening it.
void receiveWINBQ(CNetMessage& message, CNetUser& sender)
{
    gWindowStack.handleShareWindow(message, EShareSource::kClient, sender);
}

void receiveWINCQ(CNetMessage& message, CNetUser& sender)
{
    gWindowStack.handleNewWindowRequest(message, sender);
}

void receiveWINDQ(CNetMessage& message, CNetUser&)
{
    gWindowStack.handleCloseSharedWindow(message);
}

void receiveWINVQ(CNetMessage& message, CNetUser& sender)
{
    gWindowStack.handleViewerUpdate(message, sender);
}

void receiveCTLVQ(CNetMessage& message, CNetUser& sender)
{
    gWindowStack.handleControlValueQuery(message, sender);
}

void receiveCTLVR(CNetMessage& message, CNetUser&)
{
    gWindowStack.handleControlValueReply(message);
}
} // namespace

// Ties each message code to its receiver above. The receivers work on gWindowStack, whichever
// desktop this is called on.
void CWindowStack::installMessageHandlers()
{
    CNetManager::setMessageHandler("WINCR", receiveWINCR);
    CNetManager::setMessageHandler("WINBQ", receiveWINBQ);
    CNetManager::setMessageHandler("WINCQ", receiveWINCQ);
    CNetManager::setMessageHandler("WINDQ", receiveWINDQ);
    CNetManager::setMessageHandler("WINVQ", receiveWINVQ);
    CNetManager::setMessageHandler("CTLVQ", receiveCTLVQ);
    CNetManager::setMessageHandler("CTLVR", receiveCTLVR);
}

// Opens a window that a peer shares, or brings forward the one already open for the same class and
// path. Many of the steps can end the window's life, through a script for instance, so the
// reference "alive" is asked again before the window is used further.
void CWindowStack::handleShareWindow(CNetMessage& message, EShareSource source, CNetUser& from)
{
    const bool fromClient = source == EShareSource::kClient;
    const std::string& sender = from.getName();
    const char* code = fromClient ? "WINBQ" : "WINCR";
    // The reads follow the order of the fields in the message and must not be swapped. One isBad
    // test after the last read covers all four.
    const std::string className = message.readString();
    const std::string path = message.readString();
    // A negative size becomes 0 and 20000 becomes 16384. The clamped values serve both the opening
    // size and the view scale below.
    const int32_t width = std::clamp(message.readInt(), 0, kMaxSharedWindowSize);
    const int32_t height = std::clamp(message.readInt(), 0, kMaxSharedWindowSize);
    if (message.isBad())
    {
        logRefused(code, sender, className, path, "the message is cut short");
        return;
    }
    // Holding the shared pointer here keeps the class alive to the end of the method, though its
    // fields are still read after calls that may run other code.
    std::shared_ptr<CWindowClass> windowClass = findWindowClassShared(className);
    if (fromClient)
    {
        if (!windowClass || !windowClass->m_playerControl)
        {
            logRefused(code, sender, className, path, "not a window class that players control");
            return;
        }
        if (!clientOwnsWindowNode(path, from))
        {
            logRefused(code, sender, className, path, "the sender does not own the record");
            return;
        }
    }

    // An open window is reused, never doubled: it is marked shared and restored if minimized, and
    // the size in the message is not applied.
    if (CWindowInstance* window = findWindow(className, path))
    {
        const CMouseTargetRef alive = window->ref();
        window->setShared(true);
        if (window->isMinimized())
            window->toggleMinimized(nullptr);
        if (fromClient && alive.get())
            window->share(nullptr);
        return;
    }
    // Tested after the search for an open window, so a host's share of an unknown class is dropped
    // without a log line.
    if (!windowClass)
        return;
    auto* window = new CWindowInstance(windowClass);
    const CMouseTargetRef alive = window->ref();
    // Marked before the initialization, so that whatever runs during it already finds the window
    // shared.
    window->setShared(true);
    window->initializeFromPath(path, false);
    if (!alive.get())
        return;
    // A window from a larger desktop than this one, which would cover all of it, opens at its class's own
    // size where that fits.
    RECT client;
    const bool hasClient = getUiClientRect(client);
    int32_t openWidth = width;
    int32_t openHeight = height;
    // One side too large is enough. Sent 2500 x 1400 to a desktop of 1920 x 1080, a class default
    // of 600 x 800 is used instead; a default of 600 x 1200 would not fit, so the sent size stays
    // and is left to the fitting steps below. Testing hasClient first keeps the unset rectangle
    // from being read.
    if (hasClient && (width > rectWidth(client) || height > rectHeight(client)) && windowClass->m_hasSize &&
        windowClass->m_defaultWidth > 0 && windowClass->m_defaultWidth <= rectWidth(client) &&
        windowClass->m_defaultHeight > 0 && windowClass->m_defaultHeight <= rectHeight(client))
    {
        openWidth = windowClass->m_defaultWidth;
        openHeight = windowClass->m_defaultHeight;
    }
    window->setSize(openWidth, openHeight, false);
    if (!alive.get())
        return;
    addWindow(window);
    if (!windowClass->m_hasPosition && hasClient)
    {
        // move takes a distance, not a position. On a desktop from 0 to 1920, a window from 100 to
        // 700 gets (100 + 1920 - 700 - 0) / 2 - 100 = 560 and lands at 660 to 1260, with 660 free
        // on both sides.
        const RECT& r = window->m_rect;
        window->move((r.left + client.right - r.right - client.left) / 2 - r.left,
                     (r.top + client.bottom - r.bottom - client.top) / 2 - r.top, true);
    }
    // The sender's desktop may be larger than this one, or drawn at a smaller scale.
    if (alive.get())
        fitOnDesktop(window);
    if (alive.get())
        fitOpeningWindow(window);
    // A window made smaller than the sender's shows the sender's view of its pictures zoomed out as much.
    if (alive.get() && width > 0 && height > 0)
        window->setSharedViewScale(std::min({1.0f, float(rectWidth(window->m_rect)) / float(width),
                                             float(rectHeight(window->m_rect)) / float(height)}));
    if (alive.get())
        testTrace("window opened " + className);
    if (fromClient && alive.get())
        window->share(nullptr);
}

// Brings one user up to date with the windows already shared, in the order of m_windows; panel
// windows are not walked. The list is read in place, so sending must not add or remove windows.
void CWindowStack::sendSharedWindowsTo(CNetUser& user)
{
    if (!CNetManager::isHost())
        return;
    for (CWindowInstance* window : m_windows)
    {
        if (window->isSharedWithArrival(user))
            window->sendShareMessage(&user);
    }
}

// The host makes the record for a client: it creates a child node, runs a temporary window over
// it, gives the client ownership, shares the window with that client and closes its own.
void CWindowStack::handleNewWindowRequest(CNetMessage& message, CNetUser& from)
{
    const std::string& sender = from.getName();
    const std::string className = message.readString();
    const std::string parentPath = message.readString();
    if (message.isBad())
    {
        logRefused("WINCQ", sender, className, parentPath, "the message is cut short");
        return;
    }
    std::shared_ptr<CWindowClass> windowClass = findWindowClassShared(className);
    CNetUser* user = CNetManager::asClient(from);
    if (!windowClass || !windowClass->m_playerControl || !user)
    {
        logRefused("WINCQ", sender, className, parentPath, "not a window class that players control");
        return;
    }
    // This must stay ahead of findOrCreateNode, which would otherwise create the missing nodes of
    // a refused path.
    if (!liesUnderDataSource(parentPath, windowClass->m_dataSource))
    {
        logRefused("WINCQ", sender, className, parentPath, "the record would lie outside the class's data");
        return;
    }
    CDataBaseNode* parent = gCampaignRoot ? gCampaignRoot->findOrCreateNode(parentPath, false, kValueNone,
                                                                            nullptr, kNotifyDefault)
                                          : nullptr;
    CDataBaseNode* child =
        parent ? parent->createChild(parent->makeUniqueChildName(), kValueNone, kNotifyDefault) : nullptr;
    if (!child)
        return;
    auto* window = new CWindowInstance(windowClass);
    const CMouseTargetRef alive = window->ref();
    window->initialize(child, false);
    // Set before the test of "alive", so that the record gets its owner even when the
    // initialization has closed the window.
    child->setOwner(user, true, false);
    if (!alive.get())
        return;
    // The client receives the record with its owner, then opens the window; the host keeps no window.
    window->share(user);
    if (!alive.get())
        return;
    // Unshared first, so that the close finds a window that is no longer shared; the client's own
    // is meant to stay open. This window was never handed to addWindow.
    window->setShared(false);
    window->close(EWindowClose::kForce | EWindowClose::kSkipCloseEvent);
}

// Class name and path together pick the window. A message that matches none is ignored, since the
// window may be closed here already.
void CWindowStack::handleCloseSharedWindow(CNetMessage& message)
{
    const std::string className = message.readString();
    const std::string path = message.readString();
    if (message.isBad())
        return;
    if (CWindowInstance* window = findWindow(className, path))
        window->close(EWindowClose::kNormal);
}

void CWindowStack::handleViewerUpdate(CNetMessage& message, CNetUser& sender)
{
    if (CNetManager::asClient(sender) == nullptr)
        return;
    const std::string key = message.readString();
    const bool open = message.readInt() != 0;
    if (message.isBad())
        return;
    // Views of windows not open here are kept too (the host may open the window later); what one user may
    // have recorded is bounded, in number and in the length of each key.
    if (open && !mayRecordViewer(key, sender.getName()))
    {
        // The key comes from the sender and may be long, so the log shows its first 80 characters.
        logMessage("desktop: Dropped 'WINVQ' from '" + sender.getName() + "' (" + key.substr(0, 80) +
                       "): more windows viewed than the host keeps",
                   kLogNetwork, kLogWarning);
        return;
    }
    // A report of a closed view never meets the limit above, even from a user who has reached it.
    updateViewer(key, sender.getName(), open);
}

// The control itself answers the client who asked. When the window or the control is not found
// here, nothing is sent back.
void CWindowStack::handleControlValueQuery(CNetMessage& message, CNetUser& sender)
{
    const std::string className = message.readString();
    const std::string path = message.readString();
    const std::string controlName = message.readString();
    CNetUser* user = CNetManager::asClient(sender);
    if (message.isBad() || controlName.empty() || !user)
        return;
    if (CWindowInstance* window = findWindow(className, path))
    {
        if (CWindowControl* control = window->findControl(controlName))
            control->answerValueQuery(user);
    }
}

// Reads just the three names that lead to the control. The rest of the message is left for
// receiveValueReply, so no further field may be read here.
void CWindowStack::handleControlValueReply(CNetMessage& message)
{
    const std::string className = message.readString();
    const std::string path = message.readString();
    const std::string controlName = message.readString();
    if (message.isBad() || controlName.empty())
        return;
    if (CWindowInstance* window = findWindow(className, path))
    {
        if (CWindowControl* control = window->findControl(controlName))
            control->receiveValueReply(message);
    }
}
