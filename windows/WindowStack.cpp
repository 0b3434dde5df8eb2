/*
 * Keeps the open windows and the panel windows of the desktop and carries them from opening to
 * closing. The free windows are held back to front, so the last one is in front, and the top-level
 * mouse targets are updated together with that order. Opening resolves a data node, initializes
 * the window, puts it in the list, tells the scripts and then fits it beside the panels; closing
 * records its state and tells the scripts before it leaves the list. Scripts can run in the middle
 * of many of these steps and close windows, so the code works on snapshots and checks references
 * before using a window again. Viewer entries, keyed by class name and node path, record which
 * users have which windows open.
 */
#include "windows/WindowStack.h"

#include "base/Log.h"
#include "base/Session.h"
#include "base/TestTrace.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseValue.h"
#include "database/ModuleRoots.h"
#include "platform/Shell.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"
#include "render/Frame.h"
#include "render/Graphics.h"
#include "render/RenderFiles.h"
#include "script/ScriptEngine.h"
#include "windows/DesktopPanel.h"
#include "windows/HotKeyBar.h"
#include "windows/MouseTarget.h"
#include "windows/MouseTargetHost.h"
#include "windows/WindowClass.h"
#include "windows/WindowInstance.h"

#include <lua.hpp>

#include <algorithm>

CWindowStack gWindowStack;

namespace
{
// Holds references in place of raw pointers: an entry whose window dies while the caller loops
// resolves to null. Windows opened meanwhile are not in the snapshot.
std::vector<CMouseTargetRef> snapshotOf(const std::vector<CWindowInstance*>& windows)
{
    std::vector<CMouseTargetRef> snapshot;
    snapshot.reserve(windows.size());
    for (CWindowInstance* window : windows)
        snapshot.push_back(window->ref());
    return snapshot;
}

bool matches(const CWindowInstance* window, const std::string& className, bool skipSoftClosed)
{
    return window->getClass() && window->getClass()->m_name == className &&
           !(skipSoftClosed && window->isSoftClosed());
}

// Moves a window the least distance that brings it inside a rectangle, its top left corner first.
void moveInside(CWindowInstance& window, const RECT& room)
{
    // A reference, so it follows the window. Both distances are worked out before move() changes
    // the rectangle.
    const RECT& r = window.m_rect;
    int dx = r.right > room.right ? room.right - r.right : 0;
    int dy = r.bottom > room.bottom ? room.bottom - r.bottom : 0;
    // The left edge wins when the window is too wide. In a room from 0 to 800, a window from 100
    // to 1000 first gets dx = -200, which would put its left at -100; dx becomes -100 and the
    // window lies from 0 to 900.
    if (r.left + dx < room.left)
        dx = room.left - r.left;
    if (r.top + dy < room.top)
        dy = room.top - r.top;
    if (dx != 0 || dy != 0)
        window.move(dx, dy, true);
}
} // namespace

CSeam<IWindowStackHost>& windowStackHostSeam()
{
    // Created on first use, so it is ready even if another global's constructor asks for it during
    // start-up.
    static CSeam<IWindowStackHost> seam;
    return seam;
}

CBitmap* findWindowIcon(const std::string& name)
{
    return !name.empty() ? windowStackHostSeam()->findIcon(name) : nullptr;
}

CSeam<IDesktopHost>& desktopHostSeam()
{
    static CSeam<IDesktopHost> seam;
    return seam;
}

CWindowStack::CWindowStack() : CScriptBase("Interface")
{
    setScriptOwner(this);
}

CWindowStack::~CWindowStack() = default;

// Panels are created and laid out before onDesktopInit fires, so its handlers find them in place.
void CWindowStack::initDesktop()
{
    createPanels();
    refreshLayout();
    lua_State* L = gScriptState;
    if (L && lua_checkstack(L, 4) && pushExistingScriptObject())
    {
        fireEvent(L, "onDesktopInit", 0);
        lua_pop(L, 1);
    }
}

// The event fires while the windows are still open; only then are they closed.
void CWindowStack::closeDesktop()
{
    lua_State* L = gScriptState;
    if (L && lua_checkstack(L, 4) && pushExistingScriptObject())
    {
        fireEvent(L, "onDesktopClose", 0);
        lua_pop(L, 1);
    }
    closeAllWindows();
}

