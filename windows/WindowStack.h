// The desktop's stack of open windows: their z-order (the list runs from back to front), the top-level
// mouse targets they take, the modal window, finding or opening a window of a class on a node, drawing
// the open windows and the "onWindowOpened" and "onWindowClosed" events. Panels, saved window state,
// viewers and sharing are added to it by the desktop.
#pragma once

#include "base/Rect.h"

#include <cstdint>
#include <string>
#include <vector>

class CBitmap;
class CDataBaseNode;
class CGraphics;
class CWindowInstance;

// What windows need from the layers above them: icons of the loaded content and the desktop lighting.
class IWindowStackHost
{
public:
    virtual ~IWindowStackHost() = default;
    virtual CBitmap* findIcon(const std::string& name) = 0;
    // 0xAARRGGBB; opaque white draws frames unchanged.
    virtual uint32_t desktopTint() = 0;
};
// Installs the host (app/ at start-up) and returns the one it replaces.
IWindowStackHost* setWindowStackHost(IWindowStackHost* host);
IWindowStackHost* windowStackHost();
// The icon of that name, none for an unknown name.
CBitmap* findWindowIcon(const std::string& name);

class CWindowStack
{
public:
    // Finds the class (an unknown class is logged and gives none), finds or creates the node below the
    // class's data source, builds the window bound to it and adds it; "onWindowOpened" fires.
    CWindowInstance* createWindow(const std::string& className, const std::string& nodePath);
    // The open window of that class on that record, or a new one; restored and brought to the front.
    // The class "url" opens the path with the system shell and gives none.
    CWindowInstance* openWindowByPath(const std::string& className, const std::string& recordPath);
    CWindowInstance* findWindow(const std::string& className, const std::string& nodePath) const;

    // Puts a window at the front of the window list and of the top-level mouse targets.
    void addWindow(CWindowInstance* window);
    // The window's destructor: it leaves the lists, "onWindowClosed" fires, the modal state ends when it
    // was the top window.
    void removeWindow(CWindowInstance* window);
    void removePanelWindow(CWindowInstance* window);
    // Not for panel windows; a modal window stays above.
    void bringWindowToFront(CWindowInstance* window);
    void setModalWindow(CWindowInstance* window);
    bool isModal() const { return m_modalWindow != nullptr; }
    CWindowInstance* getModalWindow() const { return m_modalWindow; }
    // The topmost window with a class that is not minimized, or none.
    CWindowInstance* getTopOpenWindow() const;
    // Back to front.
    const std::vector<CWindowInstance*>& windows() const { return m_windows; }
    bool contains(const CWindowInstance* window) const;

    // From back to front the windows that meet the clip rectangle; while modal, the client area under the
    // topmost window is dimmed.
    void drawWindows(CGraphics& graphics, const RECT* clip);
    // The panels are laid out by the desktop; until it has panels there is nothing to place.
    void layoutPanels() {}
    // Closes every window with force (teardown of a session or of a test).
    void closeAllWindows();

    void fireWindowOpened(CWindowInstance* window);
    void fireWindowClosed(CWindowInstance* window);

private:
    void fireInterfaceEvent(const char* name, CWindowInstance* window);

    std::vector<CWindowInstance*> m_windows;
    CWindowInstance* m_modalWindow = nullptr;
};

extern CWindowStack gWindowStack;
