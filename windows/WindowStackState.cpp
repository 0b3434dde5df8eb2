// Where windows were and how image controls were scrolled: the desktop's saved maps, applied when a
// window opens and recorded when it closes, and their file form, the campaign's "windowstate.xml".
#include "windows/WindowStack.h"

#include "base/Log.h"
#include "base/Session.h"
#include "base/Util.h"
#include "database/DataBaseNode.h"
#include "io/DataFile.h"
#include "io/DataNode.h"
#include "io/FileUtil.h"
#include "protocol/NetManager.h"
#include "windows/AnchorRecord.h"
#include "windows/DesktopPanel.h"
#include "windows/MouseTargetHost.h"
#include "windows/WindowClass.h"
#include "windows/WindowControl.h"
#include "windows/WindowInstance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr const char* kWindowStateFile = "windowstate.xml";
// A file with more entries than this is not ours: the rest is ignored.
constexpr size_t kMaxStateEntries = 4096;

// Guards the methods that record, apply or forget a position. Once it returns false, the window
// and its class are known to exist, and callers use getClass() without another test.
bool skipsState(const CWindowInstance* window)
{
    return !window || !window->getClass() || window->getClass()->m_noSave || window->isNodeDeleted();
}

// Up to count comma-separated decimal integers; a malformed or missing number reads as 0 and every
// number is held to the coordinate range, so that no rectangle built from them overflows.
void readIntList(const char* text, int32_t* out, int count)
{
    // Cleared up front, so that a short or null text leaves zeros and no unset numbers.
    for (int i = 0; i < count; ++i)
        out[i] = 0;
    const char* p = text;
    for (int i = 0; i < count && p && *p; ++i)
    {
        char* end = nullptr;
        // strtoll stops at its own limits for a number too long for it, and the clamp then brings
        // that into range.
        const long long value = std::strtoll(p, &end, 10);
        if (end != p)
            out[i] = clampControlCoordinate(value);
        // Moves on by the comma, not by where the number ended: "12px,5" gives 12 and 5, and
        // "10,,30" gives 10, 0 and 30.
        p = std::strchr(p, ',');
        if (p)
            ++p;
    }
}

// Keeps the top left corner and moves the right and bottom edges. The limits apply in the order
// desktop, class maximum, class minimum, so the minimum wins: a saved height of 2000 on a desktop
// 1080 high, with a minimum of 1200, ends at 1200. A negative maximum means no limit.
void clampToClassLimits(const CWindowInstance& window, RECT& rect)
{
    int minWidth = 0, minHeight = 0, maxWidth = -1, maxHeight = -1;
    window.getClass()->getMinimumSize(minWidth, minHeight, window.isEmbedded(), window.getPanel() != nullptr);
    window.getClass()->getMaximumSize(maxWidth, maxHeight, window.isEmbedded());
    int width = rectWidth(rect);
    int height = rectHeight(rect);
    // A window larger than the desktop (a hostile or outdated file) is cut to the desktop's size.
    RECT client;
    if (!window.getPanel() && getUiClientRect(client))
    {
        // An empty client area counts as 1, so that the cut cannot bring a side to 0.
        width = std::min(width, std::max(rectWidth(client), 1));
        height = std::min(height, std::max(rectHeight(client), 1));
    }
    if (maxWidth >= 0 && width > maxWidth)
        width = maxWidth;
    if (width < minWidth)
        width = minWidth;
    if (maxHeight >= 0 && height > maxHeight)
        height = maxHeight;
    if (height < minHeight)
        height = minHeight;
    rect.right = rect.left + width;
    rect.bottom = rect.top + height;
}

} // namespace

