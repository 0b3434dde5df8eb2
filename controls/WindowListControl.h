// The "windowlist" control: one embedded entry window of a child class for every child node of its data
// source nodes, kept in step with the database, filtered (by text, by script, by category), sorted (by
// script, by fields or controls, by node name), laid out in a scrolled column or in columns or rows, drawn
// with alternating row styles, and driven by the user (radial menu, dropped shortcuts) and by scripts.
#pragma once

#include "render/Frame.h"
#include "windows/WindowControl.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CBitmap;
class CTextState;
class CWindowClass;

// Where a sort key reads its value: a child node of the entry's record, or a control of the entry window.
enum class ESortKeyKind
{
    kField,
    kControl,
};

// One key of the list's "sortby" element.
struct CWindowListSortKey
{
    ESortKeyKind kind = ESortKeyKind::kField;
    std::string name;
    bool descending = false;
    bool caseSensitive = false;
};

// One row style of the list's "child" elements, used in turn over the shown entries.
struct CWindowListChildStyle
{
    bool hasColor = false;
    // As parseColor gives it with the red and blue swap (the rectangle fill's format).
    uint32_t color = 0;
    CFrame frame;
};

// Why an entry is hidden; the bits combine. An entry is shown when none is set.
enum class EListHidden : uint32_t
{
    kNone = 0,
    kFilter = 1,
    kCategory = 2,
};

class CWindowListControl : public CWindowControl, public IControlObserver
{
public:
    explicit CWindowListControl(CWindowInstance* window);
    ~CWindowListControl() override;

    // The factory's creator for the "windowlist" tag.
    static CWindowControl* create(CWindowInstance& window, CDataNode& element, CDataBaseNode* node,
                                  int version);
    // 0, or -1 when the name or the child class failed.
    int parseDefinition(CDataNode& definition, CDataBaseNode* windowNode, int version);

    // Entries.
    CWindowInstance* addWindow(CDataBaseNode* node, std::shared_ptr<CWindowClass> windowClass = nullptr);
    CWindowInstance* createEntry(std::shared_ptr<CWindowClass> windowClass = nullptr);
    // Makes the node of a new entry, the list's own node observer adding nothing for it: a child of that
    // name below the first source (the campaign root without one; found when it exists, and below nodes
    // the user owns only without host rights), or with no name a new child of a unique name below a
    // writable first source. None when nothing was made or found.
    CDataBaseNode* createEntryNode(const std::string* name);
    void rebuild();
    // Destroys every entry window outright (soft-closing classes too).
    void closeAllEntries();
    void markListChanged();
    CWindowInstance* windowAtPoint(int x, int y) const;
    CWindowInstance* windowAtIndex(int index) const;
    int indexOfWindow(const CWindowInstance* window) const;
    size_t getEntryCount() const { return m_entries.size(); }
    size_t getShownCount() const;
    // The visibility word of the entry (EListHidden bits); 0 for a window that is not an entry.
    uint32_t getHiddenWord(const CWindowInstance* window) const;
    CDataBaseNode* getFirstSource() const { return m_sources.empty() ? nullptr : m_sources.front(); }
    size_t getSourceCount() const { return m_sources.size(); }
    const std::vector<CDataBaseNode*>& getSources() const { return m_sources; }
    std::string getSourcePath() const;
    const std::vector<std::string>& getSourcePaths() const { return m_sourcePaths; }
    // Whether the sources are looked up in every module database as well.
    bool usesAllModules() const { return m_useAllModules; }
    void setSources(const std::vector<CDataBaseNode*>& sources);
    const std::shared_ptr<CWindowClass>& getChildClass() const { return m_childClass; }
    void setChildClass(std::shared_ptr<CWindowClass> windowClass) { m_childClass = std::move(windowClass); }
    bool isBusy() const { return m_busy != 0; }

