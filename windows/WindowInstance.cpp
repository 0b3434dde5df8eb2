/*
 * Builds a window from its class, feeds it to the drawing and hit-testing code, and takes it apart
 * again. The constructor copies the class's settings and places the rectangle; initialize then
 * binds the node, creates the script object, builds the controls and runs the init sequence, in
 * that order. Sheet elements pass through createControls, which expands templates recursively
 * until a control tag is reached. Two parallel lists hold the controls and must stay in step,
 * since drawing walks one forwards and hit-testing walks them backwards. The script object is
 * found through the Lua registry under the window's address, so teardown has to remove that entry.
 */
#include "windows/WindowInstance.h"

#include "base/Log.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseValue.h"
#include "io/DefinitionMerge.h"
#include "render/Bitmap.h"
#include "render/Graphics.h"
#include "render/RenderFiles.h"
#include "script/ScriptBase.h"
#include "script/ScriptBinding.h"
#include "script/ScriptEngine.h"
#include "windows/ControlFactorySeam.h"
#include "windows/DesktopPanel.h"
#include "windows/MouseTargetHost.h"
#include "windows/WindowClass.h"
#include "windows/WindowControl.h"
#include "windows/WindowStack.h"

#include <lua.hpp>

#include <algorithm>

namespace
{
// Templates based on templates nest this deep at most; a deeper chain is a cycle.
constexpr int kMaxTemplateDepth = 32;
// Number of template expansions in progress. It is shared by all windows, so a window built while
// a template is being expanded counts on from the same depth.
int gTemplateDepth = 0;

// __newindex of a window's face: every assignment is a handler assignment (upvalue 1: the window, nil
// once it is gone).
int windowNewIndex(lua_State* L)
{
    // releaseScriptObject sets the upvalue to nil; lua_touserdata then gives null and the
    // assignment is ignored without an error.
    return lua_touserdata(L, lua_upvalueindex(1)) ? assignFaceHandler(L) : 0;
}
} // namespace

CWindowInstance::CWindowInstance(std::shared_ptr<CWindowClass> windowClass, CDesktopPanel* panel)
    : m_class(std::move(windowClass)), m_panel(panel)
{
    // Without a class the members keep their defaults; the methods that read the class test it for
    // null again.
    if (!m_class)
        return;
    m_hasBackColor = m_class->m_hasBackColor;
    m_backColor = m_class->m_backColor;
    m_frame.setName(m_class->m_frameName);
    // Looked up once: a missing frame is reported here and never searched for again while drawing.
    if (!m_frame.getName().empty() && !findRenderFrame(m_frame.getName()))
    {
        logDefinitionWarning("window: Could not find frame (" + m_frame.getName() + ")");
        m_frame.setName("");
    }
    // Panel windows take their behaviour from their panel: a dynamic panel's window moves, sizes and
    // closes as its class says, any other not at all; none minimizes or is shared.
    if (!m_panel)
    {
        m_closable = m_class->m_closable;
        m_movable = m_class->m_movable;
        m_resizable = m_class->m_dynamic;
        m_minimizable = m_class->m_minimize;
        m_sharable = m_class->m_sharable;
    }
    else if (m_panel->m_dynamic)
    {
        m_closable = m_class->m_closable;
        m_movable = m_class->m_movable;
        m_resizable = m_class->m_dynamic;
    }
    else
    {
        m_closable = m_movable = m_resizable = false;
    }
    RECT base;
    // If the area cannot be read, an all-zero rectangle stands in, and a sized window is centred
    // on the origin: a width of 300 gives left -150 and right 150.
    if (!getUiClientRect(base))
        base = RECT();
    if (m_class->m_hasSize)
    {
        const int w = m_class->m_defaultWidth;
        const int h = m_class->m_defaultHeight;
        // Centres the default size in the area. With an area of 0 to 1000 and a width of 300, left
        // is (0 + 1000 - 300) / 2 = 350 and right is (300 + 1000 + 0) / 2 = 650.
        m_rect = RECT{(base.left + base.right - w) / 2, (base.top + base.bottom - h) / 2,
                      (w + base.right + base.left) / 2, (h + base.bottom + base.top) / 2};
    }
    // An explicit position overrides the centring: the rectangle is shifted so that its left top
    // corner lands on the default position, and its size stays.
    if (m_class->m_hasPosition)
        offsetRect(m_rect, m_class->m_defaultX - m_rect.left, m_class->m_defaultY - m_rect.top);
    // Calling minimizeIcon here also fills the class's cached bitmap, so drawing normally finds it
    // ready.
    if (!m_class->m_minimizeIcon.empty() && !minimizeIcon())
        logDefinitionWarning("window: Could not find minimize icon (" + m_class->m_minimizeIcon + ")");
}

