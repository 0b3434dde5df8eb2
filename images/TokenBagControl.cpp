/*
 * Shows token pictures as a tree of folder bags, with a bar of slots that lead to bags. The asset
 * manager's prototypes are put into m_tree, which places them in cells; shownEntries then gives
 * drawing and hit testing the same list, either the open bag's children or the filter's results.
 * Mouse code turns desktop points into control points and looks up what lies there with entryAt
 * and slotAt. One control at a time is registered, by parseDefinition, and its destructor saves
 * the slots and notes the open bag for the next one. Entry pointers kept between events are
 * borrowed from the tree, which owns the entries.
 */
#include "images/TokenBagControl.h"

#include "base/Log.h"
#include "base/Session.h"
#include "base/TestTrace.h"
#include "content/AssetManager.h"
#include "content/TokenFolderRescan.h"
#include "content/TokenPrototype.h"
#include "controls/StringControl.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseValue.h"
#include "images/TokenBagFiles.h"
#include "images/TokenLayer.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/TextCodec.h"
#include "protocol/NetManager.h"
#include "protocol/NetUser.h"
#include "render/Bitmap.h"
#include "render/Graphics.h"
#include "render/RenderFiles.h"
#include "render/TextState.h"
#include "script/ScriptBinding.h"
#include "windows/ControlFactorySeam.h"
#include "windows/Cursor.h"
#include "windows/DragDataSeam.h"
#include "windows/RadialMenu.h"
#include "windows/WindowInstance.h"
#include "windows/WindowStack.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <utility>

using namespace qmplat;

namespace
{

// Set by parseDefinition and cleared by the destructor of that same control; while it is set, a
// second token bag is refused.
CTokenBagControl* gTokenBag = nullptr;

// The bag that was open when the token bag last closed, for the campaign and user of its slot settings
// file: the bag opens there again.
struct SBagLeftOpen
{
    std::string settingsFile;
    std::string path;
    int kind = kTokenBagOther;
};
// Lives as long as the process and not the control, so it carries the open bag from one token bag
// to the next within a run.
SBagLeftOpen gBagLeftOpen;

// "l,t,r,b" as written (negative values count from the far edge); false when it does not read.
bool readRect(const char* text, RECT& out)
{
    int l = 0, t = 0, r = 0, b = 0;
    if (!text || std::sscanf(text, "%d,%d,%d,%d", &l, &t, &r, &b) != 4)
        return false;
    // Written only when all four numbers were read, so a failed read leaves the caller's rectangle
    // as it was. parseDefinition counts on this when it tries a second place for the text.
    out = RECT{l, t, r, b};
    return true;
}

// The right and bottom edges lie outside, so neighbouring rectangles share no point: from left 0
// to right 50, x 49 is in and 50 is not. An empty rectangle contains nothing.
bool contains(const RECT& rect, UiPoint point)
{
    return point.x >= rect.left && point.x < rect.right && point.y >= rect.top && point.y < rect.bottom;
}

int tokenBagGetZoom(lua_State* L, CTokenBagControl& bag)
{
    lua_pushnumber(L, bag.getZoom());
    return 1;
}

int tokenBagSetZoom(lua_State* L, CTokenBagControl& bag)
{
    // A missing or nil zoom resets it; anything else that is no number reads as 0.
    const double zoom = lua_isnoneornil(L, 1) ? 1.0 : lua_tonumber(L, 1);
    // The script gets true only when the zoom changed, so asking for the present one gives false.
    lua_pushboolean(L, bag.setZoom(float(zoom)));
    return 1;
}

// Turns a function that takes the control as a C++ argument into a plain lua_CFunction. Body is
// fixed at compile time, so the table below needs no state of any one control.
template <int (*Body)(lua_State*, CTokenBagControl&)> constexpr lua_CFunction bound()
{
    return scriptEntry<controlFunction<CTokenBagControl, Body>>;
}

const SScriptMethod kTokenBagFunctions[] = {
    {"getZoom", bound<tokenBagGetZoom>()},
    {"setZoom", bound<tokenBagSetZoom>()},
};
} // namespace

CTokenBagControl::CTokenBagControl(CWindowInstance* window) : CWindowControl(window)
{
    // The tree draws its random numbers from std::rand, so they follow the seed that std::srand
    // set for the whole process.
    m_tree.setRandomSource([] { return uint32_t(std::rand()); });
}

CTokenBagControl::~CTokenBagControl()
{
    // A control that parseDefinition turned away never became gTokenBag; its end must neither
    // overwrite the saved slots nor remove the live control's registration.
    if (gTokenBag == this)
    {
        const std::string settingsFile =
            tokenBagSlotFilePath(gSession.getNetMode(), gSession.getCampaignName(), gLocalUser.getName());
        saveTokenBagSlots(m_tree, settingsFile);
        // Noted as path and kind rather than as a pointer, because the tree goes away with this
        // control and the next one builds its own.
        if (const STokenBagEntry* open = m_tree.current())
            gBagLeftOpen = {settingsFile, CTokenBagTree::bagPath(open), open->kind};
        gTokenBag = nullptr;
        tokenBagView() = nullptr;
    }
    // The filter's source holds this control as an observer and would otherwise call into a
    // destroyed object.
    disconnectFilter();
    releaseScriptObject();
}

// Null until a definition has been parsed, and null again once that control is destroyed.
CTokenBagControl* CTokenBagControl::instance()
{
    return gTokenBag;
}

CWindowControl* CTokenBagControl::create(CWindowInstance& window, CDataNode& element, CDataBaseNode* node,
                                         int version)
{
    return createParsedControl<CTokenBagControl>(window, element, node, version);
}

