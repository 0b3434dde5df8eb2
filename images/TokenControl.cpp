/*
 * A window control that shows the picture of one token prototype, taken from a bound token value,
 * or an icon when the value has none. The value holds the prototype path; drops and scripts change
 * it through setPrototypePath, which also gets the change announced. onValueChanged then passes it
 * on to observers, the window and the control's script. Because handlers can destroy the control
 * while it is still running, the event methods check that it survived before touching members
 * again.
 */
#include "images/TokenControl.h"

#include "content/AssetManager.h"
#include "content/TokenPrototype.h"
#include "controls/ControlEvent.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "images/TokenContainer.h"
#include "images/TokenInstance.h"
#include "images/TokenValue.h"
#include "io/DataNode.h"
#include "render/Bitmap.h"
#include "render/Graphics.h"
#include "script/ScriptBinding.h"
#include "script/ScriptEngine.h"
#include "windows/ControlFactorySeam.h"
#include "windows/Cursor.h"
#include "windows/DragDataSeam.h"
#include "windows/WindowInstance.h"

#include <lua.hpp>

#include <algorithm>
#include <iterator>

namespace
{
// Tint of the copy drawn one pixel right and down beneath a token picture; the picture itself is
// drawn with 0xFFFFFFFF.
constexpr uint32_t kShadow = 0x7F000000;

// --- Script functions of "tokencontrol"
// ----------------------------------------------------------------------

int getPrototype(lua_State* L, CTokenControl& c)
{
    // Without a value the script gets no result at all, not an empty string.
    if (!c.getValue())
        return 0;
    lua_pushstring(L, c.getValue()->getPrototypePath().c_str());
    return 1;
}

int setPrototype(lua_State* L, CTokenControl& c)
{
    // A value that can't be written is ignored without a script error. Only the value is asked
    // here, not isReadOnly, so a control read-only through its own field can still be changed by
    // scripts.
    if (!c.getValue() || !c.getValue()->isWritable())
        return 0;
    if (scriptArgumentCount(L) < 1 || lua_type(L, 1) != LUA_TSTRING)
        return failScript("setPrototype: Invalid parameter");
    std::string path = getScriptString(L, 1);
    // Prototype paths are handed on with forward slashes: "tokens\orc" becomes "tokens/orc".
    std::replace(path.begin(), path.end(), '\\', '/');
    c.setPrototypePath(path);
    if (CWindowInstance* window = c.getWindow())
        window->notifyUpdate();
    return 0;
}

int populateFromImageNode(lua_State* L, CTokenControl& c)
{
    if (!c.getValue() || !c.getValue()->isWritable())
        return 0;
    if (scriptArgumentCount(L) < 2)
        return failScript("populateFromImageNode: Missing parameters");
    if (lua_type(L, 1) != LUA_TSTRING)
        return failScript("populateFromImageNode: Invalid argument 1");
    if (lua_type(L, 2) != LUA_TSTRING && lua_type(L, 2) != LUA_TNUMBER)
        return failScript("populateFromImageNode: Invalid argument 2");
    // Lua counts numeric strings as numbers, so "12" goes on as id 12, while "abc" passes the type
    // check above and gives nil instead of an error.
    if (!lua_isnumber(L, 2))
    {
        lua_pushnil(L);
        return 1;
    }
    const int id = clampScriptNumber(lua_tonumber(L, 2), INT32_MIN, INT32_MAX);
    CDataBaseNode* node = gCampaignRoot->findNodeByPath(getScriptString(L, 1), false);
    auto* container = node ? dynamic_cast<CTokenContainer*>(node->getValue()) : nullptr;
    CTokenInstance* token = container ? container->findToken(id) : nullptr;
    // An unknown node, a node whose value is not a token container, an unknown id and a token
    // without a prototype all end here: the script gets nil and the control keeps what it had.
    if (!token || !token->getPrototype())
    {
        lua_pushnil(L);
        return 1;
    }
    c.setPrototypePath(token->getPrototype()->getPath());
    if (CWindowInstance* window = c.getWindow())
        window->notifyUpdate();
    token->pushScriptObject();
    return 1;
}

// A lua_CFunction receives nothing but the state, so the function to run is a template argument:
// each table entry below gets an entry point of its own.
template <int (*Body)(lua_State*, CTokenControl&)> constexpr lua_CFunction bound()
{
    return scriptEntry<controlFunction<CTokenControl, Body>>;
}

const SScriptMethod kTokenControlFunctions[] = {
    {"getPrototype", bound<getPrototype>()},
    {"setPrototype", bound<setPrototype>()},
    {"populateFromImageNode", bound<populateFromImageNode>()},
};
} // namespace