CWindowInstance::~CWindowInstance()
{
    m_closing = true;
    if (m_boundNode)
    {
        // The node must drop its observer pointer before the window's memory goes, or its next
        // notification would reach a destroyed object.
        m_boundNode->removeObserver(this);
        m_boundNode = nullptr;
    }
    if (m_parent)
        m_parent->removeChild(this);
    if (m_panel)
        gWindowStack.removePanelWindow(this);
    else
        gWindowStack.removeWindow(this);
    // First to last; the lists are emptied first, so that each control's leaving costs nothing.
    std::vector<CWindowControl*> controls;
    // With the member lists empty, a removeChild call made by a leaving control finds nothing to
    // erase, and the local list being walked stays unchanged.
    controls.swap(m_controls);
    m_children.clear();
    for (CWindowControl* control : controls)
        control->destroyWithWindow();
    releaseScriptObject();
}

void CWindowInstance::initialize(CDataBaseNode* node, bool embedded)
{
    // Dropped before anything is stored, so that the path, the observer link and the controls all
    // see an unbound window.
    if (node && node->isRoot())
        node = nullptr;
    m_boundNode = node;
    if (node)
    {
        node->addObserver(this);
        m_nodePath = node->getFullPath(true);
    }
    m_embedded = embedded;
    // Must precede the controls, because buildControls keeps the script object on the Lua stack
    // while it creates them.
    createScriptObject();
    if (m_class && m_class->m_sheetData)
    {
        // The local pointer holds the sheet for the whole build, whatever happens to the class's
        // own pointer meanwhile.
        CDataNodePtr sheet = m_class->m_sheetData;
        buildControls(*sheet, m_boundNode, m_class->m_version);
    }
    // An embedded window is not laid out here; requestLayout hands its requests on to the
    // outermost window.
    if (!m_parent && !m_embedded)
        layoutControls(true);

    // The init sequence walks a snapshot: a script may create or destroy controls, or close the window.
    const CMouseTargetRef self = ref();
    std::vector<CMouseTargetRef> snapshot;
    for (CWindowControl* control : m_controls)
        snapshot.push_back(control->ref());
    for (const CMouseTargetRef& r : snapshot)
    {
        // A reference yields null once its control is destroyed, so controls removed by an earlier
        // step are skipped. Controls created during the sequence are not in the snapshot and get
        // neither call from here.
        if (auto* control = static_cast<CWindowControl*>(r.get()))
            control->onBeforeWindowInit();
        // Once the window is gone no member may be touched, so the sequence ends at once. The same
        // test follows each call below that can run script.
        if (!self.get())
            return;
    }
    callScriptFunction("onInit");
    if (!self.get())
        return;
    for (const CMouseTargetRef& r : snapshot)
    {
        if (auto* control = static_cast<CWindowControl*>(r.get()))
            control->onAfterWindowInit();
        if (!self.get())
            return;
    }
}

