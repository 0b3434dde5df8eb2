// The window list's definition, its entry windows and their life with the database, the radial menu and
// dropped shortcuts.
#include "controls/WindowListControl.h"

#include "base/Util.h"
#include "database/DBPackageArgs.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseValue.h"
#include "protocol/NetManager.h"
#include "render/Graphics.h"
#include "render/RenderFiles.h"
#include "windows/ControlFactorySeam.h"
#include "windows/Cursor.h"
#include "windows/DragDataSeam.h"
#include "windows/RadialMenu.h"
#include "windows/WindowClass.h"
#include "windows/WindowInstance.h"
#include "windows/WindowStack.h"

#include <algorithm>
#include <cstdlib>

namespace
{
// The two ids are given to the menu in addRadialMenuItems and come back through onMenuCommand,
// which acts on them itself. Every other id is passed on to an entry or the owning window, so
// their items need other numbers.
constexpr int kMenuCreate = 10;
constexpr int kMenuDelete = 11;

// Tests a flag tag by its presence alone: its text is not read, so a tag that contains "false"
// still switches the option on.
bool present(CDataNode& element, const char* name)
{
    return element.getChild(name) != nullptr;
}

bool presentChildOrAttribute(CDataNode& element, const char* name)
{
    return element.getChild(name) != nullptr || element.getAttribute(name) != nullptr;
}

// An empty resource counts as a missing one, so the caller gets the fallback text in both cases.
std::string stringResourceOr(const char* name, const char* fallback)
{
    std::string text = findControlStringResource(name);
    return text.empty() ? std::string(fallback) : text;
}

// Returns the name of the icon, not the bitmap. With neither icon found the result is an empty
// string, which the callers hand to the menu as it is.
std::string firstExistingIcon(const char* first, const char* second)
{
    if (findWindowIcon(first))
        return first;
    if (findWindowIcon(second))
        return second;
    return std::string();
}
} // namespace

CWindowListControl::CWindowListControl(CWindowInstance* window) : CWindowControl(window)
{
    setKind(EControlKind::kWindowList);
}

CWindowListControl::~CWindowListControl()
{
    // The entries' scripts may still run while they close: they reach a list that answers nothing.
    releaseScriptObject();
    stopAutoScroll();
    // The entries are moved into a local vector and cut from their parent before they close, so
    // nothing that runs during a close finds them in the list or calls back into it through
    // m_parent while it is being torn down.
    std::vector<SEntry> entries;
    entries.swap(m_entries);
    m_shown.clear();
    for (const SEntry& entry : entries)
    {
        entry.window->m_parent = nullptr;
        entry.window->close(EWindowClose::kForce);
    }
    // The nodes and the filter control can outlive the list. Each registration made with them has
    // to be undone here, or they would keep a pointer to a destroyed observer.
    for (CDataBaseNode* source : m_sources)
        source->removeObserver(this);
    if (m_filterNode)
        m_filterNode->removeObserver(this);
    if (m_filterControl)
        m_filterControl->removeObserver(this);
}

CWindowControl* CWindowListControl::create(CWindowInstance& window, CDataNode& element, CDataBaseNode* node,
                                           int version)
{
    return createParsedControl<CWindowListControl>(window, element, node, version);
}