void CWindowStack::closeAllWindows()
{
    // Stays set through all the closing below, including the scripts it runs, and is cleared as
    // the last step.
    m_closingDesktop = true;
    // Always the current first element: a closing window's scripts may close others.
    while (!m_panelWindows.empty())
    {
        CWindowInstance* window = m_panelWindows.front();
        window->close(EWindowClose::kForce);
        // A window that refused to go (it was closing already) is dropped from the list here.
        if (!m_panelWindows.empty() && m_panelWindows.front() == window)
            m_panelWindows.erase(m_panelWindows.begin());
    }
    // A window's onClose (or an onWindowClosed handler) may open other windows. Each round closes a
    // snapshot of the open windows, front to back; the windows opened meanwhile go in the next round. The
    // last rounds run no onClose, and what is still open after them is dropped, so the close always ends.
    constexpr int kScriptedRounds = 8;
    // Ten rounds: 0 to 7 run onClose, 8 and 9 skip it, and reaching round 10 with windows left
    // gives up and empties the list.
    constexpr int kMaxRounds = kScriptedRounds + 2;
    for (int round = 0; !m_windows.empty(); ++round)
    {
        // Scripts of the round before may have set a modal window again. It must not be raised or
        // held in front while everything closes.
        m_modalWindow = nullptr;
        if (round == kScriptedRounds)
            logMessage("Windows kept opening while the desktop closed; the rest close without onClose",
                       kLogRuleset, kLogWarning);
        if (round == kMaxRounds)
        {
            logMessage("Windows kept opening while the desktop closed; " + std::to_string(m_windows.size()) +
                           " left open",
                       kLogRuleset, kLogError);
            m_windows.clear();
            break;
        }
        const EWindowClose flags = round < kScriptedRounds
                                       ? EWindowClose::kForce
                                       : EWindowClose::kForce | EWindowClose::kSkipCloseEvent;
        // The reverse iterators give front to back, since the front window is last in m_windows.
        const std::vector<CWindowInstance*> snapshot(m_windows.rbegin(), m_windows.rend());
        for (CWindowInstance* window : snapshot)
        {
            // An earlier close in this round may have taken this window along. contains() only
            // compares addresses, so asking it about a window that is gone reads nothing from it.
            if (!contains(window))
                continue;
            window->close(flags);
            // A window that refused to go (it was closing already) is dropped from the list here.
            if (contains(window))
                std::erase(m_windows, window);
        }
    }
    m_modalWindow = nullptr;
    m_viewers.clear();
    m_closingDesktop = false;
}

// Lays out the panels first and then brings the windows back onto the desktop. Both loops run over
// references, as moving or resizing a window may end others.
void CWindowStack::refreshLayout()
{
    layoutPanels();
    if (desktopHostSeam().get())
        desktopHostSeam()->repositionDieShapes();
    for (const CMouseTargetRef& ref : snapshotOf(m_windows))
    {
        // A desktop that shrank keeps every window's title and close button in reach.
        if (auto* window = static_cast<CWindowInstance*>(ref.get()))
            fitOnDesktop(window);
    }
    for (const CMouseTargetRef& ref : snapshotOf(m_panelWindows))
    {
        auto* window = static_cast<CWindowInstance*>(ref.get());
        // A panel that was not moved stays where the panel layout put it; moved panels and panel
        // windows without a panel are pulled back into view.
        if (window && (!window->getPanel() || window->getPanel()->m_moved))
            keepOnDesktop(window);
    }
}

// Finds the node for a new window, or creates it. An existing node is returned at once; otherwise
// the module named in the path is loaded if needed and the node created with the rights at hand. A
// null result with refused set means that the module did not load, and createWindow then adds no
// message of its own.
CDataBaseNode* CWindowStack::resolveWindowNode(const std::string& className, const std::string& dataSource,
                                               const std::string& nodePath, bool allowUnowned, bool& refused)
{
    refused = false;
    CDataBaseNode* root = gCampaignRoot;
    if (!root)
        return nullptr;
    // The path is looked up below the class's data source, or below the campaign root when the
    // class has none.
    CDataBaseNode* base = dataSource.empty() ? root : root->findNodeByPath(dataSource, false);
    if (CDataBaseNode* node = base ? base->findNodeByPath(nodePath, false) : nullptr)
        return node;
    // In "npc.id-1@Lib" the module is "Lib". A path that ends in "@" names no module, and "*"
    // stands for no particular one, so neither loads anything.
    const size_t at = nodePath.find('@');
    if (at != std::string::npos && at + 1 < nodePath.size())
    {
        const std::string module = nodePath.substr(at + 1);
        if (module != "*" && !CModuleRoots::isModuleLoaded(module))
        {
            // The module is checked once more after the load, because a true result alone does not
            // prove that it is there.
            if (!desktopHostSeam().get() ||
                !desktopHostSeam()->loadReferencedModule(module, className, nodePath) ||
                !CModuleRoots::isModuleLoaded(module))
            {
                refused = true;
                return nullptr;
            }
        }
    }
    // Creates the data source node first where it is missing, then the path below it. If the
    // source cannot be had, nothing is created and the result is null.
    auto findOrCreate = [&](CNetUser* owner) -> CDataBaseNode*
    {
        CDataBaseNode* from =
            dataSource.empty() ? root : root->findOrCreateNode(dataSource, false, kValueNone, owner, 0);
        return from ? from->findOrCreateNode(nodePath, false, kValueNone, owner, 0) : nullptr;
    };
    if (hasHostRights())
        return findOrCreate(nullptr);
    // Without host rights the node is created in the local user's name. Only if that fails, and
    // the caller allows it, is it tried without an owner.
    CDataBaseNode* node = findOrCreate(CNetUser::getLocalUser());
    if (!node && allowUnowned)
        node = findOrCreate(nullptr);
    return node;
}