void CWindowInstance::initializeFromPath(const std::string& path, bool embedded)
{
    // An empty path leaves the root in place, and initialize turns a root into no node at all.
    CDataBaseNode* node = gCampaignRoot;
    if (!path.empty() && node)
    {
        // The class's data source is resolved first and the path is looked up below it. A null
        // result from the first step skips the second, and the window opens unbound.
        if (m_class && !m_class->m_dataSource.empty())
            node = node->findOrCreateNode(m_class->m_dataSource, false, kValueNone, nullptr, kNotifyDefault);
        if (node)
            node = node->findOrCreateNode(path, false, kValueNone, nullptr, kNotifyDefault);
    }
    initialize(node, embedded);
}

// Returns null for an element without a usable tag, an unavailable control type, an unknown
// template, a cycle or a failed merge. The caller goes on with the next element, so one bad
// definition does not stop the rest of the sheet.
CWindowControl* CWindowInstance::createControls(CDataNode& element, CDataBaseNode* node, int version)
{
    const char* tag = element.getName();
    if (!tag || !*tag || !element.getElement())
        return nullptr;
    bool receivesNode = false;
    if (isControlTag(tag, &receivesNode))
    {
        ControlCreator creator = findControlCreator(tag);
        if (!creator)
        {
            logDefinitionWarning(std::string("window: Control type (") + tag + ") is not available");
            return nullptr;
        }
        // Only control types that isControlTag marks as receiving a node are given one; the others
        // get null even in a bound window.
        return creator(*this, element, receivesNode ? node : nullptr, version);
    }
    CDataNodePtr definition;
    int templateVersion = 3003;
    if (!findControlTemplate(tag, definition, templateVersion))
    {
        logDefinitionWarning(std::string("Could not find template (") + tag + ")");
        return nullptr;
    }
    // The outermost template sees depth 0 and the 32nd nested one sees 31, so both pass; the 33rd
    // sees 32 and is refused. Without this test a cycle would recurse until the stack ran out.
    if (gTemplateDepth >= kMaxTemplateDepth)
    {
        logDefinitionError(std::string("Templates based on each other in a cycle (") + tag + ")");
        return nullptr;
    }
    // The merge gets a clone of the element, so it is not handed the sheet's own node, which
    // belongs to the class and serves its other windows too.
    CDataNodePtr merged = mergeDefinitionNodes(kMergeByElementName, definition, cloneDataNode(element));
    if (!merged)
        return nullptr;
    ++gTemplateDepth;
    // The merged element may name a control or a further template, hence the recursion. It is
    // built under the template's version, not the version of the sheet that used it.
    CWindowControl* control = createControls(*merged, node, templateVersion);
    --gTemplateDepth;
    return control;
}

void CWindowInstance::buildControls(CDataNode& sheet, CDataBaseNode* node, int version)
{
    // Collected before any control is created, because firstChild and nextChild keep their place
    // inside the sheet and another walk over it during creation would disturb this one.
    std::vector<CDataNodePtr> children;
    for (CDataNodePtr child = sheet.firstChild(); child; child = sheet.nextChild())
    {
        if (child->getElement())
            children.push_back(child);
    }
    // Opens an update batch that the call at the end closes; a return added between the two would
    // leave the batch open.
    if (node)
        node->beginUpdateBatch();
    lua_State* L = gScriptState;
    const int top = L ? lua_gettop(L) : 0;
    // The script object stays on the Lua stack during the build. Restoring the saved top
    // afterwards removes it together with anything a control left there.
    if (L)
        pushScriptObject();
    for (const CDataNodePtr& child : children)
        createControls(*child, node, version);
    if (L)
        lua_settop(L, top);
    if (node)
        node->endUpdateBatch();
}