// Returns -1 when the name cannot be read, and 0 otherwise, even when the window class is unknown.
// The sources and options are read first and the entries are built near the end, because rebuild
// depends on m_sources, m_useAllModules, m_skipEmpty and m_createOnEmpty.
int CWindowListControl::parseDefinition(CDataNode& definition, CDataBaseNode* windowNode, int version)
{
    if (!readName(definition, windowNode))
        return -1;
    const char* className = definition.getChildText("class");
    m_childClass = findWindowClassShared(className ? className : "");
    if (!m_childClass)
    {
        logDefinitionError(std::string("windowlist: Could not find windowclass (") +
                           (className ? className : "") + ")");
        // The control stays in its window, without entries, so that a script can give it a class later.
        parseCommonAttributes(definition, version);
        return 0;
    }
    parseCommonAttributes(definition, version);

    // Source paths are resolved from the window's node, or from the campaign root for a window
    // without one. A path that does not exist yet is created, so a list can be bound to data that
    // has no entries so far.
    CDataBaseNode* start = windowNode ? windowNode : gCampaignRoot;
    // nextNamedChild takes no name: the position of the search is held by the definition itself.
    // The loop body must therefore not start another named search on the same definition.
    for (CDataNodePtr source = definition.getChild("datasource"); source;
         source = definition.nextNamedChild())
    {
        const char* path = source->getText();
        CDataBaseNode* node = start && path
                                  ? start->findOrCreateNode(path, false, kValueNone, nullptr, kNotifyDefault)
                                  : nullptr;
        if (!node)
            continue;
        // m_sources and m_sourcePaths are filled together. The text is kept separately so that
        // getSourcePath can answer without touching a node.
        m_sources.push_back(node);
        m_sourcePaths.push_back(node->getFullPath(true));
    }
    m_allowCreate = present(definition, "allowcreate");
    m_allowDelete = present(definition, "allowdelete");
    m_noScroll = present(definition, "noscroll");
    m_skipEmpty = present(definition, "skipempty");
    m_createOnEmpty = present(definition, "createonempty");
    if (CDataNodePtr sortBy = definition.getChild("sortby"))
    {
        for (CDataNodePtr key = sortBy->firstChild(); key; key = sortBy->nextChild())
        {
            const char* tag = key->getElement() ? key->getName() : nullptr;
            const std::string_view kind = tag ? tag : "";
            // Other tags and nodes that are not elements are skipped. The remaining keys keep the
            // order they have in the definition.
            if (kind != "field" && kind != "control")
                continue;
            const char* name = key->getText();
            m_sortKeys.push_back(CWindowListSortKey{
                kind == "field" ? ESortKeyKind::kField : ESortKeyKind::kControl, name ? name : "",
                key->getAttribute("desc") != nullptr, key->getAttribute("case") != nullptr});
        }
    }
    if (CDataNodePtr filterOn = definition.getChild("filteron"))
    {
        // A field takes precedence: the control name is read only when no field is given. The
        // filter tag below follows the same rule.
        if (const char* field = filterOn->getChildTextOrAttribute("field"))
            m_filterOnField = field;
        else if (const char* control = filterOn->getChildTextOrAttribute("control"))
            m_filterOnControl = control;
    }
    if (CDataNodePtr filter = definition.getChild("filter"))
    {
        if (const char* field = filter->getChildTextOrAttribute("field"))
            m_filterField = field;
        else if (const char* control = filter->getChildTextOrAttribute("control"))
            m_filterControlName = control;
        m_caseSensitive = present(*filter, "casesensitive");
    }
    // Older definitions get this without asking: version 2004 has it on even without the tag,
    // while version 2005 has it only when the tag is present.
    m_useAllModules = present(definition, "useallmodules") || version <= 2004;
    for (CDataNodePtr accept = definition.getChild("acceptdrop"); accept;
         accept = definition.nextNamedChild())
    {
        std::vector<std::string> classes;
        std::vector<std::string> fields;
        for (CDataNodePtr item = accept->firstChild(); item; item = accept->nextChild())
        {
            const char* tag = item->getElement() ? item->getName() : nullptr;
            const char* text = item->getText();
            if (!tag || !text)
                continue;
            if (std::string(tag) == "class")
                classes.push_back(text);
            else if (std::string(tag) == "field")
                fields.push_back(text);
        }
        // Each class is paired with each field of the same tag, so two classes and three fields
        // give six pairs. A tag that lacks either one adds nothing, and onDrop then does not
        // accept the class through it.
        for (const std::string& name : classes)
            for (const std::string& field : fields)
                m_acceptDrop.emplace(name, field);
    }
    for (CDataNodePtr child = definition.getChild("child"); child; child = definition.nextNamedChild())
    {
        CWindowListChildStyle style;
        if (const char* color = child->getChildText("backcolor"))
        {
            style.hasColor = true;
            style.color = parseColor(color, true);
        }
        if (CDataNodePtr frame = child->getChild("frame"))
        {
            style.frame.readXml(*frame);
            // An unknown frame has its name cleared after the warning, so that the style no longer
            // refers to a frame that cannot be found. The colour of the style is kept.
            if (!style.frame.getName().empty() && !findRenderFrame(style.frame.getName()))
            {
                logDefinitionWarning("windowcontrol: Could not find frame (" + style.frame.getName() + ")");
                style.frame.setName("");
            }
        }
        // One style is stored for each child tag, even when it has neither colour nor frame, so
        // positions in m_childStyles match the order of the tags.
        m_childStyles.push_back(std::move(style));
    }
    if (CDataNodePtr footer = definition.getChild("footer"))
    {
        if (const char* name = footer->getTextOrAttribute("image"))
            m_footerIconName = name;
    }
    if (CDataNodePtr columns = definition.getChild("columns"))
    {
        // strtol reads leading digits and gives 0 for text without any, and negative widths are
        // raised to 0: "120" gives 120, "abc" gives 0 and "-5" gives 0.
        if (const char* width = columns->getChildTextOrAttribute("width"))
            m_columnWidth = std::max(0, int(std::strtol(width, nullptr, 10)));
        // The two fill modes exclude each other when read here; with both present, filldown wins.
        if (presentChildOrAttribute(*columns, "filldown"))
            m_fillDown = true;
        else if (presentChildOrAttribute(*columns, "fillwidth"))
            m_fillWidth = true;
    }
    m_ownedOnly = present(definition, "ownedonly");
    if (CDataNodePtr empty = definition.getChild("empty"))
        parseEmptyText(*empty);

    // The entries are built before the list starts to observe its sources, so nodes created under
    // them by this first build do not arrive through childAdded as additional entries.
    rebuild();
    for (CDataBaseNode* source : m_sources)
        source->addObserver(this);
    if (!m_emptyText.empty())
    {
        if (m_emptyFontName.empty())
            logDefinitionWarning("windowlist: Empty text defined without a font");
        else if (!emptyFont())
            logDefinitionWarning("windowlist: Could not find empty font (" + m_emptyFontName + ")");
    }
    if (!m_footerIconName.empty() && !footerIcon())
        logDefinitionWarning("windowlist: Could not find footer icon (" + m_footerIconName + ")");
    return 0;
}

