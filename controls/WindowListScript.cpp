// The window list's script functions: entries made and closed, sources and child class set, entries read,
// filter and sort applied, scrolling and focus.
#include "controls/WindowListControl.h"

#include "base/Session.h"
#include "base/Util.h"
#include "database/DBPackageArgs.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseValue.h"
#include "script/ScriptBase.h"
#include "script/ScriptBinding.h"
#include "script/ScriptEngine.h"
#include "windows/KeyboardFocus.h"
#include "windows/WindowClass.h"
#include "windows/WindowInstance.h"

#include <lua.hpp>

#include <climits>
#include <cstring>
#include <iterator>

namespace
{
// Rulesets before this version hear "onListRearranged" from every applyFilter and applySort.
constexpr int kRearrangedOnChangeVersion = 2008;

// The type name is checked before toWindow casts the raw object pointer, so other kinds of
// userdata are turned away.
bool isWindowObject(lua_State* L, int index)
{
    const char* type = lua_type(L, index) == LUA_TUSERDATA ? getUserdataTypeName(L, index) : nullptr;
    return type && std::strcmp(type, "windowinstance") == 0;
}

// The window of a window object; none for anything else and for a window that is gone.
CWindowInstance* toWindow(lua_State* L, int index)
{
    return isWindowObject(L, index) ? static_cast<CWindowInstance*>(getUserdataObject(L, index)) : nullptr;
}

// Leaves exactly one value on the stack in either case, so callers can return 1 without looking.
void pushWindow(lua_State* L, CWindowInstance* window)
{
    if (window)
        window->pushScriptObject();
    else
        lua_pushnil(L);
}

// Gives the new entry's first focusable control the focus when asked, lays the list out and returns the
// entry's object; nothing when the list or the entry went meanwhile.
int finishCreated(lua_State* L, CWindowListControl& c, CWindowInstance* window, int focusIndex)
{
    // Both references are taken before the focus moves, since focus handlers and the layout can
    // close the entry or the whole list. The entry is touched again only after its reference has
    // been checked.
    const CMouseTargetRef self = c.ref();
    const CMouseTargetRef entry = window->ref();
    if (lua_toboolean(L, focusIndex))
        if (CWindowControl* focus = window->findFirstFocusable(true))
            focus->setFocus();
    if (!self.get())
        return 0;
    c.layoutWindows();
    if (!entry.get())
        return 0;
    window->pushScriptObject();
    return 1;
}

// Records the request, then has the owner window lay out. With a true first argument that layout
// happens within this call, otherwise later.
int listApply(lua_State* L, CWindowListControl& c, bool sort)
{
    // While the list is busy the call is dropped without an error, so a script run in the middle
    // of such work cannot change the order or the hidden state under it.
    if (c.isBusy())
        return 0;
    if (sort)
        c.requestSort();
    else
        c.requestFilter();
    // Needed because the immediate layout may run scripts that end the list; the event below may
    // then not be fired.
    const CMouseTargetRef self = c.ref();
    CWindowInstance* owner = c.getWindow();
    if (owner)
    {
        owner->requestLayout();
        if (lua_toboolean(L, 1))
            owner->layoutControls(false);
    }
    if (self.get() && gSession.getRulesetVersion() < kRearrangedOnChangeVersion)
        c.fireListRearranged(false);
    return 0;
}

int listApplyFilter(lua_State* L, CWindowListControl& c)
{
    return listApply(L, c, false);
}

int listApplySort(lua_State* L, CWindowListControl& c)
{
    return listApply(L, c, true);
}

int listCloseAll(lua_State*, CWindowListControl& c)
{
    // With sources set, the entries stand for database nodes, so closing them all by hand is
    // refused.
    if (c.getSourceCount() > 0)
        return failScriptAt("closeAll: Only valid for sourceless windowlists");
    c.closeAllEntries();
    return 0;
}

// The first argument chooses the way: none or nil makes a plain new entry, text makes a node of
// that name and an entry for it, and a node gets an entry of its own.
int listCreateWindow(lua_State* L, CWindowListControl& c)
{
    const CMouseTargetRef self = c.ref();
    CWindowInstance* window = nullptr;
    if (lua_isnoneornil(L, 1))
        window = c.createEntry();
    else if (isScriptText(L, 1))
    {
        const std::string name = scriptArgToXmlName(L, 1);
        CDataBaseNode* node = c.createEntryNode(&name);
        if (!node)
            return failScriptAt("createWindow: Unable to create target named node");
        if (!self.get())
            return 0;
        window = c.addWindow(node);
    }
    else
    {
        CDataBaseNode* node = toDataBaseNode(L, 1);
        if (!node)
            return failScriptAt("createWindow: Invalid parameter 1");
        window = c.addWindow(node);
    }
    // Tested before the missing window: if the list itself went, the script gets no value rather
    // than an error.
    if (!self.get())
        return 0;
    if (!window)
        return failScriptAt("createWindow: Unable to create window");
    return finishCreated(L, c, window, 2);
}

int listCreateWindowWithClass(lua_State* L, CWindowListControl& c)
{
    if (!isScriptText(L, 1))
        return failScriptAt("createWindowWithClass: Invalid parameter 1");
    const std::string className = scriptText(L, 1);
    // The shared pointer keeps the class alive while the node is created, which may run scripts,
    // and is then handed to addWindow.
    std::shared_ptr<CWindowClass> windowClass = findWindowClassShared(className);
    if (!windowClass)
        return failScriptAt("createWindowWithClass: Class (%s) does not exist", className.c_str());
    const CMouseTargetRef self = c.ref();
    // The node stays null when argument 2 is missing or nil, and addWindow is then called without
    // one. True asks for a new node without a given name; false is handled like any other value
    // and goes to toDataBaseNode.
    CDataBaseNode* node = nullptr;
    if (isScriptText(L, 2))
    {
        const std::string name = scriptArgToXmlName(L, 2);
        node = c.createEntryNode(&name);
        if (!node)
            return failScriptAt("createWindowWithClass: Unable to create target named node");
    }
    else if (lua_type(L, 2) == LUA_TBOOLEAN && lua_toboolean(L, 2))
        node = c.createEntryNode(nullptr);
    else if (!lua_isnoneornil(L, 2))
    {
        node = toDataBaseNode(L, 2);
        if (!node)
            return failScriptAt("createWindowWithClass: Invalid parameter 2");
    }
    if (!self.get())
        return 0;
    CWindowInstance* window = c.addWindow(node, std::move(windowClass));
    if (!self.get())
        return 0;
    if (!window)
        return failScriptAt("createWindowWithClass: Unable to create window");
    return finishCreated(L, c, window, 3);
}

int listGetChildClass(lua_State* L, CWindowListControl& c)
{
    // Without a child class no value is returned at all, rather than nil.
    if (!c.getChildClass())
        return 0;
    lua_pushstring(L, c.getChildClass()->m_name.c_str());
    return 1;
}

int listGetColumnWidth(lua_State* L, CWindowListControl& c)
{
    lua_pushnumber(L, c.getColumnWidth());
    return 1;
}

// The kind of result depends on the number of sources: nil for none, the node itself for one, a
// table counted from 1 for several. Scripts must be ready for each.
int listGetDatabaseNode(lua_State* L, CWindowListControl& c)
{
    const std::vector<CDataBaseNode*>& sources = c.getSources();
    if (sources.empty())
    {
        lua_pushnil(L);
        return 1;
    }
    if (sources.size() == 1)
    {
        pushDataBaseNode(L, sources.front());
        return 1;
    }
    lua_createtable(L, int(std::min<size_t>(sources.size(), INT_MAX)), 0);
    int index = 1;
    for (CDataBaseNode* source : sources)
    {
        pushDataBaseNode(L, source);
        lua_rawseti(L, -2, index++);
    }
    return 1;
}

// getNextWindow and getPrevWindow.
int listStep(lua_State* L, CWindowListControl& c, bool next)
{
    const char* name = next ? "getNextWindow" : "getPrevWindow";
    // nil names the start of the list; only a missing argument is refused.
    if (!scriptArgumentWritten(L, 1) || (!lua_isnil(L, 1) && !isWindowObject(L, 1)))
        return failScriptAt("%s: Invalid parameter", name);
    const CMouseTargetRef self = c.ref();
    // Waiting updates may add, remove or reorder entries, so they are done before the count and
    // the indices are read.
    c.processPendingUpdates();
    if (!self.get())
        return 0;
    const int count = int(c.getEntryCount());
    if (lua_isnil(L, 1))
    {
        // From nil, getNextWindow gives the first entry and getPrevWindow the last one.
        pushWindow(L, count > 0 ? c.windowAtIndex(next ? 0 : count - 1) : nullptr);
        return 1;
    }
    CWindowInstance* window = toWindow(L, 1);
    const int index = window ? c.indexOfWindow(window) : -1;
    // At the ends this asks for index count or -1, so windowAtIndex has to answer null for these;
    // the script then gets nil. A window from elsewhere has index -1 and also gives nil.
    pushWindow(L, index < 0 ? nullptr : c.windowAtIndex(next ? index + 1 : index - 1));
    return 1;
}

int listGetNextWindow(lua_State* L, CWindowListControl& c)
{
    return listStep(L, c, true);
}

int listGetPrevWindow(lua_State* L, CWindowListControl& c)
{
    return listStep(L, c, false);
}

int listGetWindowAt(lua_State* L, CWindowListControl& c)
{
    // The last two arguments given; one that is not there reads as 0 (never a slot below the arguments).
    const int top = scriptArgumentCount(L);
    // With a single argument top is 1, so it is read as y and x becomes 0.
    const auto number = [L](int index) { return index >= 1 ? lua_tonumber(L, index) : 0.0; };
    const int x = clampScriptNumber(number(top - 1), -kMaxControlCoordinate, kMaxControlCoordinate);
    const int y = clampScriptNumber(number(top), -kMaxControlCoordinate, kMaxControlCoordinate);
    UiPoint content;
    c.getPosition(content);
    // The point is measured from the scrolled content, not from the visible frame. With the list
    // at y 100 and an offset of -200 the content starts at -100, so a script's y of 250 means 150
    // on the desktop.
    pushWindow(L, c.windowAtPoint(content.x + x, content.y + y));
    return 1;
}

int listGetWindowCount(lua_State* L, CWindowListControl& c)
{
    // Without a true argument hidden entries count too and nothing is brought up to date. The
    // count of shown entries needs the waiting updates first, as a pending filter may change it.
    if (!lua_toboolean(L, 1))
    {
        lua_pushnumber(L, double(c.getEntryCount()));
        return 1;
    }
    const CMouseTargetRef self = c.ref();
    c.processPendingUpdates();
    if (!self.get())
        return 0;
    lua_pushnumber(L, double(c.getShownCount()));
    return 1;
}

int listGetWindows(lua_State* L, CWindowListControl& c)
{
    const bool shownOnly = lua_toboolean(L, 1) != 0;
    const CMouseTargetRef self = c.ref();
    c.processPendingUpdates();
    if (!self.get())
        return 0;
    const std::vector<CWindowInstance*> windows = c.entryWindows();
    lua_createtable(L, int(std::min<size_t>(windows.size(), INT_MAX)), 0);
    int index = 1;
    for (CWindowInstance* window : windows)
    {
        // The index moves on only for entries that are stored, so the table has no holes when
        // hidden ones are left out.
        if (shownOnly && c.getHiddenWord(window) != 0)
            continue;
        window->pushScriptObject();
        lua_rawseti(L, -2, index++);
    }
    return 1;
}

int listHasFocus(lua_State* L, CWindowListControl& c)
{
    lua_pushboolean(L, c.hasFocus());
    return 1;
}

// Scrolls to the entry, or to one of its controls if the second argument is one.
int listScrollToWindow(lua_State* L, CWindowListControl& c)
{
    CWindowInstance* window = toWindow(L, 1);
    if (!window)
        return failScriptAt("scrollToWindow: Invalid parameter");
    // The second argument may be any userdata, so its address is only compared with the entry's
    // controls and not cast to a control. If none matches, the whole entry is scrolled to.
    void* object = lua_type(L, 2) == LUA_TUSERDATA ? getUserdataObject(L, 2) : nullptr;
    if (object)
    {
        for (CWindowControl* control : window->controls())
        {
            if (static_cast<void*>(control) == object)
            {
                // A control's rectangle is relative to its window, so the entry's window does the
                // scrolling here. The entry's own rectangle is on the desktop, which is what the
                // list's scrollIntoView expects.
                window->scrollIntoView(control->m_rect);
                return 0;
            }
        }
    }
    c.scrollIntoView(window->m_rect);
    return 0;
}

int listSetChildClass(lua_State* L, CWindowListControl& c)
{
    const std::string name = getScriptString(L, 1);
    std::shared_ptr<CWindowClass> windowClass = findWindowClassShared(name);
    if (!windowClass)
    {
        // An unknown class is logged and the former one stays; unlike in createWindowWithClass the
        // script goes on without an error.
        c.logDefinitionError("setChildClass: Could not find windowclass (" + name + ")");
        return 0;
    }
    c.setChildClass(std::move(windowClass));
    return 0;
}

int listSetColumnWidth(lua_State* L, CWindowListControl& c)
{
    const double number = lua_isnumber(L, 1) ? lua_tonumber(L, 1) : 0;
    // Anything that is not a positive number, NaN included, becomes 0 and switches the columns
    // off.
    c.setColumnWidth(number > 0 ? clampScriptNumber(number, 0, kMaxControlCoordinate) : 0);
    return 0;
}

// A path that names a node, or could once it is made: created only after every value has been checked.
bool isCreatablePath(const std::string& path)
{
    // Also refuses any path with an '@', so such a path can be used only if its node already
    // exists.
    if (path.empty() || path.size() > kMaxNodePathLength || path.find('@') != std::string::npos)
        return false;
    size_t depth = 0;
    size_t start = 0;
    while (true)
    {
        const size_t dot = path.find('.', start);
        // A part without characters is refused. In "a..b" the second dot stands at the start of
        // its part, and in "a." the last part starts at the end of the text.
        if ((dot == std::string::npos ? path.size() : dot) == start)
            return false;
        // The comparison comes after the increment, so a path may have at most kMaxNodePathDepth -
        // 1 parts.
        if (++depth >= kMaxNodePathDepth)
            return false;
        if (dot == std::string::npos)
            return true;
        start = dot + 1;
    }
}

int listSetDatabaseNode(lua_State* L, CWindowListControl& c)
{
    // First every value is checked, nothing created; then the missing nodes are made.
    struct SSource
    {
        // Set if the node already exists; null means that path has passed the check and is still
        // to be created.
        CDataBaseNode* node = nullptr;
        std::string path;
    };
    std::vector<SSource> wanted;
    auto check = [&](int index) -> bool
    {
        if (isScriptText(L, index))
        {
            SSource source;
            source.path = scriptArgToXmlName(L, index);
            // The false asks for a mere search. Creating here would leave nodes behind when a
            // later value turns out to be invalid.
            source.node = gCampaignRoot->findNodeByPath(source.path, false);
            if (!source.node && !isCreatablePath(source.path))
                return false;
            wanted.push_back(std::move(source));
            return true;
        }
        CDataBaseNode* node = toDataBaseNode(L, index);
        if (!node)
            return false;
        wanted.push_back(SSource{node, std::string()});
        return true;
    };
    bool valid = true;
    if (lua_istable(L, 1))
    {
        // Cuts the stack to the table, so that during the walk the key lies at 2 and the value at
        // 3, the index that check is given.
        lua_settop(L, 1);
        lua_pushnil(L);
        while (lua_next(L, 1) != 0)
        {
            // After the first invalid value the others are no longer checked. Only the value is
            // converted to text; changing the key would confuse lua_next. Lua gives no fixed order
            // for this walk, so the order of the sources is not certain either.
            valid = valid && check(3);
            lua_pop(L, 1);
        }
    }
    else if (!lua_isnoneornil(L, 1))
        valid = check(1);
    // No argument or nil is valid and leaves the list of wanted sources empty, so setSources is
    // called with none.
    if (!valid)
        return failScriptAt("setDatabaseNode: Invalid parameter");

    const CMouseTargetRef self = c.ref();
    std::vector<CDataBaseNode*> sources;
    for (SSource& source : wanted)
    {
        if (!source.node)
            source.node =
                gCampaignRoot->findOrCreateNode(source.path, false, kValueNone, nullptr, kScriptNotify);
        // Creating a node notifies scripts, and one of them may end the list; this is checked
        // after each source before going on.
        if (!self.get())
            return 0;
        if (!source.node)
            return failScriptAt("setDatabaseNode: Invalid parameter");
        sources.push_back(source.node);
    }
    c.setSources(sources);
    return 0;
}

int listSetFocus(lua_State* L, CWindowListControl& c)
{
    // nil, like false, hands the focus back to the chat entry.
    if (!scriptArgumentWritten(L, 1) || lua_toboolean(L, 1))
        c.takeFocus();
    else
        focusChatEntryBox();
    return 0;
}

// Makes a separate Lua function for each body at compile time, so the table below needs no lookup.
// The wrappers supply the control, and the bodies read the script's first argument at index 1.
template <int (*Body)(lua_State*, CWindowListControl&)> constexpr lua_CFunction bound()
{
    return scriptEntry<controlFunction<CWindowListControl, Body>>;
}

// The names are what scripts call, so renaming one breaks them. A new function needs a body and a
// line here; the count follows from the table.
const SScriptMethod kWindowListFunctions[] = {
    {"applyFilter", bound<listApplyFilter>()},
    {"applySort", bound<listApplySort>()},
    {"closeAll", bound<listCloseAll>()},
    {"createWindow", bound<listCreateWindow>()},
    {"createWindowWithClass", bound<listCreateWindowWithClass>()},
    {"getChildClass", bound<listGetChildClass>()},
    {"getColumnWidth", bound<listGetColumnWidth>()},
    {"getDatabaseNode", bound<listGetDatabaseNode>()},
    {"getNextWindow", bound<listGetNextWindow>()},
    {"getPrevWindow", bound<listGetPrevWindow>()},
    {"getWindowAt", bound<listGetWindowAt>()},
    {"getWindowCount", bound<listGetWindowCount>()},
    {"getWindows", bound<listGetWindows>()},
    {"hasFocus", bound<listHasFocus>()},
    {"scrollToWindow", bound<listScrollToWindow>()},
    {"setChildClass", bound<listSetChildClass>()},
    {"setColumnWidth", bound<listSetColumnWidth>()},
    {"setDatabaseNode", bound<listSetDatabaseNode>()},
    {"setFocus", bound<listSetFocus>()},
};
} // namespace

// The table has static storage, so the returned pointer stays valid for the whole run and callers
// do not free it.
const SScriptMethod* CWindowListControl::windowListScriptMethods(int& count)
{
    count = int(std::size(kWindowListFunctions));
    return kWindowListFunctions;
}

void CWindowListControl::registerScriptMethods(lua_State* L)
{
    // The base control's functions are added first and the list's own after them.
    CWindowControl::registerScriptMethods(L);
    int count = 0;
    const SScriptMethod* methods = windowListScriptMethods(count);
    addScriptMethods(L, methods, count);
}

void CWindowListControl::unregisterScriptMethods(lua_State* L)
{
    CWindowControl::unregisterScriptMethods(L);
    int count = 0;
    // Uses the same table as the registration, so the two cannot drift apart when a function is
    // added.
    const SScriptMethod* methods = windowListScriptMethods(count);
    removeScriptMethods(L, methods, count);
}