// Stores a window's place under its node path and class name, for applySavedState to find. False
// means that no position was recorded, though the shared mark and the controls' views may have
// been saved by then.
bool CWindowStack::recordWindowState(CWindowInstance* window)
{
    if (skipsState(window))
        return false;
    // A shared window closed by hand is no longer shown to the players; one the desktop closes with the
    // session is shown to them again when it opens in a later one.
    if (!window->getPanel())
    {
        // Path first, then class: buildWindowStateText and forgetNodeView rely on this order.
        const std::pair<std::string, std::string> key{window->getNodePath(), window->getClass()->m_name};
        if (m_closingDesktop && CNetManager::isHost() && window->isSharedWithEveryone())
            m_sharedWhenLeft.insert(key);
        else
            m_sharedWhenLeft.erase(key);
    }
    // Image controls keep their scroll and zoom through storeImageView.
    for (CWindowControl* control : window->controls())
        control->saveViewState();
    RECT rect;
    if (CDesktopPanel* panel = window->getPanel())
    {
        // A panel's place is kept only when the panel is dynamic and has been moved; otherwise an
        // earlier entry stays as it is.
        if (!panel->m_dynamic || !panel->m_moved)
            return false;
        rect = panel->m_rect;
    }
    else
        rect = window->normalRect();
    // For a window outside a panel this is normalRect(), not m_rect. applySavedState writes to the
    // same rectangle, so the two must change together.
    m_savedPositions[window->getNodePath()][window->getClass()->m_name] = rect;
    return true;
}

void CWindowStack::recordOpenWindows()
{
    // Raising the flag makes recordWindowState keep the marks of shared windows as left open,
    // where a close by hand would erase them. The former value is put back, so a call made while
    // the desktop is closing does not end that state early.
    const bool closing = m_closingDesktop;
    m_closingDesktop = true;
    // Walks a copy of each list, because saving the controls' views calls code that could change
    // the list itself.
    for (CWindowInstance* window : std::vector<CWindowInstance*>(m_panelWindows))
        recordWindowState(window);
    for (CWindowInstance* window : std::vector<CWindowInstance*>(m_windows))
        recordWindowState(window);
    m_closingDesktop = closing;
}

// Puts back what recordWindowState stored. True means a saved place was found and used, even if
// the window was already there; false leaves the placing to others. The controls' views are
// restored in both cases.
bool CWindowStack::applySavedState(CWindowInstance* window)
{
    if (skipsState(window))
        return false;
    for (CWindowControl* control : window->controls())
        control->restoreViewState();
    const auto byPath = m_savedPositions.find(window->getNodePath());
    if (byPath == m_savedPositions.end())
        return false;
    const auto entry = byPath->second.find(window->getClass()->m_name);
    if (entry == byPath->second.end())
        return false;
    // A copy, so that fitting it to today's desktop and class limits does not alter the saved
    // entry.
    RECT rect = entry->second;
    clampToClassLimits(*window, rect);
    if (CDesktopPanel* panel = window->getPanel())
    {
        if (!panel->m_dynamic)
            return false;
        // Marks the panel as moved, since recordWindowState would otherwise pass over it and miss
        // its later places.
        panel->m_moved = true;
        panel->m_rect = rect;
        window->m_rect = rect;
        window->layoutControls(false);
        return true;
    }
    // A reference into the window: assigning to it below moves the window, and it must not be
    // touched once the window is gone.
    RECT& current = window->normalRect();
    if (current == rect)
        return true;
    const CMouseTargetRef alive = window->ref();
    // Called with the old rectangle here and the new one at the end, so that both the area left
    // and the area taken are redrawn.
    hostInvalidateRect(window->m_rect);
    // Copied before the assignment, because the distance and the change of size are worked out
    // from it. A left edge going from 100 to 250 shifts the controls by 150.
    const RECT old = current;
    current = rect;
    if (!window->isMinimized() && (old.left != rect.left || old.top != rect.top))
        window->moveControls(rect.left - old.left, rect.top - old.top);
    if (alive.get() && (rectWidth(old) != rectWidth(rect) || rectHeight(old) != rectHeight(rect)))
        window->fireScriptEvent("onSizeChanged", true);
    // The script event may have closed the window. The saved place was still applied, so the
    // answer remains true.
    if (!alive.get())
        return true;
    window->requestLayout();
    hostInvalidateRect(window->m_rect);
    return true;
}