// Picks one text from up to six tags. String resources are tried before literal texts, and within
// each group the host or client variant comes before the general one. On a host, "gmtextres" is
// therefore preferred to "textres", and "textres" to "gmtext".
void CWindowListControl::parseEmptyText(CDataNode& empty)
{
    const bool host = CNetManager::isHost();
    const bool client = CNetManager::isClient();
    const struct
    {
        const char* name;
        bool applies;
        bool resource;
    } kSources[] = {
        {"gmtextres", host, true}, {"pctextres", client, true}, {"textres", true, true},
        {"gmtext", host, false},   {"pctext", client, false},   {"text", true, false},
    };
    for (const auto& source : kSources)
    {
        if (!source.applies)
            continue;
        const char* value = empty.getChildTextOrAttribute(source.name);
        if (!value)
            continue;
        // The search ends at the first applicable tag that is present, even if its resource
        // resolves to an empty text. The temporary string behind c_str() lives until the end of
        // the full expression, so it is still valid during the call.
        m_emptyText = unescapeLineBreaks(source.resource ? findControlStringResource(value).c_str() : value);
        break;
    }
    if (const char* font = empty.getChildTextOrAttribute("font"))
        m_emptyFontName = font;
    if (const char* color = empty.getChildTextOrAttribute("color"))
    {
        m_emptyColor = parseColor(color, false);
        m_hasEmptyColor = true;
    }
}

// Looks the icon up on first use and keeps the pointer. A failed lookup is not remembered, so the
// next call tries again. emptyFont works in the same way.
CBitmap* CWindowListControl::footerIcon()
{
    if (!m_footerIcon && !m_footerIconName.empty())
        m_footerIcon = findWindowIcon(m_footerIconName);
    return m_footerIcon;
}

CTextState* CWindowListControl::emptyFont()
{
    if (!m_emptyFont && !m_emptyFontName.empty())
        m_emptyFont = findRenderFont(m_emptyFontName);
    return m_emptyFont;
}

// Entries.

CWindowInstance* CWindowListControl::addWindow(CDataBaseNode* node, std::shared_ptr<CWindowClass> windowClass)
{
    if (!windowClass)
        windowClass = m_childClass;
    if (!windowClass)
        return nullptr;
    auto* window = new CWindowInstance(windowClass);
    window->setScriptGlobal("windowlist", this);
    window->m_parent = this;
    // Appended before its scripts run, so that the list knows the entry when they reach for it.
    m_entries.push_back(SEntry{window, 0});
    // Both references are taken before initialize, since afterwards neither pointer can be relied
    // on without them. When the list is gone, the method returns without touching a member.
    const CMouseTargetRef self = ref();
    const CMouseTargetRef entry = window->ref();
    window->initialize(node, true);
    if (!self.get())
        return nullptr;
    m_layoutValid = false;
    requestCategoryFilter();
    requestFilter();
    requestSort();
    markListChanged();
    return entry.get() ? window : nullptr;
}