// Creates a window without looking for one already open; callers search first. Returns null for an
// unknown class, a node that cannot be had, or a window that closed itself while opening.
CWindowInstance* CWindowStack::createWindow(const std::string& className, const std::string& nodePath,
                                            bool allowUnowned)
{
    // The shared pointer holds the class for the whole call, even if scripts run by the window
    // drop it from the class list.
    std::shared_ptr<CWindowClass> windowClass = findWindowClassShared(className);
    if (!windowClass)
    {
        logMessage("desktop: Unable to create window with invalid class (" + className +
                       (nodePath.empty() ? "" : " : " + nodePath) + ")",
                   kLogRuntime, kLogError);
        return nullptr;
    }
    CDataBaseNode* node = nullptr;
    // An empty path is no error: the window is then created without a node.
    if (!nodePath.empty())
    {
        bool refused = false;
        node = resolveWindowNode(className, windowClass->m_dataSource, nodePath, allowUnowned, refused);
        if (refused)
            return nullptr;
        if (!node)
        {
            if (desktopHostSeam().get())
                desktopHostSeam()->addSystemMessage(
                    "Unable to create window with data source (" + className + " : " + nodePath +
                    (windowClass->m_dataSource.empty() ? "" : " : " + windowClass->m_dataSource) + ")");
            return nullptr;
        }
    }
    auto* window = new CWindowInstance(windowClass);
    const CMouseTargetRef alive = window->ref();
    window->initialize(node, false);
    // A window may close itself from its own onInit.
    if (!alive.get())
        return nullptr;
    // The order matters to scripts: the window is in the list and has its saved state when
    // onWindowOpened fires, so a handler can find it and read its place.
    addWindow(window);
    applySavedState(window);
    fireWindowOpened(window);
    if (!alive.get())
        return nullptr;
    // A rectangle saved on a larger desktop, or a class's size, may not fit this one; at a large scale it
    // may not fit beside the panels.
    fitOnDesktop(window);
    // Fitting can resize the window and so run its scripts; the second fit may only follow if the
    // window outlived the first.
    if (alive.get())
        fitOpeningWindow(window);
    if (!alive.get())
        return nullptr;
    // The table as the last session left it: what was shown to everyone then is shown to everyone again.
    if (CNetManager::isHost() && m_sharedWhenLeft.count({window->getNodePath(), className}) != 0)
    {
        window->share(nullptr);
        if (!alive.get())
            return nullptr;
    }
    testTrace("window opened " + className);
    return window;
}

// Restores a minimized window or raises one that is not. Returns null if the window ended in the
// process, so callers must go on with the result and not with their old pointer.
CWindowInstance* CWindowStack::showOpenWindowAgain(CWindowInstance* window)
{
    const CMouseTargetRef alive = window->ref();
    if (window->isMinimized())
        window->toggleMinimized(nullptr);
    else
        bringWindowToFront(window);
    return alive.get() ? window : nullptr;
}

// Shows the open window of this class and node, or creates it if there is none, so repeated calls
// do not pile up copies.
CWindowInstance* CWindowStack::openWindowByPath(const std::string& className, const std::string& nodePath,
                                                bool allowUnowned)
{
    // The class name "url" opens no window. The path is then a web address for the desktop's
    // browser, text that is no web link is ignored, and the result is null either way.
    if (className == "url")
    {
        if (qmplat::isWebLink(nodePath))
            qmplat::openWithDesktop(nodePath);
        return nullptr;
    }
    CWindowInstance* window = findWindow(className, nodePath);
    if (window)
    {
        window = showOpenWindowAgain(window);
        if (!window)
            return nullptr;
    }
    else
        window = createWindow(className, nodePath, allowUnowned);
    if (window)
        keepOnDesktop(window);
    return window;
}

// Works like openWindowByPath with the node already at hand. A null node finds or creates a window
// without one, and creation does not fall back to an unowned node.
CWindowInstance* CWindowStack::openWindowByNode(const std::string& className, CDataBaseNode* node)
{
    CWindowInstance* window = findWindowByNode(className, node);
    if (window)
    {
        window = showOpenWindowAgain(window);
        if (!window)
            return nullptr;
    }
    else
        window = createWindow(className, node ? node->getFullPath(true) : std::string(), false);
    if (window)
        keepOnDesktop(window);
    return window;
}

CWindowInstance* CWindowStack::toggleWindowByPath(const std::string& className, const std::string& nodePath,
                                                  bool toggle)
{
    CWindowInstance* window = findWindow(className, nodePath);
    if (!window)
        return createWindow(className, nodePath, true);
    const CMouseTargetRef alive = window->ref();
    // Only a window that is in front and not minimized is closed. One that is behind others or
    // minimized is shown first, so a second call is needed to close it.
    if (toggle && !window->isMinimized() && window == getTopWindow())
    {
        window->close(EWindowClose::kNormal);
        return nullptr;
    }
    if (window->isMinimized())
        window->toggleMinimized(nullptr);
    else
        bringWindowToFront(window);
    if (!alive.get())
        return nullptr;
    // The check above covers scripts run by raising the window; moving it may run more, hence the
    // second check in the return.
    keepOnDesktop(window);
    return alive.get() ? window : nullptr;
}