// Reads the definition, then brings the control up in a set order: cell size and areas,
// registration, pictures, saved slots, the bag left open and at last the filter. The bag left open
// is looked up by path, so the pictures must have made their bags before. It returns false when
// another token bag is live or the name cannot be read; a missing icon is logged and the control
// still opens.
bool CTokenBagControl::parseDefinition(CDataNode& definition, CDataBaseNode* node, int version)
{
    if (gTokenBag)
    {
        logMessage("tokenbag: Attempt to create multiple instances", kLogRuleset, kLogWarning);
        return false;
    }
    if (!readName(definition, node))
        return false;
    parseCommonAttributes(definition, version);

    if (CDataNodePtr area = definition.getChild("tokenarea"))
    {
        const char* text = area->getChildTextOrAttribute("rect");
        // The rectangle may stand under "rect" or, when that does not read, as the element's own
        // text.
        if (!readRect(text, m_tokenAreaDefined))
            readRect(area->getText(), m_tokenAreaDefined);
    }
    if (CDataNodePtr bag = definition.getChild("bag"))
    {
        // A std::string must not be made from a null pointer, so a missing entry becomes an empty
        // name, which the icon loop below treats as no icon.
        auto name = [&bag](const char* child)
        {
            const char* text = bag->getChildTextOrAttribute(child);
            return std::string(text ? text : "");
        };
        m_bagIconName = name("icon");
        m_topIconName = name("top");
        m_upIconName = name("up");
        m_sharedIconName = name("shared");
    }
    if (CDataNodePtr bar = definition.getChild("bagbar"))
    {
        if (const char* frame = bar->getChildTextOrAttribute("frame"))
            m_bagBarFrame.setName(frame);
        readRect(bar->getChildTextOrAttribute("rect"), m_bagBarDefined);
        int width = 0, height = 0;
        // Both numbers have to read: "40,30" sets width and height, while "40" alone leaves both
        // as they were.
        if (const char* size = bar->getChildTextOrAttribute("slotsize");
            size && std::sscanf(size, "%d,%d", &width, &height) == 2)
        {
            m_slotWidth = width;
            m_slotHeight = height;
        }
    }
    // The slot sizes are divisors in slotAt, draw, the menu and the tooltip, so a 0 from the
    // definition must be raised before any of them runs.
    m_slotWidth = std::max(m_slotWidth, kMinCellSize);
    m_slotHeight = std::max(m_slotHeight, kMinCellSize);
    if (CDataNodePtr grid = definition.getChild("grid"))
    {
        // Text that is no number reads as 0 with atoi; the std::max below lifts it to the smallest
        // cell size.
        if (const char* width = grid->getChildTextOrAttribute("width"))
            m_cellWidth = std::atoi(width);
        if (const char* height = grid->getChildTextOrAttribute("height"))
            m_cellHeight = std::atoi(height);
    }
    m_cellWidth = std::max(m_cellWidth, kMinCellSize);
    m_cellHeight = std::max(m_cellHeight, kMinCellSize);
    if (CDataNodePtr filter = definition.getChild("filter"))
    {
        // A field wins over a control: when both are given, only the field is kept as the filter's
        // source.
        if (const char* field = filter->getChildTextOrAttribute("field"))
            m_filterFieldName = field;
        else if (const char* control = filter->getChildTextOrAttribute("control"))
            m_filterControlName = control;
        // The element's presence alone switches this on; its value is not read.
        m_caseSensitive = filter->getChild("casesensitive") != nullptr;
    }

    // Ties a configured name to the member that receives its bitmap. Both are references to
    // members, so one loop can fill them all and report what is missing.
    struct SIcon
    {
        const std::string& name;
        CBitmap*& bitmap;
        const char* error;
        bool required;
    };
    // The shared icon is demanded only of definitions from version 3000 on; without it, bagIcon
    // gives shared bags the ordinary bag icon.
    const SIcon icons[] = {
        {m_bagIconName, m_bagIcon, "tokenbag: Could not find bag icon (", true},
        {m_topIconName, m_topIcon, "tokenbag: Could not find bag top icon (", true},
        {m_upIconName, m_upIcon, "tokenbag: Could not find bag up icon (", true},
        {m_sharedIconName, m_sharedIcon, "tokenbag: Could not find bag shared icon (", version >= 3000},
    };
    for (const SIcon& icon : icons)
    {
        // An empty name skips the lookup and gives null, so a required icon left out of the
        // definition is logged just like one that cannot be found.
        icon.bitmap = icon.name.empty() ? nullptr : gAssetManager.findIcon(icon.name);
        if (!icon.bitmap && icon.required)
            logDefinitionError(icon.error + icon.name + ")");
    }

    m_tree.setCellSize(m_cellWidth, m_cellHeight);
    resolveAreas();
    gTokenBag = this;
    tokenBagView() = this;
    // Until now addPrototype, removePrototype and refreshBag returned at once. Pictures that
    // turned up earlier are not lost, since rebuildBags goes through the asset manager's whole
    // list.
    m_ready = true;
    rebuildBags();
    m_tree.setCurrent(nullptr);
    const std::string settingsFile =
        tokenBagSlotFilePath(gSession.getNetMode(), gSession.getCampaignName(), gLocalUser.getName());
    loadTokenBagSlots(m_tree, settingsFile);
    // It opens where it was left (the top when that bag is gone).
    if (gBagLeftOpen.settingsFile == settingsFile && !gBagLeftOpen.path.empty())
        m_tree.setCurrent(m_tree.findBagByPath(gBagLeftOpen.path, gBagLeftOpen.kind));
    // Runs last, because it connects to a source that may already hold text and arranges the
    // entries for the bag chosen above.
    applyFilter();
    return true;
}

// Works out the areas for the control's present rectangle and passes the token area's size to the
// tree. The rectangles as defined stay untouched, so this can run again for each new layout.
void CTokenBagControl::resolveAreas()
{
    resolveRelativeRect(m_rect, m_tokenAreaDefined, m_tokenArea);
    resolveRelativeRect(m_rect, m_bagBarDefined, m_bagBar);
    m_tree.setArea(m_tokenArea.right - m_tokenArea.left, m_tokenArea.bottom - m_tokenArea.top);
}

void CTokenBagControl::layoutContents()
{
    // The areas come first: arrangeSlots has the tree place entries in the size set here and uses
    // the area's height to limit scrolling.
    resolveAreas();
    m_scrollOffset = 0;
    arrangeSlots(false);
    CWindowControl::layoutContents();
}

void CTokenBagControl::redraw()
{
    if (m_window)
        m_window->invalidate();
}

// --- The tree ----------------------------------------------------------------------------------------------

void CTokenBagControl::addPrototype(CTokenPrototype* prototype)
{
    if (!prototype || !m_ready)
        return;
    const int kind = prototype->getKind();
    // On a client only shared pictures get past this line; a host takes every kind but
    // kTokenKindOther.
    if (kind == kTokenKindOther || (kind != kTokenKindShared && !CNetManager::isHost()))
        return;
    STokenBagEntry* entry =
        m_tree.addPicture(prototype, prototype->getDisplayFolder(), prototype->getFileName(), kind);
    if (!entry)
        return;
    // While a filter is on, the view reads the results and not the bags, so a newcomer whose path
    // holds the filter text has to be added there as well. It starts at 0, 0.
    if (m_tree.isFiltering() && prototype->getPath().find(m_tree.filterText()) != std::string::npos)
        m_tree.results().push_back({entry, 0, 0});
    redraw();
}

void CTokenBagControl::removePrototype(CTokenPrototype* prototype)
{
    if (!prototype || !m_ready)
        return;
    auto& results = m_tree.results();
    // The results go before the tree's entries do: they hold plain pointers, and the test reads a
    // field of the entry, which must still exist at that moment.
    results.erase(std::remove_if(results.begin(), results.end(),
                                 [prototype](const STokenBagResult& result)
                                 { return result.entry->prototype == prototype; }),
                  results.end());
    if (m_draggedEntry && m_draggedEntry->prototype == prototype)
        m_draggedEntry = nullptr;
    if (m_hoveredEntry && m_hoveredEntry->prototype == prototype)
        m_hoveredEntry = nullptr;
    // Only addresses are compared here; no field of a removed entry is read.
    for (const STokenBagEntry* removed : m_tree.removePrototype(prototype))
    {
        if (m_hoveredEntry == removed)
            m_hoveredEntry = nullptr;
        if (m_draggedEntry == removed)
            m_draggedEntry = nullptr;
        if (m_lastClickedBag == removed)
            m_lastClickedBag = nullptr;
    }
    // Pictures inside removed bags went with them.
    m_hoveredEntry = nullptr;
    m_draggedEntry = nullptr;
    m_lastClickedBag = nullptr;
    redraw();
}

void CTokenBagControl::refreshBag()
{
    if (!m_ready)
        return;
    rebuildBags();
    redraw();
}