CTokenControl::CTokenControl(CWindowInstance* window) : CWindowControl(window)
{
    setKind(EControlKind::kToken);
}

CTokenControl::~CTokenControl()
{
    releaseScriptObject();
}

CWindowControl* CTokenControl::create(CWindowInstance& window, CDataNode& definition, CDataBaseNode* node,
                                      int version)
{
    return createParsedControl<CTokenControl>(window, definition, node, version);
}

// Returns -1 when the name or the data source can't be set up, 0 otherwise. A missing icon is only
// logged and does not fail the control.
int CTokenControl::parseDefinition(CDataNode& definition, CDataBaseNode* node, int version)
{
    if (!readName(definition, node))
        return -1;
    if (!m_value.hold(bindDataSource(definition, node, kValueToken)))
        return -1;
    parseCommonAttributes(definition, version);
    if (const char* empty = definition.getChildText("empty"))
        m_emptyIconName = empty;
    // Presence alone decides: a "nodrag" or "nodrop" child switches the feature off whatever it
    // contains.
    m_draggable = !definition.getChild("nodrag");
    m_droppable = !definition.getChild("nodrop");
    if (!m_emptyIconName.empty())
    {
        m_emptyIcon = gAssetManager.findIcon(m_emptyIconName);
        if (!m_emptyIcon)
            logDefinitionError("tokencontrol: Could not find empty icon (" + m_emptyIconName + ")");
    }
    return 0;
}

// ignoreField skips only the control's own read-only flag. A missing or unwritable value makes the
// control read-only in either case.
bool CTokenControl::isReadOnly(bool ignoreField) const
{
    if (m_readOnly && !ignoreField)
        return true;
    return !m_value || !m_value->isWritable();
}

// Nothing is announced when setPrototype returns false. onValueChanged is called directly only
// when notifyChanged returns a negative number.
void CTokenControl::setPrototypePath(const std::string& path)
{
    if (!m_value || !m_value->setPrototype(path))
        return;
    // A value without a node has nobody else to tell.
    if (m_value->notifyChanged(0, 3) < 0)
        onValueChanged();
}

void CTokenControl::onValueChanged()
{
    // Observers, the window update and the script handler may each destroy this control, so the
    // scope is asked again before members are used.
    CEventScope scope(this);
    notifyObserversValueChanged();
    if (!scope.survives())
        return;
    if (m_window)
        m_window->notifyUpdate();
    if (scope.survives())
        fireControlEvent(*this, "onValueChanged");
}

// --- Mouse -------------------------------------------------------------------------------------------------

EMouseResult CTokenControl::onDragStart(int code, uint32_t keyFlags, UiPoint press, UiPoint current)
{
    // Taken before the base class runs, since its handlers may destroy the control; an empty
    // reference afterwards means no member may be read.
    const CMouseTargetRef self = ref();
    const EMouseResult result = CWindowControl::onDragStart(code, keyFlags, press, current);
    if (!self.get())
        return EMouseResult::Handled;
    // Any answer but NoHandler replaces the built-in drag.
    if (result != EMouseResult::NoHandler)
        return result;
    if (!m_value || !m_draggable)
        return EMouseResult::NotHandled;
    // The drag data takes a share in the prototype, so it stays alive during the drag even if the
    // value changes meanwhile.
    std::shared_ptr<CTokenPrototype> prototype =
        gAssetManager.findTokenPrototypeShared(m_value->getPrototypePath());
    if (!prototype || !m_value->getPrototype())
        return EMouseResult::NotHandled;
    std::unique_ptr<IDragDropData> data = makeDragData();
    if (!data)
        return EMouseResult::NotHandled;
    data->setType("token");
    data->setTokenPrototype(std::move(prototype));
    mouseCursor().setDragData(std::move(data));
    return EMouseResult::Handled;
}

EMouseResult CTokenControl::onDrop(int code, uint32_t keyFlags, UiPoint point, IDragDropData* data)
{
    const CMouseTargetRef self = ref();
    const EMouseResult result = CWindowControl::onDrop(code, keyFlags, point, data);
    if (!self.get())
        return EMouseResult::Handled;
    if (result != EMouseResult::NoHandler)
        return result;
    // Unlike the script functions, a drop also respects the control's own read-only flag.
    if (!data || isReadOnly(false) || !m_droppable || !data->isType("token"))
        return EMouseResult::NotHandled;
    // Only the path is taken from the drag; without a prototype an empty path is set.
    const std::shared_ptr<CTokenPrototype> prototype = data->getTokenPrototype();
    setPrototypePath(prototype ? prototype->getPath() : std::string());
    return EMouseResult::Handled;
}