void CWindowInstance::insertControl(CWindowControl* control, const char* insertBefore)
{
    if (!control)
        return;
    // Appending is the default, and also the outcome when the named control is not found: the
    // error is logged but the control is still added.
    size_t position = m_controls.size();
    if (insertBefore)
    {
        if (!*insertBefore)
            position = 0;
        else
        {
            const auto found = std::find_if(m_controls.begin(), m_controls.end(),
                                            [&](CWindowControl* c) { return c->getName() == insertBefore; });
            // With controls a, b, c and the name b, position is 1 and the order becomes a, new, b,
            // c.
            if (found != m_controls.end())
                position = size_t(found - m_controls.begin());
            else
            {
                std::string message = std::string("window: Unable to locate control (") + insertBefore +
                                      ") specified in insertbefore attribute";
                if (!control->getName().empty())
                    message += " for control (" + control->getName() + ")";
                logDefinitionError(message);
            }
        }
    }
    m_controls.insert(m_controls.begin() + long(position), control);
    // The position was worked out from the control list, so it is clamped in case the child-target
    // list is shorter.
    m_children.insert(m_children.begin() + long(std::min(position, m_children.size())), control);
}

CWindowControl* CWindowInstance::findControl(const std::string& name) const
{
    if (name.empty())
        return nullptr;
    for (CWindowControl* control : m_controls)
    {
        if (control->getName() == name)
            return control;
    }
    return nullptr;
}

int CWindowInstance::getControlIndex(const CWindowControl* control) const
{
    const auto found = std::find(m_controls.begin(), m_controls.end(), control);
    return found == m_controls.end() ? -1 : int(found - m_controls.begin());
}

// Being last in both lists means being drawn over the others and hit-tested before them. A control
// of another window is ignored, so it cannot end up in two windows' lists.
void CWindowInstance::moveControlToFront(CWindowControl* control)
{
    if (getControlIndex(control) < 0)
        return;
    removeChild(control);
    m_controls.push_back(control);
    m_children.push_back(control);
}

void CWindowInstance::moveControlToBack(CWindowControl* control)
{
    if (getControlIndex(control) < 0)
        return;
    // Takes the control out of both lists without destroying it, so it can be put back at the
    // start, where it is drawn first and hit last.
    removeChild(control);
    m_controls.insert(m_controls.begin(), control);
    m_children.insert(m_children.begin(), control);
}

void CWindowInstance::removeChild(IMouseTarget* target)
{
    // The control is converted to its target base before comparing, because the two pointer types
    // may hold different addresses for the same object.
    std::erase_if(m_controls, [&](CWindowControl* c) { return static_cast<IMouseTarget*>(c) == target; });
    std::erase(m_children, target);
}

void CWindowInstance::requestLayout()
{
    CWindowInstance* window = this;
    // An embedded window's parent is the control that hosts it, and that control's parent is the
    // outer window, so each step climbs two links. The climb ends at the first window that is not
    // embedded or has no window above it.
    while (window->m_embedded && window->m_parent && window->m_parent->m_parent)
    {
        auto* outer = dynamic_cast<CWindowInstance*>(window->m_parent->m_parent);
        if (!outer)
            break;
        window = outer;
    }
    // Only a flag is set, so several requests before the next draw cost one layout. Invalidating
    // brings that draw about.
    window->m_layoutPending = true;
    window->invalidate();
}

void CWindowInstance::invalidate()
{
    // draw shows nothing in this state, so there is nothing to repaint.
    if (m_minimized && m_softClosed)
        return;
    hostInvalidateRect(m_rect);
    if (m_minimized && m_updated)
    {
        CBitmap* icon = minimizeIcon();
        CBitmap* glow = findWindowIcon("minimized_glow");
        if (icon && glow)
        {
            // The glow is centred on the icon and may reach outside m_rect: a 64 wide glow on a 48
            // wide icon starts 8 pixels further left. draw uses the same offsets, and the two must
            // stay equal or parts of the glow are not repainted.
            const int left = m_rect.left - (glow->getWidth() - icon->getWidth()) / 2;
            const int top = m_rect.top - (glow->getHeight() - icon->getHeight()) / 2;
            hostInvalidateRect(RECT{left, top, left + glow->getWidth(), top + glow->getHeight()});
        }
    }
}