// Drops the saved rectangle alone; image views and the shared mark for the same window stay.
void CWindowStack::forgetWindowPosition(CWindowInstance* window)
{
    if (skipsState(window))
        return;
    const auto byPath = m_savedPositions.find(window->getNodePath());
    if (byPath == m_savedPositions.end())
        return;
    byPath->second.erase(window->getClass()->m_name);
    // An emptied path is removed too, so that the map does not fill up with paths that hold
    // nothing.
    if (byPath->second.empty())
        m_savedPositions.erase(byPath);
}

// Removes all that is saved for exactly this path; entries of nodes below it stay. It relies on
// getFullPath(true) giving the same text as the windows' getNodePath(), which is the key used when
// saving.
void CWindowStack::forgetNodeView(CDataBaseNode* node)
{
    if (!node)
        return;
    const std::string path = node->getFullPath(true);
    m_savedViews.erase(path);
    m_savedPositions.erase(path);
    std::erase_if(m_sharedWhenLeft, [&](const auto& key) { return key.first == path; });
}

// Searches path, class and control name in turn with find, so that a miss adds no empty entries.
// On false the caller's view is left untouched.
bool CWindowStack::restoreImageView(CWindowInstance* window, const std::string& controlName,
                                    SImageView& view) const
{
    if (!window || !window->getClass())
        return false;
    const auto byPath = m_savedViews.find(window->getNodePath());
    if (byPath == m_savedViews.end())
        return false;
    const auto byClass = byPath->second.find(window->getClass()->m_name);
    if (byClass == byPath->second.end())
        return false;
    const auto entry = byClass->second.find(controlName);
    if (entry == byClass->second.end())
        return false;
    view = entry->second;
    return true;
}

bool CWindowStack::storeImageView(CWindowInstance* window, const std::string& controlName,
                                  const SImageView& view)
{
    if (!window || !window->getClass())
        return false;
    // Creates the missing levels on the way and replaces an earlier view of the same control.
    m_savedViews[window->getNodePath()][window->getClass()->m_name][controlName] = view;
    return true;
}

// Empties the maps in memory; the file keeps its contents until saveWindowState runs.
void CWindowStack::clearSavedState()
{
    m_savedPositions.clear();
    m_savedViews.clear();
    m_sharedWhenLeft.clear();
}

// Writes the maps in the form that mergeWindowStateText reads, with the four numbers of a position
// in the order left, top, right, bottom. The shared mark rides on a window's line, so a mark
// without a saved position is not written.
std::string CWindowStack::buildWindowStateText() const
{
    std::string text = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<windowstate version=\"3.3\">\n";
    for (const auto& [path, classes] : m_savedPositions)
    {
        for (const auto& [className, r] : classes)
        {
            if (className.empty())
                continue;
            text += "\t<window data=\"" + escapeXml(path) + "\" class=\"" + escapeXml(className) +
                    "\" pos=\"" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
                    std::to_string(r.right) + "," + std::to_string(r.bottom) + "\"" +
                    (m_sharedWhenLeft.count({path, className}) != 0 ? " shared=\"everyone\"" : "") + " />\n";
        }
    }
    if (!m_savedViews.empty())
        text += "\n";
    for (const auto& [path, classes] : m_savedViews)
    {
        if (path.empty())
            continue;
        for (const auto& [className, controls] : classes)
        {
            for (const auto& [control, view] : controls)
            {
                // A default view needs no line, because a control without an entry has nothing to
                // restore.
                if (view == SImageView())
                    continue;
                text += "\t<image data=\"" + escapeXml(path) + "\" class=\"" + escapeXml(className) +
                        "\" control=\"" + escapeXml(control) + "\" view=\"" + std::to_string(view.x) + "," +
                        std::to_string(view.y) + "\" zoom=\"" + floatText(view.zoom) + "\" />\n";
            }
        }
    }
    text += "</windowstate>\n";
    return text;
}