// Builds the tree anew from the asset manager's pictures and keeps the open bag and the slots.
// Pointers to bags do not outlast the clearing, so each bag is noted as path and kind beforehand
// and looked up again in the new tree.
void CTokenBagControl::rebuildBags()
{
    struct SKept
    {
        std::string path;
        int kind = kTokenBagOther;
        // False marks a slot that was there but empty; it is set to null again instead of being
        // looked up by an empty path.
        bool held = false;
    };
    SKept current{CTokenBagTree::bagPath(m_tree.current()), m_tree.current() ? m_tree.current()->kind : 1,
                  true};
    std::map<int, SKept> slots;
    for (const auto& [slot, bag] : m_tree.slots())
        slots[slot] = bag ? SKept{CTokenBagTree::bagPath(bag), bag->kind, true} : SKept{};

    // These point into the tree that is about to be cleared. A dragged entry left set would be
    // written to when the drag ends, after its memory is gone.
    m_draggedEntry = nullptr;
    m_hoveredEntry = nullptr;
    m_lastClickedBag = nullptr;
    m_tree.clear();
    // Every picture makes the bags of its display folder on the way.
    for (const auto& [path, prototype] : gAssetManager.getTokenPrototypes())
    {
        const int kind = prototype->getKind();
        if (kind == kTokenKindOther)
            continue;
        m_tree.addPicture(prototype.get(), prototype->getDisplayFolder(), prototype->getFileName(), kind);
    }
    for (const auto& [slot, kept] : slots)
        m_tree.setSlot(slot, kept.held ? m_tree.findBagByPath(kept.path, kept.kind) : nullptr);
    // An empty path is not looked up; it sets null, which openBag also uses for the top.
    m_tree.setCurrent(current.path.empty() ? nullptr : m_tree.findBagByPath(current.path, current.kind));
    // The filter has to be matched against the new entries. The call also arranges them and puts
    // the scrolling back to the start.
    applyFilter();
}

// Hands the tree the zoom, lets it place the entries and keeps the scroll offset within the new
// height. Content 500 high in an area of 300 allows offsets from 0 to 200; content that fits
// allows only 0.
void CTokenBagControl::arrangeSlots(bool shuffle)
{
    m_tree.setZoom(m_zoom);
    m_contentHeight = m_tree.arrange(shuffle);
    const int visible = m_tokenArea.bottom - m_tokenArea.top;
    m_scrollOffset = std::clamp(m_scrollOffset, 0, std::max(0, m_contentHeight - visible));
}

// Null or an entry that is no bag leads to the top. The filter ends first, because while it is on
// the view shows its results and not the open bag.
void CTokenBagControl::openBag(STokenBagEntry* bag)
{
    clearFilter();
    m_tree.setCurrent(bag && bag->isBag() ? bag : nullptr);
    m_scrollOffset = 0;
    arrangeSlots(false);
    redraw();
    STokenBagEntry* current = m_tree.current();
    testTrace("token bag opened " +
              (current && current != &m_tree.root() ? CTokenBagTree::bagPath(current) : std::string("top")));
}

// With a filter on, a step up only ends the filter and leaves the open bag as it was; the next
// step goes to the parent. Without a parent, openBag gets null and shows the top.
void CTokenBagControl::goUp()
{
    if (clearFilter())
        return;
    STokenBagEntry* current = m_tree.current();
    openBag(current ? current->parent : nullptr);
}

bool CTokenBagControl::setZoom(float zoom)
{
    // NaN passes through clamp: it would stay the zoom and blank the bag. It reads as no number, 0.
    zoom = std::clamp(std::isnan(zoom) ? 0.0f : zoom, kMinZoom, kMaxZoom);
    // Compared after the clamp, so zooming in further at kMaxZoom costs no new arrangement.
    if (zoom == m_zoom)
        return false;
    m_zoom = zoom;
    arrangeSlots(false);
    redraw();
    return true;
}

// Bar slots 0 and 1 are the fixed Top and Up, so the tree's slots start at bar slot 2: bar slot 5
// is tree slot 3. A null bag empties the slot, and a number below 2 is ignored.
void CTokenBagControl::setSlotBag(int slot, STokenBagEntry* bag)
{
    if (slot >= 2)
        m_tree.setSlot(slot - 2, bag);
}

// Moves an entry to the end of its parent's children, the place that is painted last and hit
// first. An entry without a parent stays where it is.
void CTokenBagControl::bringToTop(STokenBagEntry* entry)
{
    STokenBagEntry* parent = entry ? entry->parent : nullptr;
    if (!parent)
        return;
    auto& children = parent->children;
    auto found =
        std::find_if(children.begin(), children.end(),
                     [entry](const std::unique_ptr<STokenBagEntry>& child) { return child.get() == entry; });
    if (found == children.end())
        return;
    // The pointer is taken out before the erase; erasing the element while it still owned the
    // entry would delete the entry.
    std::unique_ptr<STokenBagEntry> moved = std::move(*found);
    children.erase(found);
    children.push_back(std::move(moved));
}

// --- The filter --------------------------------------------------------------------------------------------

bool CTokenBagControl::connectFilter()
{
    // applyFilter calls this each time it runs, so a source that did not exist at first can be
    // found later, while one already connected is not observed twice.
    if (m_filterNode || m_filterControl)
        return true;
    if (!m_window)
        return false;
    if (!m_filterFieldName.empty())
    {
        CDataBaseNode* windowNode = m_window->getBoundNode();
        CDataBaseNode* node = windowNode ? windowNode->findChild(m_filterFieldName) : nullptr;
        // A node that is missing or holds no string is no error: the filter stays without a
        // source, and the next applyFilter looks again.
        if (!node || node->getValueType() != kValueString)
            return false;
        m_filterNode = node;
        node->addObserver(this);
        return true;
    }
    if (!m_filterControlName.empty())
    {
        CWindowControl* control = m_window->findControl(m_filterControlName);
        // The type is checked here because filterSourceText casts the control to CStringControl
        // and could read no text from another kind.
        if (!control || std::string(control->getTypeName()) != "stringcontrol")
            return false;
        m_filterControl = control;
        control->addObserver(this);
        return true;
    }
    return false;
}

void CTokenBagControl::disconnectFilter()
{
    if (m_filterNode)
        m_filterNode->removeObserver(this);
    if (m_filterControl)
        m_filterControl->removeObserver(this);
    m_filterNode = nullptr;
    m_filterControl = nullptr;
}

// Reads the connected source, the node before the control. No source, or a value that is no
// string, gives an empty text rather than an error.
std::string CTokenBagControl::filterSourceText() const
{
    if (m_filterNode)
    {
        if (auto* value = dynamic_cast<CStringValue*>(m_filterNode->getValue()))
            return value->getValue();
        return std::string();
    }
    if (auto* control = dynamic_cast<CStringControl*>(m_filterControl))
        return control->getText(true);
    return std::string();
}

// Matches the source's present text against the tree and goes back to the start of the list, since
// an offset from the former view has no meaning in the new one.
void CTokenBagControl::applyFilter()
{
    connectFilter();
    m_tree.applyFilter(filterSourceText(), m_caseSensitive);
    m_scrollOffset = 0;
    arrangeSlots(false);
    redraw();
}

// Returns true when a filter was on, which goUp takes as its whole step.
bool CTokenBagControl::clearFilter()
{
    if (!m_tree.isFiltering())
        return false;
    // The source's own text is emptied, not just the tree's filter, because every applyFilter
    // reads the source again and would bring the old text back.
    if (m_filterNode)
    {
        if (auto* value = dynamic_cast<CStringValue*>(m_filterNode->getValue());
            value && value->setValue("", false))
            value->notifyChanged(0, 3);
    }
    else if (auto* control = dynamic_cast<CStringControl*>(m_filterControl))
    {
        control->setText("", false);
    }
    // Whatever the source did, the filter ends here.
    if (m_tree.isFiltering())
        applyFilter();
    return true;
}