// Adds an entry together with its data. Without a source the entry has no node; with one, a
// uniquely named child is created first, and nothing is added if the source is read-only or being
// removed.
CWindowInstance* CWindowListControl::createEntry(std::shared_ptr<CWindowClass> windowClass)
{
    CDataBaseNode* source = getFirstSource();
    if (!source)
        return addWindow(nullptr, std::move(windowClass));
    if (!source->isWritable() || source->isBeingRemoved())
        return nullptr;
    // Creating the child notifies this list as an observer. The flag makes childAdded pass over
    // that notification, because the window is added below with the requested class; without it
    // the node would get two entries. It is cleared afterwards as well, for the case that no
    // notification came.
    m_creatingEntry = true;
    CDataBaseNode* child = source->createChild(source->makeUniqueChildName(), kValueNone, kNotifyDefault);
    m_creatingEntry = false;
    if (!child)
        return nullptr;
    return addWindow(child, std::move(windowClass));
}

// Creates only the node and leaves the window to the caller, since childAdded is held off by the
// same flag as in createEntry. A given name is a path below the first source, or below the
// campaign root when there is none; an empty name gives null. Without a name, a writable source is
// required.
CDataBaseNode* CWindowListControl::createEntryNode(const std::string* name)
{
    CDataBaseNode* source = getFirstSource();
    CDataBaseNode* node = nullptr;
    m_creatingEntry = true;
    if (name)
    {
        CDataBaseNode* base = source ? source : gCampaignRoot;
        if (base && !name->empty())
            node = base->findOrCreateNode(*name, true, kValueNone, scriptRequiredOwner(), kNotifyDefault);
    }
    else if (source && source->isWritable())
        node = source->createChild(source->makeUniqueChildName(), kValueNone, kNotifyDefault);
    m_creatingEntry = false;
    return node;
}

// Takes the entries by value, already removed from m_entries by the caller. The previous value of
// m_destroyingEntries is restored at the end, so a nested call does not clear the flag for the
// outer one.
void CWindowListControl::destroyEntries(std::vector<SEntry> entries)
{
    const CMouseTargetRef self = ref();
    const bool wasDestroying = m_destroyingEntries;
    m_destroyingEntries = true;
    // References to all entries are taken before the first one closes. A script run by one close
    // may destroy another entry, whose reference then yields null and is skipped instead of being
    // closed twice.
    std::vector<CMouseTargetRef> refs;
    refs.reserve(entries.size());
    for (const SEntry& entry : entries)
        refs.push_back(entry.window->ref());
    for (const CMouseTargetRef& r : refs)
    {
        auto* window = static_cast<CWindowInstance*>(r.get());
        if (!window)
            continue;
        // Cut off first: its destruction does not call back into the list.
        window->m_parent = nullptr;
        window->close(EWindowClose::kForce);
        // The list itself may have been destroyed by a script. The loop then stops without
        // restoring the flag, because that member no longer exists.
        if (!self.get())
            return;
    }
    m_destroyingEntries = wasDestroying;
}

void CWindowListControl::closeAllEntries()
{
    if (m_entries.empty())
        return;
    std::vector<SEntry> entries;
    // The list is emptied before anything closes, so scripts that run meanwhile see no entries
    // rather than half-closed ones, and windowAtPoint cannot return a window that is going away.
    entries.swap(m_entries);
    m_shown.clear();
    if (m_menuTarget.get())
        m_menuTarget = CMouseTargetRef();
    const CMouseTargetRef self = ref();
    destroyEntries(std::move(entries));
    if (!self.get())
        return;
    m_layoutValid = false;
    markListChanged();
}