// Finds the first match, looking through the free windows before the panel windows. An empty path
// matches only a window whose own path is empty.
CWindowInstance* CWindowStack::findWindow(const std::string& className, const std::string& nodePath,
                                          bool skipSoftClosed) const
{
    if (!nodePath.empty())
    {
        // A path is matched by the node it leads to and not by its text. It starts at the campaign
        // root, without the class's data source.
        CDataBaseNode* node = gCampaignRoot ? gCampaignRoot->findNodeByPath(nodePath, false) : nullptr;
        return findWindowByNode(className, node, skipSoftClosed);
    }
    for (const auto* list : {&m_windows, &m_panelWindows})
    {
        for (CWindowInstance* window : *list)
        {
            if (matches(window, className, skipSoftClosed) && window->getNodePath().empty())
                return window;
        }
    }
    return nullptr;
}

// Compares node pointers, so a null node matches a window that has no bound node.
CWindowInstance* CWindowStack::findWindowByNode(const std::string& className, const CDataBaseNode* node,
                                                bool skipSoftClosed) const
{
    for (const auto* list : {&m_windows, &m_panelWindows})
    {
        for (CWindowInstance* window : *list)
        {
            if (matches(window, className, skipSoftClosed) && window->getBoundNode() == node)
                return window;
        }
    }
    return nullptr;
}

CDesktopPanel* CWindowStack::findPanelByName(const std::string& name) const
{
    for (CWindowInstance* window : m_panelWindows)
    {
        if (window->getPanel() && window->getPanel()->m_name == name)
            return window->getPanel();
    }
    return nullptr;
}

// Walks from the back of the list, where the front window is, and passes over minimized windows
// and those without a class. Returns null if none is left.
CWindowInstance* CWindowStack::getTopWindow() const
{
    for (auto it = m_windows.rbegin(); it != m_windows.rend(); ++it)
    {
        if ((*it)->getClass() && !(*it)->isMinimized())
            return *it;
    }
    return nullptr;
}

// Appends to out without clearing it: panel windows first, then the free windows from back to
// front. An empty class name collects all of them, those without a class included.
void CWindowStack::collectWindows(const std::string& className, std::vector<CWindowInstance*>& out) const
{
    for (const auto* list : {&m_panelWindows, &m_windows})
    {
        for (CWindowInstance* window : *list)
        {
            if (className.empty() || (window->getClass() && window->getClass()->m_name == className))
                out.push_back(window);
        }
    }
}

// Looks at the free windows only, so a panel window gives false. The window is not dereferenced,
// which allows the question for a pointer that may be stale.
bool CWindowStack::contains(const CWindowInstance* window) const
{
    return std::find(m_windows.begin(), m_windows.end(), window) != m_windows.end();
}

void CWindowStack::addWindow(CWindowInstance* window)
{
    // Panel windows are kept in m_panelWindows, and a window already listed must not be entered
    // twice.
    if (!window || window->getPanel() || contains(window))
        return;
    m_windows.push_back(window);
    addTopLevelMouseTarget(window);
    // The new window was put in front; raising the modal window again keeps it above.
    if (m_modalWindow && m_modalWindow != window)
        bringWindowToFront(m_modalWindow);
    window->invalidate();
    sendViewerUpdate(window, true);
}

// Takes a closing window out of the list. Its state is recorded and onWindowClosed fires while it
// is still listed, so handlers can still work with it.
void CWindowStack::removeWindow(CWindowInstance* window)
{
    // Done before the check, so that a window which never got into the list also stops receiving
    // the mouse.
    removeTopLevelMouseTarget(window);
    if (!contains(window))
        return;
    // Must be read before the event: a handler may reorder the list, and afterwards the window is
    // no longer in it.
    const bool wasTop = m_windows.back() == window;
    recordWindowState(window);
    hostInvalidateRect(window->m_rect);
    fireWindowClosed(window);
    std::erase(m_windows, window);
    if (m_modalWindow == window || (wasTop && m_modalWindow))
        setModalWindow(nullptr);
    sendViewerUpdate(window, false);
    testTrace("window closed " + (window->getClass() ? window->getClass()->m_name : std::string()));
}

void CWindowStack::removePanelWindow(CWindowInstance* window)
{
    removeTopLevelMouseTarget(window);
    const auto found = std::find(m_panelWindows.begin(), m_panelWindows.end(), window);
    if (found == m_panelWindows.end())
        return;
    CDesktopPanel* panel = window->getPanel();
    // Only a dynamic panel that was moved has its state recorded; others are not saved from here.
    if (panel && panel->m_dynamic && panel->m_moved)
        recordWindowState(window);
    fireWindowClosed(window);
    std::erase(m_panelWindows, window);
}

// Tells the host that this client opened or closed a window. Nothing is sent outside client mode
// or for a window without a class.
void CWindowStack::sendViewerUpdate(CWindowInstance* window, bool open)
{
    if (!gSession.isClientMode() || !window->getClass())
        return;
    CNetMessage message("WINVQ");
    // The same key as viewerKey builds, for example "charsheet:charsheet.id-1". updateViewer
    // splits it again at the first colon.
    message.writeString(window->getClass()->m_name + ":" + window->getNodePath());
    message.writeInt(open ? 1 : 0);
    CNetManager::send(message, nullptr);
}

namespace
{
std::string viewerKey(const CWindowInstance* window)
{
    return (window->getClass() ? window->getClass()->m_name : std::string()) + ":" + window->getNodePath();
}
} // namespace

