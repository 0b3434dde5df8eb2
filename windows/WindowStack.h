// The desktop: the session's panel windows laid out by their anchors and the ordinary windows in their
// stacking order, the modal window and its dim, finding, opening, toggling and closing windows, where
// windows were and how image controls were scrolled (kept for the session and in the campaign's window
// state file), and the script package "Interface" through which ruleset scripts drive all of it.
#pragma once

#include "base/Rect.h"
#include "base/Seam.h"
#include "script/ScriptBase.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CBitmap;
class CDataBaseNode;
class CDesktopPanel;
class CGraphics;
class CNetMessage;
class CNetUser;
class CWindowInstance;

// Who a window share comes from: the host ("WINCR") or a client asking the host ("WINBQ").
enum class EShareSource
{
    kHost,
    kClient,
};

// What windows need from the layers above them: icons of the loaded content and the desktop lighting.
class IWindowStackHost
{
public:
    virtual ~IWindowStackHost() = default;
    virtual CBitmap* findIcon(const std::string& name) = 0;
    // 0xAARRGGBB; opaque white draws frames unchanged.
    virtual uint32_t desktopTint() = 0;
};
CSeam<IWindowStackHost>& windowStackHostSeam();
// The icon of that name, none for an unknown name.
CBitmap* findWindowIcon(const std::string& name);

// What the desktop asks of the subsystems above it (modules, chat, dice, tokens); app/ installs it.
class IDesktopHost
{
public:
    virtual ~IDesktopHost() = default;
    // A window reference into a module that is not loaded: the module script event decides; true when
    // the module is loaded afterwards.
    virtual bool loadReferencedModule(const std::string& module, const std::string& className,
                                      const std::string& path) = 0;
    // A line in the chat from the system.
    virtual void addSystemMessage(const std::string& text) = 0;
    // After a change of the client size.
    virtual void repositionDieShapes() = 0;
    // Every 30 ms: the motion of the tokens of every token container.
    virtual void tickTokenMovement() = 0;

    // For the Interface package: string resources, die shapes, token images, the ruleset's image
    // folders, the ruleset versions of the campaign data, the lighting and the radial menu.
    virtual std::string getStringResource(const std::string& name) = 0;
    virtual void setStringResource(const std::string& name, const std::string& text) = 0;
    // Registered die shapes in name order.
    virtual std::vector<std::string> dieShapeNames() = 0;
    virtual bool isTokenImage(const std::string& name) = 0;
    // The name of the ruleset's first image folder definition; empty when it defines none.
    virtual std::string firstImageFolderName() = 0;
    // New image records for new files (deferred while a file drop is processed).
    virtual void updateImageFolders() = 0;
    // The release version (major * 1000 + minor) of the current ruleset, and of every other ruleset the
    // loaded campaign data names, by name.
    virtual int currentRulesetRelease() = 0;
    virtual std::map<std::string, int> otherRulesetReleases() = 0;
    // Four colours (0xAARRGGBB) faded in over 3 seconds, passed on to the clients when hosting.
    virtual void setLightingColours(const uint32_t colours[4]) = 0;
    // The ruleset's distance settings for measuring on images: base unit, diagonal multiplier, suffix.
    virtual void getDistanceSettings(float& baseUnit, float& diagonal, std::string& suffix) = 0;
    virtual void setDistanceSettings(float baseUnit, float diagonal, const std::string& suffix) = 0;
    virtual void openRadialMenuAtCursor() = 0;
};
CSeam<IDesktopHost>& desktopHostSeam();

// How an image control was scrolled and zoomed.
struct SImageView
{
    int32_t x = 0;
    int32_t y = 0;
    float zoom = 1.0f;
    bool operator==(const SImageView&) const = default;
};

class CWindowStack : public CScriptBase
{
public:
    // node path -> class name -> rectangle, and node path -> class name -> control name -> view.
    using PositionMap = std::map<std::string, std::map<std::string, RECT>>;
    using ViewMap = std::map<std::string, std::map<std::string, std::map<std::string, SImageView>>>;

    CWindowStack();
    ~CWindowStack() override;

    // The session's desktop: panels, layout, then "onDesktopInit".
    void initDesktop();
    // "onDesktopClose", then every panel window and every window is closed for good.
    void closeDesktop();
    // The same without the event: teardown of the process or of a test.
    void closeAllWindows();
    void createPanels();
    void layoutPanels();
    // After the client size changed: panels, die shapes, and every window kept on the desktop.
    void refreshLayout();