CBitmap* CWindowInstance::minimizeIcon()
{
    if (!m_class || m_class->m_minimizeIcon.empty())
        return nullptr;
    // The bitmap is kept in the class and so shared by its windows. A failed search stores null
    // and is repeated on the next call.
    if (!m_class->m_minimizeIconBitmap)
        m_class->m_minimizeIconBitmap = findWindowIcon(m_class->m_minimizeIcon);
    return m_class->m_minimizeIconBitmap;
}

void CWindowInstance::draw(CGraphics& graphics, const RECT* clip)
{
    if (!m_class)
        return;
    // A minimized window returns before the layout step, so a pending layout waits until the
    // window is drawn in its normal state.
    if (m_minimized)
    {
        if (m_softClosed)
            return;
        CBitmap* icon = minimizeIcon();
        if (!icon)
            return;
        graphics.drawBitmap(icon, m_rect.left, m_rect.top, 0xffffffff);
        if (m_updated)
        {
            if (CBitmap* glow = findWindowIcon("minimized_glow"))
                graphics.drawBitmap(glow, m_rect.left - (glow->getWidth() - icon->getWidth()) / 2,
                                    m_rect.top - (glow->getHeight() - icon->getHeight()) / 2, 0xffffffff);
        }
        return;
    }
    // The layout has to come before the controls are drawn, or they would appear at their old
    // places.
    if (m_layoutPending)
        layoutControls(false);
    if (m_hasBackColor)
    {
        RECT fill = m_rect;
        // With a clip only the overlap is filled, and no overlap means no fill; without one the
        // whole rectangle is filled.
        if (!clip || intersectRect(fill, m_rect, *clip))
            graphics.drawRectangle(fill.left, fill.top, fill.right, fill.bottom, m_backColor, true);
    }
    if (!m_frame.getName().empty())
    {
        m_frame.draw(graphics, m_rect, windowStackHostSeam()->desktopTint(), clip);
    }
    // The area inside the class's margins, in the same coordinates as m_rect: a window from 100 to
    // 500 with margins of 10 and 20 gives 110 to 480. Controls are clipped to it, while the
    // background and frame cover the whole window.
    RECT client{m_rect.left + m_class->m_marginLeft, m_rect.top + m_class->m_marginTop,
                m_rect.right - m_class->m_marginRight, m_rect.bottom - m_class->m_marginBottom};
    if (clip && !intersectRect(client, client, *clip))
        return;
    // The loop walks a copy, so its iterators stay valid if drawing a control reorders the list.
    const std::vector<CWindowControl*> controls = m_controls;
    for (CWindowControl* control : controls)
    {
        if (control->m_visible)
            control->draw(graphics, &client);
    }
}

void CWindowInstance::logDefinitionError(const std::string& text) const
{
    std::string message = text;
    if (m_class && !m_class->m_name.empty())
        message += " in windowclass (" + m_class->m_name + ")";
    logMessage(message, kLogRuleset, kLogError);
}

void CWindowInstance::logDefinitionWarning(const std::string& text) const
{
    std::string message = text;
    if (m_class && !m_class->m_name.empty())
        message += " in windowclass (" + m_class->m_name + ")";
    logMessage(message, kLogRuleset, kLogWarning);
}

IMouseTarget* CWindowInstance::hitTest(int x, int y)
{
    // A disabled or hidden window hides its controls as well.
    if (m_softClosed || m_disabled || isDisabledPanel() || !m_visible || !rectContains(m_rect, x, y))
        return nullptr;
    // m_rect is the icon's rectangle now, and its controls are not shown, so the window itself
    // takes the hit.
    if (m_minimized)
        return this;
    // Controls are tested in window coordinates: a point at 130, 90 in a window placed at 100, 50
    // becomes 30, 40.
    const int wx = x - m_rect.left;
    const int wy = y - m_rect.top;
    // Classes before 3.0 hit their child-target list; it holds the same controls in the same order.
    if (m_class && m_class->m_version < 3000)
    {
        // Backwards, because the control drawn last lies on top and must be asked first.
        for (auto it = m_children.rbegin(); it != m_children.rend(); ++it)
        {
            if (IMouseTarget* hit = (*it)->hitTest(wx, wy))
                return hit;
        }
        return this;
    }
    for (auto it = m_controls.rbegin(); it != m_controls.rend(); ++it)
    {
        if (IMouseTarget* hit = (*it)->hitTest(wx, wy))
            return hit;
    }
    // A point on no control still belongs to the window, so it does not fall through to whatever
    // lies behind.
    return this;
}