// Bounds what one user can add to m_viewers. It changes nothing itself, and updateViewer does not
// ask it, so it has to be called before an entry is added.
bool CWindowStack::mayRecordViewer(const std::string& key, const std::string& userName) const
{
    if (key.size() > kMaxViewerKeyLength)
        return false;
    auto [first, last] = m_viewers.equal_range(key);
    // A user already listed for this key passes even at the limit, since no entry would be added.
    if (std::any_of(first, last, [&](const auto& entry) { return entry.second == userName; }))
        return true;
    // Counts the user's entries under all keys. With a limit of n, the user who holds n - 1 may
    // add one more, and the one who holds n may not.
    const auto held = std::count_if(m_viewers.begin(), m_viewers.end(),
                                    [&](const auto& entry) { return entry.second == userName; });
    return size_t(held) < kMaxViewedWindowsPerUser;
}

void CWindowStack::updateViewer(const std::string& key, const std::string& userName, bool open)
{
    auto [first, last] = m_viewers.equal_range(key);
    bool listed = std::any_of(first, last, [&](const auto& entry) { return entry.second == userName; });
    // A repeated open adds no second entry. The hint puts a new entry after the others of its key,
    // so viewers stay in the order in which they came.
    if (open && !listed)
        m_viewers.emplace_hint(last, key, userName);
    else if (!open)
        std::erase_if(m_viewers,
                      [&](const auto& entry) { return entry.first == key && entry.second == userName; });
    // Splits at the first colon only, so a later colon remains part of the path. A key without a
    // colon is taken as a class name with an empty path.
    const size_t colon = key.find(':');
    CWindowInstance* window = colon == std::string::npos
                                  ? findWindow(key, std::string())
                                  : findWindow(key.substr(0, colon), key.substr(colon + 1));
    // The event fires for any open window that fits the key, even if the list did not change.
    if (window)
        window->fireScriptEvent("onViewersChanged", false);
}

void CWindowStack::removeViewer(const std::string& userName)
{
    // The handlers fired below may close windows. The loop therefore runs over a copy, and each
    // pointer is tested with contains() before it is used.
    for (CWindowInstance* window : std::vector<CWindowInstance*>(m_windows))
    {
        if (!contains(window))
            continue;
        auto [first, last] = m_viewers.equal_range(viewerKey(window));
        bool erased = false;
        for (auto it = first; it != last;)
        {
            if (it->second == userName)
            {
                // erase() returns the next entry; stepping on from the erased one would be
                // invalid.
                it = m_viewers.erase(it);
                erased = true;
            }
            else
                ++it;
        }
        // Fired only after the loop, because a handler may change m_viewers and so invalidate the
        // iterators. A window from which nothing was removed gets no event.
        if (erased)
            window->fireScriptEvent("onViewersChanged", false);
    }
}

void CWindowStack::getViewers(const CWindowInstance* window, std::vector<std::string>& out) const
{
    out.clear();
    auto [first, last] = m_viewers.equal_range(viewerKey(window));
    for (auto it = first; it != last; ++it)
        out.push_back(it->second);
}

// Moves a free window to the end of the list and enters its mouse target anew, so that drawing and
// mouse input keep the same order. Panel windows and windows not in the list are left alone.
void CWindowStack::bringWindowToFront(CWindowInstance* window)
{
    if (!window || window->getPanel() || !contains(window))
        return;
    std::erase(m_windows, window);
    removeTopLevelMouseTarget(window);
    // A modal window stays above every other window.
    if (m_modalWindow && m_modalWindow != window && contains(m_modalWindow))
    {
        // The modal window is taken out and put back last, in both orders. With A, W and the modal
        // M in the list, raising A gives W, A, M.
        std::erase(m_windows, m_modalWindow);
        m_windows.push_back(window);
        m_windows.push_back(m_modalWindow);
        addTopLevelMouseTarget(window);
        removeTopLevelMouseTarget(m_modalWindow);
        addTopLevelMouseTarget(m_modalWindow);
    }
    else
    {
        m_windows.push_back(window);
        addTopLevelMouseTarget(window);
    }
    window->invalidate();
}

void CWindowStack::setModalWindow(CWindowInstance* window)
{
    hostInvalidateAll();
    // Cleared before the new one is raised, or bringWindowToFront would put the old modal window
    // above it. Null, or a window not in the list, leaves the desktop without a modal window.
    m_modalWindow = nullptr;
    if (window && contains(window))
    {
        bringWindowToFront(window);
        m_modalWindow = window;
    }
}

// Moves a window just far enough that its centre is on the desktop, so part of it may still hang
// over the edge. Unlike fitOnDesktop it changes no size and accepts panel windows.
void CWindowStack::keepOnDesktop(CWindowInstance* window)
{
    RECT client;
    if (!window || !getUiClientRect(client))
        return;
    const RECT& r = window->m_rect;
    const int cx = r.left + (r.right - r.left) / 2;
    const int cy = r.top + (r.bottom - r.top) / 2;
    // In a client 1920 wide, a window from 1900 to 2300 has its centre at 2100, so dx is -180 and
    // it ends up from 1720 to 2120.
    const int dx = cx > client.right ? client.right - cx : cx < 0 ? -cx : 0;
    const int dy = cy > client.bottom ? client.bottom - cy : cy < 0 ? -cy : 0;
    if (dx != 0 || dy != 0)
        window->move(dx, dy, true);
}