void CTokenBagControl::onControlDestroyed(CWindowControl* control)
{
    // The control is going away by itself, so dropping the pointer is enough; disconnectFilter
    // must not call it later.
    if (control == m_filterControl)
        m_filterControl = nullptr;
}

void CTokenBagControl::onControlValueChanged(CWindowControl* control)
{
    if (control == m_filterControl)
        applyFilter();
}

void CTokenBagControl::nodeDeleted(CDataBaseNode* node)
{
    if (node == m_filterNode)
    {
        // Keeps disconnectFilter from calling a deleted node. The text applied last stays in force
        // until applyFilter runs again; the base class hears only of other nodes.
        m_filterNode = nullptr;
        return;
    }
    CWindowControl::nodeDeleted(node);
}

void CTokenBagControl::nodeUpdated(CDataBaseNode* node)
{
    if (node == m_filterNode)
        applyFilter();
}

// --- Places ------------------------------------------------------------------------------------------------

std::vector<STokenBagResult> CTokenBagControl::shownEntries()
{
    // Results carry places of their own, apart from the entries' x and y, so dragging in a
    // filtered view moves nothing in the bags.
    if (m_tree.isFiltering())
        return m_tree.results();
    std::vector<STokenBagResult> shown;
    if (STokenBagEntry* bag = m_tree.current())
    {
        shown.reserve(bag->children.size());
        for (const auto& child : bag->children)
            shown.push_back({child.get(), child->x, child->y});
    }
    return shown;
}

CBitmap* CTokenBagControl::bagIcon(const STokenBagEntry& bag) const
{
    if (bag.kind == kTokenBagShared && m_sharedIcon)
        return m_sharedIcon;
    return m_bagIcon;
}

// Null is a possible answer, and both drawFitted and entryAt test for it. Asking for a picture may
// decode it, so callers rule out cells that cannot be seen or hit before they come here.
CBitmap* CTokenBagControl::entryPicture(const STokenBagEntry& entry)
{
    if (entry.isBag())
        return bagIcon(entry);
    return entry.prototype ? entry.prototype->getBitmap() : nullptr;
}

// Divides a cell between picture and name, with positions counted from the cell's corner. draw and
// entryAt share it, so a name is hit where it is painted. A picture entry takes the whole cell.
// For a bag in a cell 90 high the name may take up to 90 - 30 = 60; two lines of 14 leave the
// picture 62 and start the name at 62.
CTokenBagControl::SEntryPlace CTokenBagControl::placeEntry(const STokenBagEntry& entry)
{
    const int cellWidth = m_tree.cellWidth();
    const int cellHeight = m_tree.cellHeight();
    SEntryPlace place;
    place.picture = entryPicture(entry);
    place.pictureHeight = cellHeight;
    if (!entry.isBag())
        return place;
    // A bag shows its folder's name under its picture, in the tooltip's font, in the room the picture
    // leaves while it keeps a third of the cell: the pictures of bags are all alike.
    if (const CTextState* font = findRenderFont(getTooltipStyle().fontName))
        place.name = layoutBagName(*font, qmplat::pathForDisplay(entry.name), cellWidth - 4,
                                   cellHeight - cellHeight / 3);
    // Without a font or a name there are no lines, so this is 0 and the picture keeps the whole
    // cell.
    const int nameHeight = int(place.name.lines.size()) * place.name.lineHeight;
    place.pictureHeight = cellHeight - nameHeight;
    place.nameTop = place.pictureHeight;
    for (size_t line = 0; line < place.name.lines.size(); ++line)
    {
        int width = 0;
        int height = 0;
        place.name.font->measureText(place.name.lines[line], width, height);
        // Centres the line: 60 wide in a cell of 90, it starts at 15. Its rectangle is only as
        // wide as the text, so a point beside it does not hit the name.
        const int left = (cellWidth - width) / 2;
        const int top = place.nameTop + int(line) * place.name.lineHeight;
        place.nameLines.push_back(RECT{left, top, left + width, top + place.name.lineHeight});
    }
    return place;
}

// Finds the topmost entry under a point, cheapest test first: the cell, a bag's name, the
// picture's scaled rectangle and then the alpha of one pixel. A transparent pixel lets the search
// go on to the entry underneath.
STokenBagEntry* CTokenBagControl::entryAt(UiPoint local)
{
    if (!contains(m_tokenArea, local))
        return nullptr;
    const int x = local.x - m_tokenArea.left;
    // Entries have places in the whole content, not in its visible part: a point 20 below the
    // area's top at a scroll offset of 100 is content y 120.
    const int y = local.y - m_tokenArea.top + m_scrollOffset;
    const int cellWidth = m_tree.cellWidth();
    const int cellHeight = m_tree.cellHeight();
    const std::vector<STokenBagResult> shown = shownEntries();
    // Backwards, because draw paints the same list forwards and later entries cover earlier ones.
    for (auto it = shown.rbegin(); it != shown.rend(); ++it)
    {
        // Outside its cell a picture is not looked at (nor decoded).
        if (x < it->x || y < it->y || x >= it->x + cellWidth || y >= it->y + cellHeight)
            continue;
        const SEntryPlace place = placeEntry(*it->entry);
        // A bag's name is hit wherever its text is drawn.
        for (const RECT& line : place.nameLines)
        {
            if (x >= it->x + line.left && x < it->x + line.right && y >= it->y + line.top &&
                y < it->y + line.bottom)
                return it->entry;
        }
        CBitmap* picture = place.picture;
        if (!picture || picture->getWidth() <= 0 || picture->getHeight() <= 0)
            continue;
        float scale = 1.0f;
        int offsetX = 0;
        int offsetY = 0;
        // The margin of 2 on each side, and so the - 4, has to match drawFitted; if only one of
        // them changes, clicks no longer fall on the picture as painted.
        picture->fitScaleAndOffset(cellWidth - 4, place.pictureHeight - 4, scale, offsetX, offsetY);
        const int left = it->x + 2 + offsetX;
        const int top = it->y + 2 + offsetY;
        const int width = int(float(picture->getWidth()) * scale);
        const int height = int(float(picture->getHeight()) * scale);
        if (x < left || y < top || x >= left + width || y >= top + height || scale <= 0.0f)
            continue;
        // With the "r" switch the picture's rectangle alone decides.
        if (CTokenLayer::rectangleHits())
            return it->entry;
        // Goes back from the scaled picture to its own pixels: at scale 0.5 a point 30 from the
        // left is pixel 60. The std::min keeps rounding from passing the last column.
        const int px = std::min(picture->getWidth() - 1, int(float(x - left) / scale));
        const int py = std::min(picture->getHeight() - 1, int(float(y - top) / scale));
        // Only the pixel under the point is read back.
        const RECT pixel{px, py, px + 1, py + 1};
        // A bitmap already locked is read as it is and left locked; only a lock taken here is
        // undone. When the lock fails, the picture counts as not hit.
        const bool wasLocked = picture->isLocked();
        if (!wasLocked && !picture->lock(&pixel))
            continue;
        const uint8_t alpha = picture->getAlpha(px, py);
        if (!wasLocked)
            picture->unlock();
        if (alpha != 0)
            return it->entry;
    }
    return nullptr;
}