void CWindowInstance::getPosition(UiPoint& out)
{
    // Reports the normal position even while minimized, when m_rect holds the icon's rectangle.
    const RECT& normal = normalRect();
    out = {normal.left, normal.top};
}

void CWindowInstance::nodeDeleted(CDataBaseNode* node)
{
    if (!node || node != m_boundNode)
        return;
    // The node is going: the window lets go of it first, so that nothing run by the close (its onClose
    // scripts, the desktop's events) reaches the node, then closes for good.
    node->removeObserver(this);
    m_boundNode = nullptr;
    m_nodeDeleted = true;
    // Forced, so that a "softclose" window is destroyed rather than hidden. It must stay the last
    // statement, since the window may be deleted when it returns.
    close(EWindowClose::kForce);
}

void CWindowInstance::childUpdated(int)
{
    notifyUpdate();
}

void CWindowInstance::setScriptGlobal(const std::string& name, CWindowControl* control)
{
    m_scriptNames[name] = control;
}

// Leaves one value on the stack, nil when no object is registered, but nothing at all without a
// Lua state. Callers have to test the state themselves before popping.
void CWindowInstance::pushScriptObject()
{
    lua_State* L = gScriptState;
    if (!L)
        return;
    lua_pushlightuserdata(L, this);
    lua_rawget(L, LUA_REGISTRYINDEX);
}

// On true exactly one table has been added to the stack, the face's __index; on false the stack is
// as it was.
bool CWindowInstance::pushScriptScope()
{
    lua_State* L = gScriptState;
    if (!L || !m_hasScriptObject)
        return false;
    pushScriptObject();
    if (!lua_getmetatable(L, -1))
    {
        lua_pop(L, 1);
        return false;
    }
    lua_pushliteral(L, "__index");
    lua_rawget(L, -2);
    // The stack holds face, metatable, __index. This moves __index into the face's slot, and the
    // pop then removes the metatable, leaving __index alone.
    lua_replace(L, -3);
    lua_pop(L, 1);
    if (!lua_istable(L, -1))
    {
        lua_pop(L, 1);
        return false;
    }
    return true;
}