void CWindowStack::fitOnDesktop(CWindowInstance* window)
{
    RECT client;
    if (!window || window->isMinimized() || window->getPanel() || !getUiClientRect(client))
        return;
    const CMouseTargetRef alive = window->ref();
    const int roomWidth = client.right - client.left;
    const int roomHeight = client.bottom - client.top;
    if (roomWidth <= 0 || roomHeight <= 0)
        return;
    const int width = window->m_rect.right - window->m_rect.left;
    const int height = window->m_rect.bottom - window->m_rect.top;
    // Only a resizable window is shrunk, and only in the direction that is too large. Others keep
    // their size and are just moved, with the top left corner taking precedence.
    if (window->isResizable() && (width > roomWidth || height > roomHeight))
    {
        window->setSize(std::min(width, roomWidth), std::min(height, roomHeight), true);
        if (!alive.get())
            return;
    }
    moveInside(*window, client);
}

// Finds the largest free rectangles that the panels and the hot key bar leave on the desktop,
// biggest first; they may overlap one another. In a client of 1000 by 600 with a panel over the
// left 200, the one room runs from 200 to 1000 at full height. Returns false if there is no client
// area or no room.
bool CWindowStack::freeDesktopRooms(std::vector<RECT>& rooms, std::vector<RECT>* covered) const
{
    rooms.clear();
    if (covered)
        covered->clear();
    RECT client;
    if (!getUiClientRect(client) || rectWidth(client) <= 0 || rectHeight(client) <= 0)
        return false;
    std::vector<RECT> taken;
    for (const CWindowInstance* panel : m_panelWindows)
    {
        RECT shown;
        if (panel && !panel->isMinimized() && intersectRect(shown, panel->m_rect, client))
            taken.push_back(shown);
    }
    RECT bar = gHotKeyBar.barRect(rectWidth(client), rectHeight(client));
    RECT shownBar;
    if (intersectRect(shownBar, bar, client))
        taken.push_back(shownBar);
    // Copied before the search, so the caller gets the covered parts even when no room is found.
    if (covered)
        *covered = taken;
    // A room has each edge on the client's edge or on an edge of something covered.
    std::vector<int> xs{client.left, client.right};
    std::vector<int> ys{client.top, client.bottom};
    for (const RECT& r : taken)
    {
        xs.insert(xs.end(), {r.left, r.right});
        ys.insert(ys.end(), {r.top, r.bottom});
    }
    // Sorted and without duplicates, neighbouring indexes stand for different edges in rising
    // order, so no rectangle tried below is empty or reversed.
    for (std::vector<int>* edges : {&xs, &ys})
    {
        std::sort(edges->begin(), edges->end());
        edges->erase(std::unique(edges->begin(), edges->end()), edges->end());
    }
    // Takes indexes into xs and ys, not pixels.
    auto isFree = [&](int l, int t, int r, int b)
    {
        const RECT candidate{xs[size_t(l)], ys[size_t(t)], xs[size_t(r)], ys[size_t(b)]};
        RECT overlap;
        return std::none_of(taken.begin(), taken.end(),
                            [&](const RECT& c) { return intersectRect(overlap, c, candidate); });
    };
    const int columns = int(xs.size());
    const int rows = int(ys.size());
    // Tries every pair of left and right edges with every top edge and lets the bottom grow. The
    // inner loop stops at the first bottom that is not free, since a taller rectangle would cover
    // the same obstacle.
    for (int l = 0; l < columns; ++l)
        for (int r = l + 1; r < columns; ++r)
            for (int t = 0; t < rows; ++t)
                for (int b = t + 1; b < rows && isFree(l, t, r, b); ++b)
                {
                    // A room is a free rectangle that cannot grow on any side.
                    const bool grows =
                        (l > 0 && isFree(l - 1, t, r, b)) || (r + 1 < columns && isFree(l, t, r + 1, b)) ||
                        (t > 0 && isFree(l, t - 1, r, b)) || (b + 1 < rows && isFree(l, t, r, b + 1));
                    if (!grows)
                        rooms.push_back(RECT{xs[size_t(l)], ys[size_t(t)], xs[size_t(r)], ys[size_t(b)]});
                }
    // fitOpeningWindow takes the first room as the largest. Rooms of equal area keep the order in
    // which they were found.
    std::stable_sort(rooms.begin(), rooms.end(),
                     [](const RECT& a, const RECT& b) {
                         // The products are 64 bits wide, so large areas do not overflow.
                         return int64_t(rectWidth(a)) * rectHeight(a) > int64_t(rectWidth(b)) * rectHeight(b);
                     });
    return !rooms.empty();
}