void CWindowListControl::rebuild()
{
    // A rebuild asked for by a script while one runs (an entry's "onInit" setting new sources) runs once
    // the running one has finished, never inside it.
    if (m_rebuilding)
    {
        m_rebuildAgain = true;
        return;
    }
    // Closing and creating entries both run scripts, so the scope is asked after each such step
    // whether the list still stands.
    CEventScope scope(this);
    m_rebuilding = true;
    do
    {
        m_rebuildAgain = false;
        closeAllEntries();
        if (!scope.survives())
            return;
        if (!m_childClass)
            break;
        if (m_sources.empty())
        {
            if (!m_skipEmpty)
                createEntry();
            // In a do-while loop, continue goes on to the condition, so a rebuild requested by the
            // script of the new entry is still carried out.
            continue;
        }
        // The children as they are now; a node that a script deletes meanwhile is passed over.
        std::vector<CDataBaseNode*> children;
        for (CDataBaseNode* source : m_sources)
        {
            if (m_useAllModules)
                collectChildrenGlobal(source, children);
            else
                source->getChildren(children);
        }
        // addWindow runs scripts that can delete nodes later in the vector. Each child is held for
        // the whole pass so that isDead can still be asked of it when its turn comes.
        std::vector<std::unique_ptr<CNodeBusy>> held;
        held.reserve(children.size());
        for (CDataBaseNode* child : children)
            held.push_back(std::make_unique<CNodeBusy>(child));
        for (CDataBaseNode* child : children)
        {
            if (child->isDead() || child->isBeingRemoved())
                continue;
            addWindow(child);
            // A new request makes the rest of this pass pointless: the loop stops early, and the
            // next round closes the entries made so far and collects the children again.
            if (!scope.survives() || m_rebuildAgain)
                break;
        }
    } while (m_rebuildAgain && scope.survives());
    m_rebuilding = false;
    if (!scope.survives())
        return;
    // Made only once the entries stand: creating the node reaches the list's own observers.
    if (m_createOnEmpty && m_childClass && !m_sources.empty() && m_entries.empty())
        createEntry();
}

// Only marks the list and asks the window for a layout; nothing is laid out during the call, so
// several changes in a row can share the work.
void CWindowListControl::markListChanged()
{
    m_listChanged = true;
    m_layoutValid = false;
    requestWindowLayout();
}

// Called when a child goes away by itself. Targets that are not entries are left to the base
// class. Entries closed by destroyEntries do not come through here, since their parent was cleared
// first.
void CWindowListControl::removeChild(IMouseTarget* target)
{
    if (m_menuTarget.refersTo(target))
        m_menuTarget = CMouseTargetRef();
    const auto found =
        std::find_if(m_entries.begin(), m_entries.end(), [&](const SEntry& e) { return e.window == target; });
    if (found == m_entries.end())
    {
        CWindowControl::removeChild(target);
        return;
    }
    m_entries.erase(found);
    // m_shown holds plain pointers that windowAtPoint dereferences, so the window must leave it
    // together with m_entries.
    std::erase(m_shown, static_cast<CWindowInstance*>(target));
    markListChanged();
    createIfEmptyAfterRemoval();
}

// Refills a "createonempty" list after its last entry has gone. Nothing is created during a bulk
// change or while the list is being destroyed or has no window.
void CWindowListControl::createIfEmptyAfterRemoval()
{
    if (!m_createOnEmpty || !m_entries.empty() || isInsideBulkChange() || isDestroyPending() || !getWindow())
        return;
    createEntry();
}

CWindowInstance* CWindowListControl::windowAtPoint(int x, int y) const
{
    // Searches m_shown and not m_entries, so an entry absent from it cannot be hit. If rectangles
    // overlap, the first in that order wins.
    for (CWindowInstance* window : m_shown)
        if (rectContains(window->m_rect, x, y))
            return window;
    return nullptr;
}

// The index counts all entries, hidden ones included. Anything out of range gives null, so the -1
// that indexOfWindow returns for an unknown window can be passed in directly.
CWindowInstance* CWindowListControl::windowAtIndex(int index) const
{
    return index >= 0 && size_t(index) < m_entries.size() ? m_entries[size_t(index)].window : nullptr;
}

int CWindowListControl::indexOfWindow(const CWindowInstance* window) const
{
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].window == window)
            return int(i);
    return -1;
}

// An entry counts as shown only when its whole hidden word is zero: the words 0, 1 and 0 give a
// count of 2.
size_t CWindowListControl::getShownCount() const
{
    return size_t(
        std::count_if(m_entries.begin(), m_entries.end(), [](const SEntry& e) { return e.hidden == 0; }));
}

uint32_t CWindowListControl::getHiddenWord(const CWindowInstance* window) const
{
    for (const SEntry& entry : m_entries)
        if (entry.window == window)
            return entry.hidden;
    // A window that is not in the list gives the same 0 as a visible entry, so the result does not
    // prove membership.
    return 0;
}