    // A new window of the class, bound to the node at the path below the class's data source (found, or
    // created where this user may); none when the class or the node is missing.
    CWindowInstance* createWindow(const std::string& className, const std::string& nodePath,
                                  bool allowUnowned = false);
    // The open window (soft-closed ones included) restored or raised, else a new one. The class "url"
    // hands a web link to the system and gives none.
    CWindowInstance* openWindowByPath(const std::string& className, const std::string& nodePath,
                                      bool allowUnowned = true);
    CWindowInstance* openWindowByNode(const std::string& className, CDataBaseNode* node);
    // With toggle, the top window closes (none), a minimized one is restored, others are raised; a missing
    // window is created.
    CWindowInstance* toggleWindowByPath(const std::string& className, const std::string& nodePath,
                                        bool toggle);
    CWindowInstance* findWindow(const std::string& className, const std::string& nodePath,
                                bool skipSoftClosed = false) const;
    CWindowInstance* findWindowByNode(const std::string& className, const CDataBaseNode* node,
                                      bool skipSoftClosed = false) const;
    CDesktopPanel* findPanelByName(const std::string& name) const;
    // The topmost window with a class that is not minimized, or none.
    CWindowInstance* getTopWindow() const;
    // Panel windows, then windows from the bottom up, of that class (every one for an empty name).
    void collectWindows(const std::string& className, std::vector<CWindowInstance*>& out) const;

    // Appends the window at the top (below a modal window) and makes it a top-level mouse target.
    void addWindow(CWindowInstance* window);
    // Called by a window being destroyed: records its state, fires "onWindowClosed", forgets it.
    void removeWindow(CWindowInstance* window);
    void removePanelWindow(CWindowInstance* window);
    // Not for panel windows; a modal window stays above.
    void bringWindowToFront(CWindowInstance* window);
    void setModalWindow(CWindowInstance* window);
    bool isModal() const { return m_modalWindow != nullptr; }
    CWindowInstance* getModalWindow() const { return m_modalWindow; }
    // Moves a window whose centre left the client area back so that its centre is on the nearest edge.
    void keepOnDesktop(CWindowInstance* window);
    // Puts a window wholly inside the client area, its title and close button on screen: one larger than
    // the area shrinks to it when it can be resized (never below its class's minimum), then it moves in
    // by the least distance; one still larger keeps its top-left corner in the area.
    void fitOnDesktop(CWindowInstance* window);
    // A window that opens or is shared keeps the panels and the hot keys visible at any interface scale. One
    // that covers none of them stays where it is. One that fits a free room of the desktop moves into the
    // nearest by the least distance. A larger one is made the size of the largest room where it can be
    // resized (keeping a third of a window that cannot be closed, the chat of some rulesets, uncovered
    // where its least size allows); what is still too large keeps its top in the room and its top right
    // corner (the close button) on the screen, hanging out on the side that covers the least.
    void fitOpeningWindow(CWindowInstance* window);
    // The rooms of the free desktop: the rectangles of the client area that no panel and not the hot-key bar
    // covers and that cannot grow, the largest first; with what they leave out (clipped to the client
    // area). False without a client area.
    bool freeDesktopRooms(std::vector<RECT>& rooms, std::vector<RECT>* covered) const;

    // Back to front (bottom first).
    const std::vector<CWindowInstance*>& windows() const { return m_windows; }
    const std::vector<CWindowInstance*>& panelWindows() const { return m_panelWindows; }
    bool contains(const CWindowInstance* window) const;

    // The ruleset's "desktopframe" over the whole client area in the desktop tint; nothing without one.
    void drawDesktopFrame(CGraphics& graphics, const RECT& client);
    void setDesktopFrameName(const std::string& name) { m_desktopFrameName = name; }
    void drawPanels(CGraphics& graphics, const RECT* clip);
    // From back to front the windows that meet the clip rectangle; while modal, the client area under the
    // topmost window is dimmed.
    void drawWindows(CGraphics& graphics, const RECT* clip);

    // Saved rectangles and image views, per node path and class.
    bool applySavedState(CWindowInstance* window);
    bool recordWindowState(CWindowInstance* window);
    // Records every open window as the desktop's close would, leaving them open (the program ends
    // without closing them).
    void recordOpenWindows();
    void forgetWindowPosition(CWindowInstance* window);
    void forgetNodeView(CDataBaseNode* node);
    bool restoreImageView(CWindowInstance* window, const std::string& controlName, SImageView& view) const;
    bool storeImageView(CWindowInstance* window, const std::string& controlName, const SImageView& view);
    void clearSavedState();
    const PositionMap& savedPositions() const { return m_savedPositions; }
    const ViewMap& savedViews() const { return m_savedViews; }