// Counts slots row by row: a bar 200 wide with slots of 40 has 5 columns, so column 2 in row 1 is
// slot 7. Points outside the bar, or in the strip at its right too narrow for a whole slot, give
// -1.
int CTokenBagControl::slotAt(UiPoint local) const
{
    if (!contains(m_bagBar, local))
        return -1;
    const int columns = (m_bagBar.right - m_bagBar.left) / m_slotWidth;
    const int column = (local.x - m_bagBar.left) / m_slotWidth;
    const int row = (local.y - m_bagBar.top) / m_slotHeight;
    if (columns <= 0 || column >= columns)
        return -1;
    return column + row * columns;
}

// --- Mouse -------------------------------------------------------------------------------------------------

void CTokenBagControl::stopDragging()
{
    // Only the mark goes. Places are set when a drag ends in onDrag, so an entry let go this way
    // shows again where it was.
    m_draggedEntry = nullptr;
}

EMouseResult CTokenBagControl::onMouseButton(int code, uint32_t keyFlags, UiPoint point)
{
    UiPoint local;
    desktopToControl(point, local);
    // Kept for addRadialMenuItems and getTooltip, which get no point of their own. It is set
    // before the right button is turned away, so that button's point is kept too.
    m_lastPoint = local;
    const uint32_t message = uint32_t(code);
    if (message == kWmRButtonDown || message == kWmRButtonUp)
        return EMouseResult::NotHandled;
    if (message == kWmLButtonDown)
    {
        stopDragging();
        m_pressedSlot = slotAt(local);
        m_pressedEntry = entryAt(local);
        if (m_pressedSlot >= 0)
            redraw();
        // Over the bag bar and the token area the control keeps the press, so that its release (a click on
        // a bag or a slot) comes back here; elsewhere the window has it.
        return m_pressedSlot >= 0 || contains(m_tokenArea, local) ? EMouseResult::Handled
                                                                  : EMouseResult::NotHandled;
    }
    if (message == kWmLButtonUp)
    {
        // Taken and cleared before anything else, so that no press outlasts its release, whichever
        // way the method returns.
        const int pressed = m_pressedSlot;
        const STokenBagEntry* pressedEntry = m_pressedEntry;
        m_pressedSlot = -1;
        m_pressedEntry = nullptr;
        if (pressed >= 0)
            redraw();
        // A release counts only on the bag or slot that was pressed.
        STokenBagEntry* entry = entryAt(local);
        if (entry && entry->isBag() && entry == pressedEntry)
        {
            // A double click is made up here of two releases on the same bag; the first only notes
            // the bag and the time and opens nothing.
            const uint64_t now = tickCount();
            if (entry == m_lastClickedBag && now - m_lastClickTime <= qmplat::doubleClickTime())
            {
                // Forgotten at once, so a third quick click starts a new pair instead of
                // completing another one.
                m_lastClickedBag = nullptr;
                openBag(entry);
                return EMouseResult::Handled;
            }
            m_lastClickedBag = entry;
            m_lastClickTime = now;
            return EMouseResult::Handled;
        }
        // A press on slot 3 released over slot 4 gives -1 and does nothing. With no slot pressed
        // both sides can be -1, and that is not handled either.
        const int slot = slotAt(local) == pressed ? pressed : -1;
        if (slot == 0)
            openBag(nullptr);
        else if (slot == 1)
            goUp();
        else if (slot >= 2)
        {
            // An empty slot takes the click but opens nothing.
            if (STokenBagEntry* bag = m_tree.slot(slot - 2))
                openBag(bag);
        }
        return slot >= 0 ? EMouseResult::Handled : EMouseResult::NotHandled;
    }
    // Either extra button (the one the message names) goes up, as the bar's slot 1 does.
    const uint32_t extraButton = keyFlags >> 16;
    // The button's number stands in the high 16 bits of keyFlags, as in the Windows messages for
    // extra buttons: 0x00020000 is button 2.
    if (message == kWmXButtonUp && (extraButton == 1 || extraButton == 2))
    {
        // Only over the bar or the token area, where the press was kept.
        if (slotAt(local) >= 0 || contains(m_tokenArea, local))
            goUp();
        return EMouseResult::Handled;
    }
    // An extra button's press over the bar or the token area is kept as the left button's is, so that its
    // release comes back here and goes up.
    if (message == kWmXButtonDown)
    {
        stopDragging();
        if ((extraButton == 1 || extraButton == 2) && (slotAt(local) >= 0 || contains(m_tokenArea, local)))
            return EMouseResult::Handled;
    }
    return EMouseResult::NotHandled;
}

EMouseResult CTokenBagControl::onWheel(int code, uint32_t keyFlags, int notches, UiPoint point)
{
    (void)code;
    (void)keyFlags;
    UiPoint local;
    desktopToControl(point, local);
    if (!contains(m_tokenArea, local))
        return EMouseResult::NotHandled;
    // One notch moves one row of cells, and a positive one moves towards the top. The wheel counts
    // as handled even when the content cannot scroll further.
    setScrollPosition(0, notches * m_tree.cellHeight());
    return EMouseResult::Handled;
}

// dy is a step, not a position, and is subtracted: at offset 100 a dy of 40 gives 60. Content that
// fits the area always ends at 0. The result tells whether the view moved.
bool CTokenBagControl::setScrollPosition(int dx, int dy)
{
    (void)dx;
    const int visible = m_tokenArea.bottom - m_tokenArea.top;
    int offset = 0;
    if (m_contentHeight > visible)
        offset = std::clamp(m_scrollOffset - dy, 0, m_contentHeight - visible);
    if (offset == m_scrollOffset)
        return false;
    m_scrollOffset = offset;
    redraw();
    // The scrolling may have put another entry under a mouse that did not move, so the tooltip is
    // asked for again.
    showTooltip();
    return true;
}

void CTokenBagControl::getScrollState(int& contentWidth, int& x, int& visibleWidth, int& contentHeight,
                                      int& y, int& visibleHeight)
{
    // The sideways values are 0, in keeping with setScrollPosition, which ignores dx.
    contentWidth = 0;
    x = 0;
    visibleWidth = 0;
    contentHeight = m_contentHeight;
    y = m_scrollOffset;
    visibleHeight = m_tokenArea.bottom - m_tokenArea.top;
}

// Lets onDrag pick up the entry at the press point, not where the mouse has got to meanwhile.
// Handled means that this very call began a drag.
EMouseResult CTokenBagControl::onDragStart(int code, uint32_t keyFlags, UiPoint press, UiPoint current)
{
    (void)current;
    const bool hadEntry = m_draggedEntry != nullptr;
    onDrag(code, keyFlags, press, press);
    return !hadEntry && m_draggedEntry ? EMouseResult::Handled : EMouseResult::NotHandled;
}