// The hint is the position where the caller last saw the window. It is checked and not trusted,
// since entries may have moved; a stale hint costs a linear search. The returned pointer is valid
// only until m_entries changes.
CWindowListControl::SEntry* CWindowListControl::findEntry(const CWindowInstance* window, size_t hint)
{
    if (hint < m_entries.size() && m_entries[hint].window == window)
        return &m_entries[hint];
    return findEntry(window);
}

CWindowListControl::SEntry* CWindowListControl::findEntry(const CWindowInstance* window)
{
    for (SEntry& entry : m_entries)
        if (entry.window == window)
            return &entry;
    return nullptr;
}

// Returns a copy, so a caller can walk it while m_entries changes. The copy does not keep the
// windows alive.
std::vector<CWindowInstance*> CWindowListControl::entryWindows() const
{
    std::vector<CWindowInstance*> out;
    out.reserve(m_entries.size());
    for (const SEntry& entry : m_entries)
        out.push_back(entry.window);
    return out;
}

std::string CWindowListControl::getSourcePath() const
{
    return m_sourcePaths.empty() ? std::string() : m_sourcePaths.front();
}

// Replaces all sources and rebuilds the entries. The given nodes must not be null. If a rebuild is
// already running, the call to rebuild only asks for another round, which then uses the new
// sources.
void CWindowListControl::setSources(const std::vector<CDataBaseNode*>& sources)
{
    for (CDataBaseNode* source : m_sources)
        source->removeObserver(this);
    m_sources.clear();
    m_sourcePaths.clear();
    for (CDataBaseNode* source : sources)
    {
        m_sources.push_back(source);
        m_sourcePaths.push_back(source->getFullPath(true));
        source->addObserver(this);
    }
    m_scrollOffset = 0;
    const CMouseTargetRef self = ref();
    rebuild();
    if (self.get())
        markListChanged();
}

// A list is read-only through its own field or through a first source that cannot be written.
// ignoreField leaves out the first reason, and a list without a source is limited by the field
// alone.
bool CWindowListControl::isReadOnly(bool ignoreField) const
{
    if (!ignoreField && m_readOnly)
        return true;
    CDataBaseNode* source = getFirstSource();
    return source && !source->isWritable();
}

// Node observer.

void CWindowListControl::childAdded(CDataBaseNode* child, CDataBaseNode* parent)
{
    if (!m_childClass)
        return;
    // The notification caused by createEntry or createEntryNode is used up here. Clearing the flag
    // at once lets later additions, made by scripts during the same call, get their entries.
    if (m_creatingEntry)
    {
        m_creatingEntry = false;
        return;
    }
    auto isSource = [&](CDataBaseNode* node)
    { return node && std::find(m_sources.begin(), m_sources.end(), node) != m_sources.end(); };
    // With all modules in use, the parent may be a module's node, which is not itself in
    // m_sources. It is then matched through its campaign counterpart.
    if (isSource(parent) || (m_useAllModules && isSource(parent->findCampaignCounterpart())))
        addWindow(child);
}

// Drops the pointers to a deleted source or filter node. The recorded source paths and the entries
// are not changed here.
void CWindowListControl::nodeDeleted(CDataBaseNode* node)
{
    if (std::find(m_sources.begin(), m_sources.end(), node) != m_sources.end())
    {
        std::erase(m_sources, node);
        node->removeObserver(this);
    }
    if (node && node == m_filterNode)
    {
        m_filterNode->removeObserver(this);
        m_filterNode = nullptr;
    }
    CWindowControl::nodeDeleted(node);
}

// Radial menu.

CRadialMenu* CWindowListControl::addRadialMenuItems(CRadialMenu* menu)
{
    if (!menu)
        menu = new CRadialMenu();
    const intptr_t data = mouseTargetItemData(this);
    if (!isReadOnly(false) && m_allowCreate)
        menu->setItem(kRadialDown, firstExistingIcon("listinsert", "insert"), kMenuCreate,
                      stringResourceOr("listinsert", "Create Item"), data, false);
    // Deleting tests only the field and then the entry's own node, not the source as isReadOnly
    // would. The entry under the cursor is remembered now because the cursor may be elsewhere when
    // the command arrives.
    if (!m_readOnly && m_allowDelete)
    {
        const UiPoint cursor = mouseCursor().getPosition();
        CWindowInstance* target = windowAtPoint(cursor.x, cursor.y);
        m_menuTarget = target ? target->ref() : CMouseTargetRef();
        if (target && (!target->getBoundNode() || target->getBoundNode()->isWritable()))
        {
            const std::string icon = firstExistingIcon("listdelete", "delete");
            // Delete sits one level down in a submenu, so it takes a second choice to confirm it.
            if (CRadialMenu* sub = menu->addSubmenu(kRadialDownLeft, icon,
                                                    stringResourceOr("listdelete", "Delete Item"), false))
                sub->setItem(kRadialLeft, icon, kMenuDelete,
                             stringResourceOr("deleteconfirm", "Confirm Delete"), data, false);
        }
    }
    return CWindowControl::addRadialMenuItems(menu);
}