    // Filtering, sorting and categories.
    void requestCategoryFilter() { m_categoryPending = true; }
    void requestFilter() { m_filterPending = true; }
    void requestSort() { m_sortPending = true; }
    void processPendingUpdates();
    bool applyCategoryFilter();
    bool applyFilter();
    bool applySort();
    void setCategory(const std::string& category);
    const std::string& getCategory() const { return m_category; }
    bool isCategoryFilterOn() const { return m_categoryFilterOn; }
    void clearFilterText();
    void fireListChanged();
    void fireListRearranged(bool changed);
    // 1: b goes before a; 0: a stays first; -1: no answer (no handler, an error, or no boolean).
    int fireSortCompare(CWindowInstance* a, CWindowInstance* b);
    int compareByField(CWindowInstance* a, CWindowInstance* b, const CWindowListSortKey& key) const;
    int compareByControl(CWindowInstance* a, CWindowInstance* b, const CWindowListSortKey& key) const;

    // Layout and scrolling.
    void layoutWindows();
    int getColumnCount() const;
    int getColumnWidth() const { return m_columnWidth; }
    void setColumnWidth(int width);
    int getScrollOffset() const { return m_scrollOffset; }
    int getContentHeight() const { return m_contentHeight; }
    bool isAutoScrolling() const { return m_autoScrolling; }
    void startAutoScroll();
    void stopAutoScroll();
    bool isLayoutValid() const { return m_layoutValid; }

    // CWindowControl.
    IMouseTarget* hitTest(int x, int y) override;
    void getPosition(UiPoint& out) override;
    EMouseResult onMouseButton(int code, uint32_t keyFlags, UiPoint point) override;
    EMouseResult onWheel(int code, uint32_t keyFlags, int notches, UiPoint point) override;
    EMouseResult onDragStart(int code, uint32_t keyFlags, UiPoint press, UiPoint press2) override;
    void onDrag(int code, uint32_t keyFlags, UiPoint press, UiPoint current) override;
    EMouseResult onDrop(int code, uint32_t keyFlags, UiPoint point, IDragDropData* data) override;
    void onCaptureCancelled(uint32_t keyFlags) override;
    void onTick() override;
    void onMenuCommand(int itemId) override;
    CRadialMenu* addRadialMenuItems(CRadialMenu* menu) override;
    void removeChild(IMouseTarget* target) override;
    void scrollIntoView(const RECT& rect) override;
    CDataBaseNode* getDatabaseNode() override { return getFirstSource(); }
    void draw(CGraphics& graphics, const RECT* clip) override;
    void getContentSize(int& width, int& height, int proposedWidth) override;
    void moveContentsBy(int dx, int dy) override;
    void releaseFocusIfMinimized() override;
    void layoutContents() override;
    void getScrollState(int& contentWidth, int& x, int& visibleWidth, int& contentHeight, int& y,
                        int& visibleHeight) override;
    bool setScrollPosition(int dx, int dy) override;
    CWindowControl* findFocusable(bool forward) override;
    bool tabToNext(ETabDirection direction) override;
    const char* getTypeName() const override { return "windowlist"; }
    void registerScriptMethods(lua_State* L) override;
    void unregisterScriptMethods(lua_State* L) override;
    void onAfterWindowInit() override;
    bool isReadOnly(bool ignoreField = false) const override;
    // IKeyboardFocusTarget.
    void onFocusLost() override;
    void onFocusGained() override;
    int onKey(uint32_t message, uint32_t key, uint32_t scanCode) override;
    // IDataBaseNodeObserver.
    void nodeDeleted(CDataBaseNode* node) override;
    void nodeUpdated(CDataBaseNode* node) override;
    void childAdded(CDataBaseNode* child, CDataBaseNode* parent) override;
    void childUpdated(int deep) override;
    void childCategoriesChanged() override;
    // IControlObserver.
    void onControlDestroyed(CWindowControl* control) override;
    void onControlValueChanged(CWindowControl* control) override;