// Does one of three things. With nothing dragged it picks up the entry under the press point; on a
// drag start or mouse move during a drag it does nothing; any other code ends the drag and puts
// the entry down at the current point.
void CTokenBagControl::onDrag(int code, uint32_t keyFlags, UiPoint press, UiPoint current)
{
    (void)keyFlags;
    // Moving away takes back the press on a slot, so the release that follows opens nothing.
    if (m_pressedSlot >= 0)
    {
        m_pressedSlot = -1;
        redraw();
    }
    if (!m_draggedEntry)
    {
        UiPoint local;
        desktopToControl(press, local);
        STokenBagEntry* entry = entryAt(local);
        if (!entry)
            return;
        // The entry is marked as dragged only once there is data to carry it; draw leaves out a
        // marked entry, so marking it earlier could hide it without a drag.
        std::unique_ptr<IDragDropData> data = makeDragData();
        if (!data)
            return;
        m_draggedEntry = entry;
        data->setType("token");
        if (entry->isBag())
        {
            // A bag is no token: it cannot become a hot key.
            data->setIcon(m_bagIcon);
            data->setHotKeyDisabled(true);
        }
        else if (entry->prototype)
        {
            data->setTokenPrototype(gAssetManager.findTokenPrototypeShared(entry->prototype->getPath()));
        }
        // Ownership is handed to the cursor here, so type, icon and token have to be filled in
        // before.
        mouseCursor().setDragData(std::move(data));
        redraw();
        return;
    }
    if (code == kMouseCodeDragStart || uint32_t(code) == kWmMouseMove)
        return;
    // Whichever button's release ends the drag, the entry shows in the bag again.
    STokenBagEntry* entry = std::exchange(m_draggedEntry, nullptr);
    UiPoint local;
    desktopToControl(current, local);
    if (contains(m_tokenArea, local))
    {
        // Puts the middle of the cell under the mouse: with cells 60 wide, a release 100 into the
        // area places the entry at 70.
        const int x = local.x - m_tokenArea.left - m_tree.cellWidth() / 2;
        const int y = local.y - m_tokenArea.top + m_scrollOffset - m_tree.cellHeight() / 2;
        if (m_tree.isFiltering())
        {
            for (STokenBagResult& result : m_tree.results())
            {
                if (result.entry == entry)
                {
                    result.x = x;
                    result.y = y;
                }
            }
        }
        else
        {
            entry->x = x;
            entry->y = y;
            bringToTop(entry);
        }
        // Leaves room for the entry and one more cell below it, so one put down near the end can
        // be scrolled into view. The next arrangeSlots works the height out afresh.
        m_contentHeight = std::max(m_contentHeight, y + 2 * m_tree.cellHeight());
    }
    else if (entry->isBag())
    {
        const int slot = slotAt(local);
        // The slot only refers to the bag, which keeps its place in the tree; Top and Up accept
        // nothing.
        if (slot >= 2)
            setSlotBag(slot, entry);
    }
    redraw();
}

void CTokenBagControl::onCaptureCancelled(uint32_t keyFlags)
{
    CWindowControl::onCaptureCancelled(keyFlags);
    // No release will come to end the drag and the press, so both end here; otherwise draw would
    // go on leaving the entry out.
    stopDragging();
    m_pressedSlot = -1;
    m_pressedEntry = nullptr;
    redraw();
}

EMouseResult CTokenBagControl::onDrop(int code, uint32_t keyFlags, UiPoint point, IDragDropData* data)
{
    (void)code;
    (void)keyFlags;
    (void)point;
    if (!m_tree.current())
        return EMouseResult::NotHandled;
    // Such a drop counts as handled although nothing comes of it: only a host adds pictures here,
    // and only from files.
    if (!data || !CNetManager::isHost() || !data->isType("file"))
        return EMouseResult::Handled;
    const std::string source = data->getString();
    STokenBagEntry* bag = m_tree.current();
    // The root passes an empty folder path and never counts as shared; the kind is looked at only
    // for bags below it.
    const bool root = bag == &m_tree.root();
    const bool shared = !root && bag->kind == kTokenBagShared;
    std::string stored;
    std::string reason;
    switch (copyDroppedTokenPicture(source, shared, root ? std::string() : CTokenBagTree::bagPath(bag),
                                    stored, reason))
    {
    case ETokenDropResult::Copied:
        logMessage("tokenbag: Added token (" + stored + ")", kLogRuntime, kLogNotice);
        // The tree is not touched here. The copied file lies in the token folder, and the rescan
        // is asked for so that it gets picked up from there.
        requestTokenFolderRescan();
        redraw();
        break;
    case ETokenDropResult::Unreadable:
        logMessage("tokenbag: Unable to read dropped file (" + reason + "): " + source, kLogRuntime,
                   kLogWarning);
        break;
    case ETokenDropResult::NotAPicture:
        logMessage("tokenbag: Non-image file dropped on token bag (" + source + ")", kLogRuntime, kLogNotice);
        break;
    case ETokenDropResult::UnsafeFolder:
        logMessage("tokenbag: Refused to copy into bag (" + CTokenBagTree::bagPath(bag) + ")", kLogRuntime,
                   kLogWarning);
        break;
    case ETokenDropResult::Failed:
        break;
    }
    return EMouseResult::Handled;
}

// --- Menu, hover and tooltip -------------------------------------------------------------------------------

CRadialMenu* CTokenBagControl::addRadialMenuItems(CRadialMenu* menu)
{
    if (!menu)
        menu = new CRadialMenu();
    auto label = [](const char* name, const char* fallback)
    { return gAssetManager.getStringResourceOr(name, fallback); };
    auto icon = [](const char* first, const char* second = nullptr)
    { return gAssetManager.pickExistingIcon(first, second, nullptr); };
    // Reset for each menu, so that a slot noted for an earlier one cannot be emptied through this
    // one.
    m_menuSlot = -1;
    const int slot = slotAt(m_lastPoint);
    if (slot >= 2 && m_tree.slot(slot - 2))
    {
        m_menuSlot = slot;
        menu->setItem(1, icon("tokenbagclear", "delete"), kMenuClearSlot,
                      label("tokenbagclear", "Clear Slot"), 0, false);
        // The menu is centred on the slot, not on the mouse. With 5 columns and slots of 40, slot
        // 7 is column 2 in row 1, so the centre lies 100 across and 60 down in the bar.
        const int columns = std::max(1, int(m_bagBar.right - m_bagBar.left) / m_slotWidth);
        UiPoint origin;
        getPosition(origin);
        menu->setFixedCenter(origin.x + m_bagBar.left + (slot % columns) * m_slotWidth + m_slotWidth / 2,
                             origin.y + m_bagBar.top + (slot / columns) * m_slotHeight + m_slotHeight / 2);
    }
    else if (contains(m_tokenArea, m_lastPoint))
    {
        menu->setItem(7, icon("arrangegrid"), kMenuArrange, label("tokenbagarrangegrid", "Arrange Tokens"), 0,
                      false);
        menu->setItem(6, icon("shuffle"), kMenuShuffle, label("tokenbagshuffle", "Shuffle Tokens"), 0, false);
        menu->setItem(2, icon("tokenbagzoom", "rotatecw"), kMenuZoomIn, label("tokenbagzoom", "Zoom In"), 0,
                      false);
        menu->setItem(3, icon("tokenbagzoomout", "rotateccw"), kMenuZoomOut,
                      label("tokenbagzoomout", "Zoom Out"), 0, false);
        menu->setItem(4, icon("tokenbagreset", "crossed"), kMenuZoomReset,
                      label("tokenbagreset", "Reset Zoom"), 0, false);
    }
    return CWindowControl::addRadialMenuItems(menu);
}