namespace
{
// Adds up the overlaps one by one, so a spot that lies under two covered rectangles counts twice.
// The sum serves for comparing places and for the test against zero.
int64_t coveredArea(const RECT& window, const std::vector<RECT>& covered)
{
    int64_t area = 0;
    for (const RECT& c : covered)
    {
        RECT overlap;
        if (intersectRect(overlap, window, c))
            area += int64_t(rectWidth(overlap)) * rectHeight(overlap);
    }
    return area;
}

// How far a window moves when it is moved inside a room it fits.
int64_t distanceInto(const RECT& window, const RECT& room)
{
    // The window must fit the room, or the upper bound would be below the lower one, which
    // std::clamp does not allow. The search for the nearest room tests the size first for this
    // reason.
    const int x = std::clamp(window.left, room.left, room.right - rectWidth(window));
    const int y = std::clamp(window.top, room.top, room.bottom - rectHeight(window));
    return int64_t(std::abs(x - window.left)) + std::abs(y - window.top);
}
} // namespace

// Moves a newly opened window off the panels and the hot key bar, in stages: leave it if nothing
// covers it, move it if it fits a room, otherwise shrink it where possible and choose the place
// that covers the least.
void CWindowStack::fitOpeningWindow(CWindowInstance* window)
{
    std::vector<RECT> rooms;
    std::vector<RECT> covered;
    RECT client;
    if (!window || window->isMinimized() || window->getPanel() || !getUiClientRect(client) ||
        !freeDesktopRooms(rooms, &covered))
        return;
    // Clear of the panels and the hot keys: where the class, the saved state or a script put it.
    if (coveredArea(window->m_rect, covered) == 0)
        return;
    const CMouseTargetRef alive = window->ref();
    // Copies, because setSize below changes m_rect while the first size is still needed.
    const int width = rectWidth(window->m_rect);
    const int height = rectHeight(window->m_rect);
    // Small enough for a room: moved into the nearest one by the least distance.
    const RECT* nearest = nullptr;
    // On equal distance the earlier room stays, which is the larger one because of the sorting.
    for (const RECT& room : rooms)
        if (width <= rectWidth(room) && height <= rectHeight(room) &&
            (!nearest || distanceInto(window->m_rect, room) < distanceInto(window->m_rect, *nearest)))
            nearest = &room;
    if (nearest)
    {
        moveInside(*window, *nearest);
        return;
    }
    // Larger than every room: made the size of the largest one as far as the class lets it, less a third of
    // each window that cannot be closed and that the window would cover whole, where its least size allows.
    RECT room = rooms.front();
    if (window->isResizable())
    {
        const CWindowClass* windowClass = window->getClass();
        int minimumWidth = 0, minimumHeight = 0;
        if (windowClass)
        {
            // The class's margins are taken off, as the cuts below are compared without them. A
            // margin larger than the minimum gives 0, not a negative size.
            windowClass->getMinimumSize(minimumWidth, minimumHeight, false, false);
            minimumWidth = std::max(0, minimumWidth - windowClass->m_marginLeft - windowClass->m_marginRight);
            minimumHeight =
                std::max(0, minimumHeight - windowClass->m_marginTop - windowClass->m_marginBottom);
        }
        for (const CWindowInstance* other : m_windows)
        {
            if (other == window || other->isMinimized() || !other->getClass() ||
                other->getClass()->m_closable)
                continue;
            const RECT& o = other->m_rect;
            // Only a window lying wholly inside the room would be covered whole; one that sticks
            // out stays partly visible and needs no cut.
            if (o.left < room.left || o.right > room.right || o.top < room.top || o.bottom > room.bottom)
                continue;
            // Cut on the side that leaves the most room.
            RECT cuts[] = {{o.left + rectWidth(o) / 3, room.top, room.right, room.bottom},
                           {room.left, room.top, o.right - rectWidth(o) / 3, room.bottom},
                           {room.left, o.top + rectHeight(o) / 3, room.right, room.bottom},
                           {room.left, room.top, room.right, o.bottom - rectHeight(o) / 3}};
            // In a room from 200 to 1000 and 600 high, with the other window from 200 to 500 and 0
            // to 300, the cuts leave areas of 420000, 120000, 400000 and 160000. The first wins:
            // the room then starts at 300 and a strip of 100 stays visible.
            const RECT* best = nullptr;
            for (const RECT& cut : cuts)
                if (rectWidth(cut) >= minimumWidth && rectHeight(cut) >= minimumHeight &&
                    (!best || int64_t(rectWidth(cut)) * rectHeight(cut) >
                                  int64_t(rectWidth(*best)) * rectHeight(*best)))
                    best = &cut;
            // The next window is measured against the room already cut. If every cut is below the
            // least size, the room stays as it is.
            if (best)
                room = *best;
        }
        // The smaller of both sizes is used, so the window is never enlarged to fill the room.
        window->setSize(std::min(width, rectWidth(room)), std::min(height, rectHeight(room)), true);
        if (!alive.get())
            return;
    }
    // What is still larger than the room hangs out of it on the side that covers the least, its top (the
    // title) in the room and its top right corner (the close button) on the screen.
    const RECT& r = window->m_rect;
    // Read again after setSize, since the class may have kept the window larger than was asked.
    const int w = rectWidth(r);
    const int h = rectHeight(r);
    // A window that is too tall starts at the room's top and hangs out below, so its title stays
    // in the room.
    const int top =
        h <= rectHeight(room) ? std::clamp(int(r.top), int(room.top), int(room.bottom) - h) : room.top;
    int left = room.left;
    if (w <= rectWidth(room))
        left = std::clamp(int(r.left), int(room.left), int(room.right) - w);
    else if (w >= rectWidth(client))
        left = client.right - w;
    else
    {
        // The value -1 marks that no candidate has been measured yet, as an area cannot be
        // negative.
        int64_t leastCovered = -1;
        for (int candidate : {room.left, room.right - w, client.left, client.right - w})
        {
            // Held on the screen from edge to edge, which is possible because w is less than the
            // client's width here. With a client of 1000, a room from 200 to 700 and w = 600, the
            // candidates are 200, 100, 0 and 400.
            candidate = std::clamp(candidate, int(client.left), int(client.right) - w);
            const int64_t area = coveredArea(RECT{candidate, top, candidate + w, top + h}, covered);
            // Among places that cover equally little, the one nearest to the window's present left
            // edge is taken.
            if (leastCovered < 0 || area < leastCovered ||
                (area == leastCovered && std::abs(candidate - r.left) < std::abs(left - r.left)))
            {
                leastCovered = area;
                left = candidate;
            }
        }
    }
    if (left != r.left || top != r.top)
        window->move(left - r.left, top - r.top, true);
}