void CWindowInstance::createScriptObject()
{
    lua_State* L = gScriptState;
    // Runs once per window; a second call finds the flag set and leaves the existing object alone.
    if (!L || m_hasScriptObject || !m_class || !lua_checkstack(L, 24))
        return;
    const int top = lua_gettop(L);
    pushObjectUserdata(L, "windowinstance", this);
    // Absolute stack indices, so that they stay right while further values are pushed and popped.
    const int face = top + 1;
    lua_newtable(L);
    const int meta = top + 2;
    lua_newtable(L);
    const int base = top + 3;
    setSandboxMetatable(L);
    // The class's values except its scripts and controls.
    CDataNodePtr definition = m_class->m_definition;
    if (definition)
    {
        copyNodeValuesToScriptTable(L, definition.get(), "sheetdata");
    }
    lua_pushliteral(L, "self");
    lua_pushvalue(L, face);
    lua_rawset(L, base);
    // Publishes the names recorded so far. A null control is stored as nil, which in Lua leaves
    // the name without an entry.
    for (const auto& [name, control] : m_scriptNames)
    {
        lua_pushstring(L, name.c_str());
        if (control)
            control->pushScriptTable();
        else
            lua_pushnil(L);
        lua_rawset(L, base);
    }
    lua_pushliteral(L, "__newindex");
    // The window goes in as upvalue 1, which windowNewIndex tests and releaseScriptObject clears.
    lua_pushlightuserdata(L, this);
    lua_pushcclosure(L, scriptEntry<windowNewIndex>, 1);
    lua_rawset(L, meta);
    lua_pushliteral(L, "__tostring");
    pushFaceToString(L);
    lua_rawset(L, meta);
    // The registry entry keeps the face from being garbage collected and is what pushScriptObject
    // looks up.
    lua_pushlightuserdata(L, this);
    lua_pushvalue(L, face);
    lua_rawset(L, LUA_REGISTRYINDEX);
    m_hasScriptObject = true;

    CDataNodePtr script = definition ? definition->getChild("script") : nullptr;
    int env = base;
    // Class scripts get a table of their own above base: what they define stays there, names they
    // lack are looked up in base, and "super" reaches base directly. Without scripts the face
    // indexes base itself.
    if (script)
    {
        lua_newtable(L);
        env = lua_gettop(L);
        lua_pushliteral(L, "super");
        lua_pushvalue(L, base);
        lua_rawset(L, env);
        setIndexMetatable(L, base);
    }
    lua_pushliteral(L, "__index");
    lua_pushvalue(L, env);
    lua_rawset(L, meta);
    lua_pushvalue(L, meta);
    lua_setmetatable(L, face);
    if (script)
    {
        lua_pushvalue(L, env);
        loadNodeScripts(L, script.get(), m_class->m_name.c_str());
        pushSuperChainBase(L);
        // When the chain the scripts built does not end in base, base is hung beneath its last
        // table, so that lookups through the chain still reach the window's own values.
        if (!lua_rawequal(L, -1, base))
        {
            lua_pushliteral(L, "super");
            lua_pushvalue(L, base);
            lua_rawset(L, -3);
            setIndexMetatable(L, base);
        }
    }
    // The methods come after the class's scripts have run: top-level script code sees neither them nor
    // the controls.
    lua_settop(L, base);
    registerScriptMethods(L);
    lua_settop(L, top);
    declareScriptEvents();
}

void CWindowInstance::releaseScriptObject()
{
    lua_State* L = gScriptState;
    // Makes a repeated release, or one for a window that never got an object, do nothing.
    if (!m_hasScriptObject)
        return;
    // Cleared first, so that pushScriptScope refuses the window during the teardown below.
    m_hasScriptObject = false;
    if (!L || !lua_checkstack(L, 24))
        return;
    const int top = lua_gettop(L);
    pushScriptObject();
    const int face = lua_gettop(L);
    if (lua_type(L, face) == LUA_TUSERDATA)
    {
        unlinkHandlerTargets(L);
        if (lua_getmetatable(L, face))
        {
            lua_pushliteral(L, "__newindex");
            lua_rawget(L, -2);
            if (lua_iscfunction(L, -1))
            {
                // Scripts may keep the face longer than the window lives. With the upvalue nil,
                // later assignments to it no longer reach the freed window.
                lua_pushnil(L);
                lua_setupvalue(L, -2, 1);
            }
            lua_pop(L, 1);
            lua_pushliteral(L, "__index");
            lua_rawget(L, -2);
            if (lua_istable(L, -1))
            {
                removeOwnedHandlers(L);
                removeSuperChainHandlers(L);
                int count = 0;
                const SScriptMethod* methods = scriptMethods(count);
                // A script that kept the window object may still call its methods: they stay, and do
                // nothing.
                detachMethodClosures(L, methods, count);
            }
        }
        lua_settop(L, face);
        // Done last on the face, after the steps that still work through its metatable.
        clearUserdataObject(L, face);
    }
    lua_settop(L, top);
    // Removes the registry entry. A later window could be allocated at the same address and would
    // otherwise find this one's face under its own key.
    lua_pushlightuserdata(L, this);
    lua_pushnil(L);
    lua_rawset(L, LUA_REGISTRYINDEX);
}