void CTokenBagControl::onMenuCommand(int itemId)
{
    switch (itemId)
    {
    case kMenuClearSlot:
        // Without a slot noted by addRadialMenuItems the command goes on to the base class
        // instead.
        if (m_menuSlot < 2)
            break;
        setSlotBag(m_menuSlot, nullptr);
        m_menuSlot = -1;
        redraw();
        return;
    case kMenuArrange:
        arrangeSlots(false);
        redraw();
        return;
    case kMenuShuffle:
        arrangeSlots(true);
        redraw();
        return;
    case kMenuZoomIn:
        setZoom(std::min(kMaxZoom, m_zoom + 0.2f));
        return;
    case kMenuZoomOut:
        setZoom(std::max(kMinZoom, m_zoom - 0.2f));
        return;
    case kMenuZoomReset:
        setZoom(1.0f);
        return;
    default:
        break;
    }
    CWindowControl::onMenuCommand(itemId);
}

void CTokenBagControl::onHover(bool entered, UiPoint point)
{
    CWindowControl::onHover(entered, point);
    if (!entered)
    {
        m_hoveredEntry = nullptr;
        return;
    }
    onHoverUpdate(point);
}

void CTokenBagControl::onHoverUpdate(UiPoint point)
{
    UiPoint local;
    desktopToControl(point, local);
    m_lastPoint = local;
    STokenBagEntry* entry = entryAt(local);
    const int slot = slotAt(local);
    // Cursor and tooltip are renewed only when the mouse reaches another entry or slot, not on
    // every move.
    if (entry != m_hoveredEntry || slot != m_hoveredSlot)
    {
        m_hoveredEntry = entry;
        m_hoveredSlot = slot;
        setHoverCursor(entry ? kCursorHand : 0);
        showTooltip();
    }
    CWindowControl::onHoverUpdate(point);
}

// Answers for m_lastPoint, the bar's slots before the entries. The offset counts from the
// control's corner, and false means that there is nothing to show.
bool CTokenBagControl::getTooltip(std::string& text, int& anchorMode, UiPoint& offset, int& alignment)
{
    const int slot = slotAt(m_lastPoint);
    if (slot >= 0)
    {
        if (slot == 0)
            text = "Top";
        else if (slot == 1)
            text = "Up";
        else if (STokenBagEntry* bag = m_tree.slot(slot - 2))
            text = bag->name;
        else
            return false;
        // Under the slot, clear of the folder's name it explains.
        const int columns = std::max(1, int(m_bagBar.right - m_bagBar.left) / m_slotWidth);
        // With 5 columns and slots of 40, slot 7 puts the tooltip 100 across and 82 down in the
        // bar.
        const int column = slot % columns;
        const int row = slot / columns;
        anchorMode = kTooltipAnchorControl;
        offset = UiPoint{m_bagBar.left + column * m_slotWidth + m_slotWidth / 2,
                         m_bagBar.top + (row + 1) * m_slotHeight + 2};
        alignment = kTooltipAlignBelow;
        return !text.empty();
    }
    STokenBagEntry* entry = entryAt(m_lastPoint);
    // A dragged entry is left out of the bag's drawing, so its old place must not name it.
    if (!entry || entry == m_draggedEntry || entry->name.empty())
        return false;
    // The entry's own x and y are its place in its bag. While a filter is on it is shown somewhere
    // else, and the matching result below replaces them.
    int x = entry->x;
    int y = entry->y;
    for (const STokenBagResult& result : shownEntries())
    {
        if (result.entry == entry)
        {
            x = result.x;
            y = result.y;
        }
    }
    // A picture is named without its file's extension; the name is the file system's, shown as text.
    text = qmplat::pathForDisplay(entry->name);
    // "orc.old.png" becomes "orc.old". The test for dot > 0 keeps a name that starts with its only
    // dot from ending up empty.
    if (!entry->isBag())
        if (const size_t dot = text.rfind('.'); dot != std::string::npos && dot > 0)
            text.erase(dot);
    anchorMode = kTooltipAnchorControl;
    offset = UiPoint{m_tokenArea.left + x + m_tree.cellWidth() / 2, m_tokenArea.top + y - m_scrollOffset};
    alignment = kTooltipAlignDefault;
    return true;
}

// --- Drawing -----------------------------------------------------------------------------------------------

void CTokenBagControl::drawFitted(CGraphics& graphics, CBitmap* bitmap, int left, int top, int boxWidth,
                                  int boxHeight, uint32_t argb, const RECT* clip, int shadowDx, int shadowDy)
{
    if (!bitmap || bitmap->getWidth() <= 0 || bitmap->getHeight() <= 0)
        return;
    float scale = 1.0f;
    int offsetX = 0;
    int offsetY = 0;
    bitmap->fitScaleAndOffset(boxWidth - 4, boxHeight - 4, scale, offsetX, offsetY);
    const int x = left + 2 + offsetX;
    const int y = top + 2 + offsetY;
    // The shadow is painted first so that the picture covers it; 0x7F000000 is black at about half
    // strength.
    if (shadowDx != 0 || shadowDy != 0)
        graphics.drawBitmapScaled(bitmap, x + shadowDx, y + shadowDy, scale, 0x7F000000, clip);
    graphics.drawBitmapScaled(bitmap, x, y, scale, argb, clip);
}

void CTokenBagControl::draw(CGraphics& graphics, const RECT* clip)
{
    drawFrames(graphics, clip);
    UiPoint origin;
    getPosition(origin);
    // The areas are relative to the control, so its position is added before painting.
    RECT bar = m_bagBar;
    offsetRect(bar, origin.x, origin.y);
    if (rectWidth(bar) > 0 && rectHeight(bar) > 0)
    {
        // The bar's frame takes the desktop's lighting, as window frames do.
        const uint32_t tint = windowStackHostSeam().get() ? windowStackHostSeam()->desktopTint() : 0xFFFFFFFF;
        m_bagBarFrame.draw(graphics, bar, tint, clip);
    }

    // The bag bar.
    const int columns = rectWidth(m_bagBar) / m_slotWidth;
    const int rows = rectHeight(m_bagBar) / m_slotHeight;
    // Top and Up are drawn faint only at the root with no filter on, where neither leads anywhere
    // else.
    const bool atTop = m_tree.current() == &m_tree.root() && !m_tree.isFiltering();
    // Only whole rows and columns get slots. The test for columns keeps the division and remainder
    // below from dividing by 0 when the bar is narrower than one slot.
    for (int slot = 0; columns > 0 && slot < columns * rows; ++slot)
    {
        CBitmap* icon = nullptr;
        uint32_t argb = 0xFFFFFFFF;
        if (slot < 2)
        {
            icon = slot == 0 ? m_topIcon : m_upIcon;
            if (atTop)
                argb = 0x7EFFFFFF;
        }
        else if (STokenBagEntry* bag = m_tree.slot(slot - 2))
        {
            // An empty slot keeps the null icon, which drawFitted passes over.
            icon = bagIcon(*bag);
        }
        // A pressed slot's icon moves one pixel right and down until the release or the start of a
        // drag.
        const int press = slot == m_pressedSlot ? 1 : 0;
        drawFitted(graphics, icon, bar.left + (slot % columns) * m_slotWidth + press,
                   bar.top + (slot / columns) * m_slotHeight + press, m_slotWidth, m_slotHeight, argb, clip);
    }

    // The token area: only the cells that reach into the visible part are drawn (and so decoded).
    RECT area = m_tokenArea;
    offsetRect(area, origin.x, origin.y);
    // The caller's clip is cut into the area itself, because the area then serves as the clip of
    // each entry and keeps half-scrolled cells from spilling over its edges.
    if (clip)
    {
        area.left = std::max(area.left, clip->left);
        area.top = std::max(area.top, clip->top);
        area.right = std::min(area.right, clip->right);
        area.bottom = std::min(area.bottom, clip->bottom);
    }
    if (area.right <= area.left || area.bottom <= area.top)
        return;
    const int cellWidth = m_tree.cellWidth();
    const int cellHeight = m_tree.cellHeight();
    const int left = origin.x + m_tokenArea.left;
    // The offset taken off here is the one entryAt adds; the two must stay opposite for clicks to
    // meet what is painted.
    const int top = origin.y + m_tokenArea.top - m_scrollOffset;
    for (const STokenBagResult& shown : shownEntries())
    {
        if (shown.entry == m_draggedEntry)
            continue;
        const int x = left + shown.x;
        const int y = top + shown.y;
        if (x >= area.right || y >= area.bottom || x + cellWidth <= area.left || y + cellHeight <= area.top)
            continue;
        const SEntryPlace place = placeEntry(*shown.entry);
        drawFitted(graphics, place.picture, x, y, cellWidth, place.pictureHeight, 0xFFFFFFFF, &area, 1, 2);
        // The font is touched only inside the loop: a layout without a font has no lines.
        for (size_t line = 0; line < place.nameLines.size(); ++line)
            place.name.font->drawTextFontColor(graphics, x + place.nameLines[line].left,
                                               y + place.nameLines[line].top, place.name.lines[line], &area);
    }
}