// Adds the file's entries to the maps: those with the same keys are replaced, the rest stay. False
// means the text could not be parsed; skipped entries do not count as failure.
bool CWindowStack::mergeWindowStateText(const char* text, const std::string& fileName)
{
    CDataNodePtr root = parseXmlText(text, fileName, nullptr, EXmlParseFlags::KeepWhiteSpace);
    if (!root)
        return false;
    size_t entries = 0;
    size_t ignored = 0;
    for (CDataNodePtr window = root->getChild("window"); window; window = root->nextNamedChild())
    {
        const char* data = window->getChildTextOrAttribute("data");
        const char* className = window->getChildTextOrAttribute("class");
        const char* pos = window->getChildTextOrAttribute("pos");
        if (!data || !className || !pos)
            continue;
        int32_t v[4];
        readIntList(pos, v, 4);
        // Drops rectangles without area before they count toward the limit. A cut position such as
        // "10,10" reads as 10, 10, 0, 0 and ends here.
        if (v[2] <= v[0] || v[3] <= v[1])
            continue;
        // Entries past the limit are only counted, so that a huge file gives one warning at the
        // end, not thousands.
        if (++entries > kMaxStateEntries)
        {
            ++ignored;
            continue;
        }
        m_savedPositions[data][className] = RECT{v[0], v[1], v[2], v[3]};
        const char* shared = window->getChildTextOrAttribute("shared");
        if (shared && std::strcmp(shared, "everyone") == 0)
            m_sharedWhenLeft.insert({data, className});
    }
    // Images get a full allowance of their own, while "ignored" runs on over both loops.
    entries = 0;
    for (CDataNodePtr image = root->getChild("image"); image; image = root->nextNamedChild())
    {
        const char* data = image->getChildTextOrAttribute("data");
        const char* className = image->getChildTextOrAttribute("class");
        const char* control = image->getChildTextOrAttribute("control");
        if (!data || !className || !control)
            continue;
        if (++entries > kMaxStateEntries)
        {
            ++ignored;
            continue;
        }
        // Starts from the defaults, which hold wherever the view or the zoom is absent.
        SImageView view;
        if (const char* xy = image->getChildTextOrAttribute("view"))
        {
            int32_t v[2];
            readIntList(xy, v, 2);
            view.x = v[0];
            view.y = v[1];
        }
        if (const char* zoom = image->getChildTextOrAttribute("zoom"))
        {
            // strtof gives 0 for text that is no number, so 0 is taken as no zoom. It also accepts
            // "inf" and "nan", which isfinite turns away.
            const float value = std::strtof(zoom, nullptr);
            if (value != 0.0f && std::isfinite(value))
                view.zoom = value;
        }
        m_savedViews[data][className][control] = view;
    }
    if (ignored)
        logMessage("desktop: Window state file (" + fileName + ") holds too many entries; " +
                       std::to_string(ignored) + " ignored",
                   kLogRuntime, kLogWarning);
    return true;
}

// A missing file leaves the maps as they are. The folder and the file name are joined without a
// separator, so getCampaignFolder() has to end with one.
void CWindowStack::loadWindowState()
{
    if (!CNetManager::isNetworked())
        return;
    // The session's end writes the file again: the host keeps one that cannot be read aside first.
    if (CDataFilePtr file = openCampaignDataFile(kWindowStateFile))
        if (!mergeWindowStateText(file->getText(), kWindowStateFile) && gSession.isHosting())
            keepUnreadableFile(gSession.getCampaignFolder() + kWindowStateFile);
}

// Writes what the maps hold at this moment. The places of windows still open are in it only if
// recordOpenWindows ran before.
void CWindowStack::saveWindowState()
{
    if (!CNetManager::isNetworked())
        return;
    CDataFile file;
    file.setContents(buildWindowStateText());
    file.save(kWindowStateFile, true, true);
}