void CTokenControl::onHover(bool entered, UiPoint point)
{
    if (entered && m_draggable)
        setHoverCursor(m_value && m_value->getPrototype() ? kCursorHand : 0);
    CWindowControl::onHover(entered, point);
}

// --- Drawing -----------------------------------------------------------------------------------------------

void CTokenControl::draw(CGraphics& graphics, const RECT* clip)
{
    drawFrames(graphics, clip);
    CBitmap* picture = nullptr;
    bool shadow = false;
    if (m_value && m_value->getPrototype())
    {
        picture = m_value->getPrototype()->getBitmap();
        shadow = true;
    }
    else
    {
        // An icon not found at parsing is looked up again on each draw, so it appears once the
        // asset manager has it.
        if (!m_emptyIcon && !m_emptyIconName.empty())
            m_emptyIcon = gAssetManager.findIcon(m_emptyIconName);
        picture = m_emptyIcon;
    }
    if (!picture)
        return;
    RECT desktop;
    getControlRectOnDesktop(desktop);
    const int width = rectWidth(desktop);
    const int height = rectHeight(desktop);
    const int pictureWidth = picture->getWidth();
    const int pictureHeight = picture->getHeight();
    // Pictures are only shrunk, never enlarged. The smaller ratio keeps the proportions and fits
    // both sides: a 100x100 picture in a 50x40 control gets min(0.5, 0.4) = 0.4 and becomes 40x40.
    if (pictureWidth > width || pictureHeight > height)
    {
        float scale = 1.0f;
        // One side may be zero while the other is too large; the scale then stays 1 and nothing is
        // divided by zero.
        if (pictureWidth > 0 && pictureHeight > 0)
            scale = std::min(float(width) / float(pictureWidth), float(height) / float(pictureHeight));
        if (shadow)
            graphics.drawBitmapScaled(picture, desktop.left + 1, desktop.top + 1, scale, kShadow, clip);
        graphics.drawBitmapScaled(picture, desktop.left, desktop.top, scale, 0xFFFFFFFF, clip);
    }
    else
    {
        // Centres the picture: with left 10, right 60 and a width of 20, x is (70 - 20) / 2 = 25,
        // leaving 15 on both sides.
        const int x = (desktop.left + desktop.right - pictureWidth) / 2;
        const int y = (desktop.top + desktop.bottom - pictureHeight) / 2;
        if (shadow)
            graphics.drawBitmap(picture, x + 1, y + 1, kShadow, clip);
        graphics.drawBitmap(picture, x, y, 0xFFFFFFFF, clip);
    }
    drawWidgets(graphics, desktop, clip);
}

// --- Node events and scripts
// ---------------------------------------------------------------------------------

CDataBaseNode* CTokenControl::getDatabaseNode()
{
    return m_value.node();
}

void CTokenControl::nodeDeleted(CDataBaseNode* node)
{
    // The value binding hears of the deletion before the base class does.
    m_value.nodeDeleted(node);
    CWindowControl::nodeDeleted(node);
}

void CTokenControl::valueReplaced(CDataBaseNode*, IDataBaseValue* oldValue, IDataBaseValue* newValue)
{
    // The new value is shown from now on, so it binds its picture and counts this control.
    m_value.valueReplaced(oldValue, newValue);
}

void CTokenControl::registerScriptMethods(lua_State* L)
{
    CWindowControl::registerScriptMethods(L);
    int count = 0;
    const SScriptMethod* methods = tokenControlScriptMethods(count);
    addScriptMethods(L, methods, count);
}

void CTokenControl::unregisterScriptMethods(lua_State* L)
{
    CWindowControl::unregisterScriptMethods(L);
    int count = 0;
    const SScriptMethod* methods = tokenControlScriptMethods(count);
    removeScriptMethods(L, methods, count);
}

// Registering and unregistering both read this table, so a function added to it is also removed
// again; the count follows the array's size.
const SScriptMethod* CTokenControl::tokenControlScriptMethods(int& count)
{
    count = int(std::size(kTokenControlFunctions));
    return kTokenControlFunctions;
}