namespace
{
// The words of a name: what lies between its blanks.
std::vector<std::string> wordsOf(const std::string& name)
{
    std::vector<std::string> words;
    size_t at = 0;
    while ((at = name.find_first_not_of(' ', at)) != std::string::npos)
    {
        // After the last word find gives npos, which the std::min turns into the name's end. Two
        // blanks in a row yield no empty word, as the search above skips them together.
        const size_t end = std::min(name.find(' ', at), name.size());
        words.push_back(name.substr(at, end - at));
        at = end;
    }
    return words;
}

int textWidth(const CTextState& font, const std::string& text)
{
    int width = 0;
    int height = 0;
    font.measureText(text, width, height);
    return width;
}

// The words in lines no wider than the width, broken only between words; a word wider than the width
// stands on a line of its own.
std::vector<std::string> wrapWords(const CTextState& font, const std::vector<std::string>& words, int width)
{
    std::vector<std::string> lines;
    for (const std::string& word : words)
    {
        // The joined line is measured as one text, blank included. At a width of 60, with "Dark"
        // 30 wide and "Dark Wood" 70, the second word starts a new line.
        if (!lines.empty() && textWidth(font, lines.back() + " " + word) <= width)
            lines.back() += " " + word;
        else
            lines.push_back(word);
    }
    return lines;
}

// The text as wide as the width at most, cut short with "..." where it is wider.
std::string shortened(const CTextState& font, const std::string& text, int width)
{
    if (textWidth(font, text) <= width)
        return text;
    // Cuts from the end until the text with its dots fits. Blanks at the cut go too, so "Dark
    // Wood" can become "Dark..." but not "Dark ...".
    for (size_t length = text.size(); length > 0; --length)
    {
        std::string cut = text.substr(0, length - 1);
        while (!cut.empty() && cut.back() == ' ')
            cut.pop_back();
        if (textWidth(font, cut + "...") <= width)
            return cut + "...";
    }
    // Reached when even "..." alone is too wide; the line then stays empty.
    return {};
}
} // namespace

// Looks for the largest size at which the name wraps into one or two lines that all fit the width,
// and failing that shortens it at the last size that had room. A blank name or no room gives a
// layout without font or lines, which callers take as no name.
CTokenBagControl::SBagNameLayout
CTokenBagControl::layoutBagName(const CTextState& font, const std::string& name, int width, int height)
{
    SBagNameLayout layout;
    const std::vector<std::string> words = wordsOf(name);
    const int fullHeight = font.getHeight();
    if (words.empty() || width < 1 || height < 1 || fullHeight < 1)
        return layout;
    // A player reads a folder's name whole: a word too long for the cell is shown smaller rather than
    // broken, as far as it stays legible.
    const int leastHeight = std::max(1, (fullHeight * 3 + 3) / 4);
    // The smallest size tried is three quarters of the full one, rounded up: 14 gives (42 + 3) / 4
    // = 11, so 14, 13, 12 and 11 are tried in turn.
    for (int cellHeight = fullHeight; cellHeight >= leastHeight; --cellHeight)
    {
        const CTextState* sized = cellHeight == fullHeight ? &font : font.atCellHeight(cellHeight);
        // When a size cannot be had the search stops, and the last layout kept, if any, goes on to
        // be shortened.
        if (!sized)
            break;
        // A size taller than the room shows no name: a smaller one may.
        const int lineHeight = sized->getHeight();
        if (lineHeight < 1 || lineHeight > height)
            continue;
        // At least one line and at most two: a height of 60 would hold four lines of 14, but the
        // name gets two.
        const size_t maxLines = size_t(std::clamp(height / lineHeight, 1, 2));
        std::vector<std::string> lines = wrapWords(*sized, words, width);
        // The number of lines is not enough, since wrapWords gives a word wider than the cell a
        // line of its own.
        const bool fits = lines.size() <= maxLines && std::all_of(lines.begin(), lines.end(),
                                                                  [&](const std::string& line) {
                                                                      return textWidth(*sized, line) <= width;
                                                                  });
        // Kept even when it does not fit, as the starting point for the shortening after the loop.
        // Whether it fits is worked out before, because the lines are moved away here.
        layout = {sized, lineHeight, std::move(lines)};
        if (fits)
            return layout;
    }
    // No size had room for a single line, so the name is left out.
    if (!layout.font)
        return layout;
    // The last resort, at the smallest size made: the last line takes the rest of the name, and what a line
    // cannot hold ends it with "...".
    const size_t maxLines = size_t(std::clamp(height / layout.lineHeight, 1, 2));
    // With room for two lines, "The", "Old" and "Keep" become "The" and "Old Keep"; the resize
    // then drops the third line.
    for (size_t i = maxLines; i < layout.lines.size(); ++i)
        layout.lines[maxLines - 1] += " " + layout.lines[i];
    if (layout.lines.size() > maxLines)
        layout.lines.resize(maxLines);
    for (std::string& line : layout.lines)
        line = shortened(*layout.font, line, width);
    return layout;
}

// --- Script ------------------------------------------------------------------------------------------------

const SScriptMethod* CTokenBagControl::tokenBagScriptMethods(int& count)
{
    count = int(std::size(kTokenBagFunctions));
    return kTokenBagFunctions;
}

void CTokenBagControl::registerScriptMethods(lua_State* L)
{
    CWindowControl::registerScriptMethods(L);
    int count = 0;
    const SScriptMethod* methods = tokenBagScriptMethods(count);
    addScriptMethods(L, methods, count);
}

void CTokenBagControl::unregisterScriptMethods(lua_State* L)
{
    // The same table as for registering, so the functions taken out are those that were put in.
    int count = 0;
    const SScriptMethod* methods = tokenBagScriptMethods(count);
    removeScriptMethods(L, methods, count);
    // The reverse of the registering order: this control's functions go before those of the base
    // class.
    CWindowControl::unregisterScriptMethods(L);
}