    // The list's own script methods, in the order they are added (for tests pinning the names).
    static const SScriptMethod* windowListScriptMethods(int& count);

    // The entry windows in list order (hidden ones too).
    std::vector<CWindowInstance*> entryWindows() const;

private:
    struct SEntry
    {
        CWindowInstance* window = nullptr;
        uint32_t hidden = 0;
    };

    void parseEmptyText(CDataNode& empty);
    CBitmap* footerIcon();
    CTextState* emptyFont();
    // Sets or clears bits of an entry's visibility word; true when the word changed.
    bool setHidden(SEntry& entry, EListHidden bit, bool on);
    SEntry* findEntry(const CWindowInstance* window);
    // As findEntry, looking first at index hint, where the entry stands unless the list changed.
    SEntry* findEntry(const CWindowInstance* window, size_t hint);
    void resolveFilterSource();
    // The filter text (as stored), or none without a filter source.
    bool readFilterText(std::string& out);
    // The filter by the text of the filter source.
    bool applyTextFilter(std::string text);
    bool sortGoesFirst(CWindowInstance* a, CWindowInstance* b, bool haveHandler);
    void destroyEntries(std::vector<SEntry> entries);
    void createIfEmptyAfterRemoval();
    bool isInsideBulkChange() const { return m_rebuilding || m_destroyingEntries; }
    void drawEntries(CGraphics& graphics, const RECT& visible);
    void drawEmptyText(CGraphics& graphics);
    void scrollTo(int offset);
    void moveEntries(int dx, int dy, bool invalidateRects);
    CWindowInstance* focusedEntry() const;

    std::vector<SEntry> m_entries;
    // The shown entries in layout order, as the last layout placed them.
    std::vector<CWindowInstance*> m_shown;
    std::multimap<std::string, std::string> m_acceptDrop;
    std::shared_ptr<CWindowClass> m_childClass;
    std::vector<CDataBaseNode*> m_sources;
    std::vector<std::string> m_sourcePaths;
    bool m_useAllModules = false;
    bool m_categoryFilterOn = false;
    std::string m_category;
    bool m_ownedOnly = false;
    int m_columnWidth = 0;
    bool m_fillDown = false;
    bool m_fillWidth = false;
    std::vector<CWindowListSortKey> m_sortKeys;
    int m_scrollOffset = 0;
    bool m_autoScrolling = false;
    int m_autoScrollSpeed = 0;
    uint64_t m_autoScrollTick = 0;
    int m_contentHeight = 0;
    bool m_allowCreate = false;
    bool m_allowDelete = false;
    bool m_noScroll = false;
    bool m_creatingEntry = false;
    bool m_skipEmpty = false;
    bool m_createOnEmpty = false;
    std::string m_emptyText;
    std::string m_emptyFontName = "defaultstringcontrol";
    uint32_t m_emptyColor = 0;
    bool m_hasEmptyColor = false;
    CTextState* m_emptyFont = nullptr;
    bool m_caseSensitive = false;
    std::string m_filterOnField;
    std::string m_filterOnControl;
    std::string m_filterField;
    CDataBaseNode* m_filterNode = nullptr;
    std::string m_filterControlName;
    CWindowControl* m_filterControl = nullptr;
    CMouseTargetRef m_menuTarget;
    std::string m_footerIconName;
    CBitmap* m_footerIcon = nullptr;
    std::vector<CWindowListChildStyle> m_childStyles;
    int m_busy = 0;
    bool m_filterPending = false;
    bool m_sortPending = false;
    bool m_categoryPending = false;
    bool m_listChanged = false;

    bool m_layoutValid = false;
    // Set when getContentSize laid the list out, so that the layout pass that follows does not again.
    bool m_freshLayout = false;
    // The control's rectangle and window position at the last layout.
    RECT m_laidOutRect{};
    UiPoint m_laidOutOrigin;
    bool m_rebuilding = false;
    bool m_rebuildAgain = false;
    bool m_destroyingEntries = false;
};
