#include "windows/WindowStack.h"

#include "base/Log.h"
#include "platform/Shell.h"
#include "render/Graphics.h"
#include "script/ScriptBase.h"
#include "script/ScriptEngine.h"
#include "windows/MouseTarget.h"
#include "windows/MouseTargetHost.h"
#include "windows/WindowClass.h"
#include "windows/WindowInstance.h"

#include <lua.hpp>

#include <algorithm>

CWindowStack gWindowStack;

namespace
{
IWindowStackHost* gWindowStackHost = nullptr;
} // namespace

IWindowStackHost* setWindowStackHost(IWindowStackHost* host)
{
    IWindowStackHost* previous = gWindowStackHost;
    gWindowStackHost = host;
    return previous;
}

IWindowStackHost* windowStackHost()
{
    return gWindowStackHost;
}

CBitmap* findWindowIcon(const std::string& name)
{
    return !name.empty() ? gWindowStackHost->findIcon(name) : nullptr;
}

CWindowInstance* CWindowStack::createWindow(const std::string& className, const std::string& nodePath)
{
    std::shared_ptr<CWindowClass> windowClass = findWindowClassShared(className);
    if (!windowClass)
    {
        logMessage("desktop: Unable to create window with invalid class (" + className + ")", kLogRuleset,
                   kLogError);
        return nullptr;
    }
    auto* window = new CWindowInstance(windowClass);
    const CMouseTargetRef alive = window->ref();
    window->initializeFromPath(nodePath, false);
    // A window may close itself from its own onInit.
    if (!alive.get())
        return nullptr;
    addWindow(window);
    fireWindowOpened(window);
    return alive.get() ? window : nullptr;
}

CWindowInstance* CWindowStack::openWindowByPath(const std::string& className, const std::string& recordPath)
{
    if (className == "url")
    {
        qmplat::openWithDesktop(recordPath);
        return nullptr;
    }
    CWindowInstance* window = findWindow(className, recordPath);
    if (!window)
        window = createWindow(className, recordPath);
    if (!window)
        return nullptr;
    const CMouseTargetRef alive = window->ref();
    if (window->isMinimized())
        window->toggleMinimized(nullptr);
    if (!alive.get())
        return nullptr;
    bringWindowToFront(window);
    return window;
}

CWindowInstance* CWindowStack::findWindow(const std::string& className, const std::string& nodePath) const
{
    for (CWindowInstance* window : m_windows)
    {
        if (window->getClass() && window->getClass()->m_name == className &&
            window->getNodePath() == nodePath)
            return window;
    }
    return nullptr;
}

bool CWindowStack::contains(const CWindowInstance* window) const
{
    return std::find(m_windows.begin(), m_windows.end(), window) != m_windows.end();
}

void CWindowStack::addWindow(CWindowInstance* window)
{
    if (!window || contains(window))
        return;
    m_windows.push_back(window);
    addTopLevelMouseTarget(window);
    if (m_modalWindow && m_modalWindow != window)
        bringWindowToFront(m_modalWindow);
    window->invalidate();
}

void CWindowStack::removeWindow(CWindowInstance* window)
{
    if (!contains(window))
        return;
    const bool wasTop = !m_windows.empty() && m_windows.back() == window;
    removeTopLevelMouseTarget(window);
    std::erase(m_windows, window);
    if (m_modalWindow == window || (wasTop && m_modalWindow))
        setModalWindow(nullptr);
    hostInvalidateRect(window->m_rect);
    fireWindowClosed(window);
}

void CWindowStack::removePanelWindow(CWindowInstance* window)
{
    removeTopLevelMouseTarget(window);
    fireWindowClosed(window);
}

void CWindowStack::bringWindowToFront(CWindowInstance* window)
{
    if (!window || window->getPanel() || !contains(window))
        return;
    std::erase(m_windows, window);
    removeTopLevelMouseTarget(window);
    // A modal window stays above every other window.
    if (m_modalWindow && m_modalWindow != window && contains(m_modalWindow))
    {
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
    m_modalWindow = nullptr;
    if (window && contains(window))
    {
        bringWindowToFront(window);
        m_modalWindow = window;
    }
    hostInvalidateAll();
}

CWindowInstance* CWindowStack::getTopOpenWindow() const
{
    for (auto it = m_windows.rbegin(); it != m_windows.rend(); ++it)
    {
        if ((*it)->getClass() && !(*it)->isMinimized())
            return *it;
    }
    return nullptr;
}

void CWindowStack::drawWindows(CGraphics& graphics, const RECT* clip)
{
    // A window drawn may run a layout and its scripts: draw from a snapshot, skipping windows that died.
    std::vector<CMouseTargetRef> snapshot;
    snapshot.reserve(m_windows.size());
    for (CWindowInstance* window : m_windows)
        snapshot.push_back(window->ref());
    const size_t count = snapshot.size();
    for (size_t i = 0; i < count; ++i)
    {
        auto* window = static_cast<CWindowInstance*>(snapshot[i].get());
        if (!window)
            continue;
        if (m_modalWindow && i + 1 == count)
        {
            RECT client;
            if (getUiClientRect(client))
                graphics.drawRectangle(client.left, client.top, client.right, client.bottom, 0x7f000000,
                                       true);
        }
        RECT shown;
        if (clip && !intersectRect(shown, window->m_rect, *clip) && !window->isMinimized())
            continue;
        window->draw(graphics, clip);
    }
}

void CWindowStack::closeAllWindows()
{
    // A window's onClose (or an onWindowClosed handler) may open other windows. Each round closes a
    // snapshot of the open windows, front to back; the windows opened meanwhile go in the next round. The
    // last rounds run no onClose, and what is still open after them is dropped, so the close always ends.
    constexpr int kScriptedRounds = 8;
    constexpr int kMaxRounds = kScriptedRounds + 2;
    for (int round = 0; !m_windows.empty(); ++round)
    {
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
        const std::vector<CWindowInstance*> snapshot(m_windows.rbegin(), m_windows.rend());
        for (CWindowInstance* window : snapshot)
        {
            if (!contains(window))
                continue;
            window->close(flags);
            // A window that refused to go (it was closing already) is dropped from the list here.
            if (contains(window))
                std::erase(m_windows, window);
        }
    }
    m_modalWindow = nullptr;
}

void CWindowStack::fireWindowOpened(CWindowInstance* window)
{
    fireInterfaceEvent("onWindowOpened", window);
}

void CWindowStack::fireWindowClosed(CWindowInstance* window)
{
    fireInterfaceEvent("onWindowClosed", window);
}

void CWindowStack::fireInterfaceEvent(const char* name, CWindowInstance* window)
{
    lua_State* L = gScriptState;
    const auto package = gScriptPackages.find("Interface");
    if (!L || !window || package == gScriptPackages.end() || !lua_checkstack(L, 4))
        return;
    const int top = lua_gettop(L);
    lua_pushlightuserdata(L, package->second);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_isnil(L, -1))
    {
        window->pushScriptObject();
        fireEvent(L, name, 1);
    }
    lua_settop(L, top);
}