// Draws nothing when no frame name is set or the name is not known.
void CWindowStack::drawDesktopFrame(CGraphics& graphics, const RECT& client)
{
    CBitmapFrame* frame = m_desktopFrameName.empty() ? nullptr : findRenderFrame(m_desktopFrameName);
    if (frame)
        frame->draw(graphics, client,
                    windowStackHostSeam().get() ? windowStackHostSeam()->desktopTint() : 0xffffffff);
}

// Drawing may run scripts, so the panels too are drawn from references. A null clip draws all of
// them; otherwise those outside it are skipped.
void CWindowStack::drawPanels(CGraphics& graphics, const RECT* clip)
{
    for (const CMouseTargetRef& ref : snapshotOf(m_panelWindows))
    {
        auto* window = static_cast<CWindowInstance*>(ref.get());
        RECT shown;
        if (!window || (clip && !intersectRect(shown, window->m_rect, *clip)))
            continue;
        window->draw(graphics, clip);
    }
}

void CWindowStack::drawWindows(CGraphics& graphics, const RECT* clip)
{
    // A window drawn may run a layout and its scripts: draw from a snapshot, skipping windows that died.
    const std::vector<CMouseTargetRef> snapshot = snapshotOf(m_windows);
    const size_t count = snapshot.size();
    for (size_t i = 0; i < count; ++i)
    {
        auto* window = static_cast<CWindowInstance*>(snapshot[i].get());
        if (!window)
            continue;
        // Drawing runs from back to front and the modal window is kept last, so the rectangle
        // drawn before the last window lies over all the others but not over that one.
        if (m_modalWindow && i + 1 == count)
        {
            RECT client;
            if (getUiClientRect(client))
                graphics.drawRectangle(client.left, client.top, client.right, client.bottom, 0x7f000000,
                                       true);
        }
        RECT shown;
        // A minimized window is drawn even when its m_rect lies outside the clip.
        if (clip && !intersectRect(shown, window->m_rect, *clip) && !window->isMinimized())
            continue;
        window->draw(graphics, clip);
    }
}

void CWindowStack::onWindowMaximized(bool maximized)
{
    lua_State* L = gScriptState;
    if (L && lua_checkstack(L, 4) && pushExistingScriptObject())
    {
        lua_pushboolean(L, maximized);
        fireEvent(L, "onWindowMaximized", 1);
        lua_pop(L, 2);
    }
    // Set after the event, so a handler still finds the former value here.
    m_maximized = maximized;
}

void CWindowStack::tickTokenMovement()
{
    if (desktopHostSeam().get())
        desktopHostSeam()->tickTokenMovement();
}

void CWindowStack::fireWindowOpened(CWindowInstance* window)
{
    fireInterfaceEvent("onWindowOpened", window);
}

void CWindowStack::fireWindowClosed(CWindowInstance* window)
{
    fireInterfaceEvent("onWindowClosed", window);
}

// Raises an event on the stack's own script object with the window as its argument. Both pushed
// values are popped at the end; without an existing script object nothing happens.
void CWindowStack::fireInterfaceEvent(const char* name, CWindowInstance* window)
{
    lua_State* L = gScriptState;
    if (!L || !window || !lua_checkstack(L, 4) || !pushExistingScriptObject())
        return;
    window->pushScriptObject();
    fireEvent(L, name, 1);
    lua_pop(L, 2);
}

// Expects the event's argument on top of the Lua stack, pushed by the caller, and removes it
// whether or not the event fires. Returns what fireEvent reports.
bool CWindowStack::fireHotkeyEvent(const char* name)
{
    lua_State* L = gScriptState;
    if (!L)
        return false;
    if (!lua_checkstack(L, 4) || !pushExistingScriptObject())
    {
        // Only the caller's argument is on the stack here, as no script object was pushed.
        lua_pop(L, 1);
        return false;
    }
    // The argument now lies under the script object, at -2, and is copied above it for fireEvent.
    // The three values popped afterwards are the copy, the object and the caller's argument.
    lua_pushvalue(L, -2);
    const bool result = fireEvent(L, name, 1);
    lua_pop(L, 3);
    return result;
}