    // The campaign's "windowstate.xml" (networked sessions only).
    void loadWindowState();
    void saveWindowState();
    // The file's text, and merging a file's text into the maps (false when it does not parse).
    std::string buildWindowStateText() const;
    bool mergeWindowStateText(const char* text, const std::string& fileName);

    // Who views the host's shared windows, by key (class name + ":" + node path) in the order they came.
    // Each change fires the window's "onViewersChanged" when that window is open.
    void updateViewer(const std::string& key, const std::string& userName, bool open);
    // Whether a user's report that it opened the window of that key may be recorded: within the bounds of
    // what one user may have recorded (kMaxViewedWindowsPerUser keys of at most kMaxViewerKeyLength).
    bool mayRecordViewer(const std::string& key, const std::string& userName) const;
    static constexpr size_t kMaxViewedWindowsPerUser = 256;
    static constexpr size_t kMaxViewerKeyLength = 4096;
    // A user who left views nothing any more.
    void removeViewer(const std::string& userName);
    void getViewers(const CWindowInstance* window, std::vector<std::string>& out) const;
    void clearViewers() { m_viewers.clear(); }

    // The window messages of a session (windows/WindowStackSharing.cpp). What comes from a client is
    // checked first: a share only of a "playercontrol" window on a node the sender owns, a new record only
    // below the class's data source, a bounded number of views from each user.
    static void installMessageHandlers();
    void handleShareWindow(CNetMessage& message, EShareSource source, CNetUser& sender);
    void handleNewWindowRequest(CNetMessage& message, CNetUser& sender);
    void handleCloseSharedWindow(CNetMessage& message);
    void handleViewerUpdate(CNetMessage& message, CNetUser& sender);
    void handleControlValueQuery(CNetMessage& message, CNetUser& sender);
    void handleControlValueReply(CNetMessage& message);
    // Host: a user who has just received the campaign's data (a newcomer, or a player whose program ended
    // and who logged in again) opens the windows shared with everyone, or with that user, that are open
    // here, as the users present when they were shared did.
    void sendSharedWindowsTo(CNetUser& user);

    void onWindowMaximized(bool maximized);
    bool isMaximized() const { return m_maximized; }
    void tickTokenMovement();

    void fireWindowOpened(CWindowInstance* window);
    void fireWindowClosed(CWindowInstance* window);
    // "onHotkeyActivated" and "onHotkeyDrop" with the drag data's face on top of the stack (popped); true
    // when a handler returned true.
    bool fireHotkeyEvent(const char* name);

    // Publishes the script object as the package "Interface".
    void publishScriptPackage();
    void shutdownScript();
    void registerScriptMethods(lua_State* L) override;
    void unregisterScriptMethods(lua_State* L) override;
    void declareScriptEvents() override;
    // The package's functions in the order they are published (for tests pinning names).
    static const SScriptMethod* scriptMethods(int& count);

private:
    // A window opened again comes back from its minimized state, else to the front; null when that
    // closed it.
    CWindowInstance* showOpenWindowAgain(CWindowInstance* window);
    void fireInterfaceEvent(const char* name, CWindowInstance* window);
    void layoutPanel(CDesktopPanel& panel, const RECT& client);
    CDataBaseNode* resolveWindowNode(const std::string& className, const std::string& dataSource,
                                     const std::string& nodePath, bool allowUnowned, bool& refused);
    void sendViewerUpdate(CWindowInstance* window, bool open);

    std::vector<CWindowInstance*> m_panelWindows;
    std::vector<CWindowInstance*> m_windows;
    CWindowInstance* m_modalWindow = nullptr;
    bool m_maximized = false;
    std::string m_desktopFrameName;
    PositionMap m_savedPositions;
    ViewMap m_savedViews;
    // Host: the windows (node path, class) that were shared with everyone when the desktop closed; each is
    // shared with everyone again as it opens, until it is closed by hand.
    std::set<std::pair<std::string, std::string>> m_sharedWhenLeft;
    bool m_closingDesktop = false;
    // Entries of one key keep the order they were added in.
    std::multimap<std::string, std::string> m_viewers;
};

extern CWindowStack gWindowStack;