void CWindowListControl::onMenuCommand(int itemId)
{
    // The remembered entry is taken out and cleared first, so a later command cannot act on it
    // again. The reference gives null if the entry was destroyed while the menu was open.
    auto* target = static_cast<CWindowInstance*>(m_menuTarget.get());
    m_menuTarget = CMouseTargetRef();
    if (itemId == kMenuCreate)
    {
        if (isReadOnly(false))
            return;
        const CMouseTargetRef self = ref();
        CWindowInstance* entry = createEntry();
        if (!entry || !self.get())
            return;
        const CMouseTargetRef entryRef = entry->ref();
        if (CWindowControl* focus = entry->findFirstFocusable(true))
            focus->setFocus();
        if (self.get())
            clearFilterText();
        return;
    }
    if (itemId == kMenuDelete)
    {
        if (m_readOnly || !target)
            return;
        CDataBaseNode* node = target->getBoundNode();
        // An entry with a writable node is deleted by removing its data. One without such a node
        // only has its window closed, and the data stays.
        if (node && node->isWritable())
        {
            node->remove(ERemoveFlags::Send, kNotifyDefault);
            return;
        }
        const CMouseTargetRef self = ref();
        target->close(EWindowClose::kNormal);
        // If removeChild has already refilled the list during the close, m_entries is no longer
        // empty and no second entry is made.
        if (self.get() && m_createOnEmpty && m_entries.empty())
            createEntry();
        return;
    }
    if (target)
        target->onMenuCommand(itemId);
    else if (CWindowInstance* owner = getWindow())
        owner->onMenuCommand(itemId);
}

// Drops.

EMouseResult CWindowListControl::onDrop(int code, uint32_t keyFlags, UiPoint point, IDragDropData* data)
{
    // The base class gets the drop first, and the list goes on only if it reports no handler. That
    // call can run scripts, so the list must also still exist.
    const CMouseTargetRef self = ref();
    const EMouseResult handled = CWindowControl::onDrop(code, keyFlags, point, data);
    if (handled != EMouseResult::NoHandler || !self.get())
        return handled;
    if (!data || isReadOnly(false) || !data->isType("shortcut"))
        return EMouseResult::NotHandled;
    std::string className;
    std::string recordPath;
    if (!data->getShortcut(className, recordPath))
        return EMouseResult::NotHandled;
    const auto range = m_acceptDrop.equal_range(className);
    if (range.first == range.second)
        return EMouseResult::NotHandled;
    // From here on the class is one the list accepts, so a shortcut that cannot be resolved is
    // reported as handled although nothing is copied.
    if (!findWindowClass(className) || recordPath.empty())
        return EMouseResult::Handled;
    CDataBaseNode* record = findNodeByFullPath(recordPath);
    CDataBaseNode* source = getFirstSource();
    if (!record || !source)
        return EMouseResult::Handled;
    // The target is fixed once, so that all fields land in the same new child. With a source path
    // "items" and the unique name "n1", the field "name" is copied to "items.n1.name", while "*"
    // copies the whole record to "items.n1".
    const std::string target = source->getFullPath(false) + "." + source->makeUniqueChildName();
    if (range.first->second == "*")
    {
        copyNodeToPath(record, target, nullptr);
        return EMouseResult::Handled;
    }
    // The field names are copied out before the first write. Copying notifies observers, which may
    // destroy the list and with it the range in m_acceptDrop.
    std::vector<std::string> fields;
    for (auto it = range.first; it != range.second; ++it)
        fields.push_back(it->second);
    for (const std::string& field : fields)
    {
        if (CDataBaseNode* child = record->findChild(field))
            copyNodeToPath(child, target + "." + field, nullptr);
        if (!self.get())
            break;
    }
    return EMouseResult::Handled;
}
