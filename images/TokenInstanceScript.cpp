// The script face "tokeninstance": scripts read and change a token through the same setters as users, so
// their changes replicate the same way; a few methods are the host's alone.
#include "images/TokenInstance.h"

#include "base/Log.h"
#include "content/TokenPrototype.h"
#include "database/DataBaseNode.h"
#include "images/TokenContainer.h"
#include "protocol/NetManager.h"
#include "render/Bitmap.h"
#include "render/Graphics.h"
#include "script/ScriptBinding.h"
#include "script/ScriptEngine.h"

#include <lua.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

namespace
{
using TokenBody = int (*)(lua_State*, CTokenInstance&);

// Wraps a body that takes a token reference into the plain function type Lua calls. When the call
// carries no token, the body does not run and the script gets no results, so the bodies need no
// null check of their own. The cast is unchecked, so a body may be bound to token objects only.
template <TokenBody Body> int tokenMethod(lua_State* L)
{
    auto* token = static_cast<CTokenInstance*>(getScriptMethodObject(L));
    return token ? Body(L, *token) : 0;
}

// A script number as Lua writes it.
std::string numberText(double value)
{
    // Fourteen significant digits print 3.0 as "3" and 0.1 as "0.1". The longest text, such as
    // -1.2345678901234e+308, has 21 characters, so 32 leave room for the terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%.14g", value);
    return text;
}

// Gate for the host's methods. They ask it before reading an argument, so a refused call changes
// nothing.
bool isHostOrAlone()
{
    return CTokenContainer::actsAsHost();
}

// The token a script argument names: a "tokeninstance" face, or a number taken as an id of the same image.
// valid is false for anything else; the result is null when nothing on this image matches.
CTokenInstance* tokenArgument(lua_State* L, int index, CTokenContainer* container, bool& valid)
{
    // Keeps "a proper argument that matches nothing" (valid, null) apart from "not a token
    // argument at all" (not valid). isTargetedBy answers false for the first and raises an error
    // for the second.
    valid = true;
    // Tests the exact type, so the text "7" is not taken as an id here; setTarget handles texts
    // itself. The fraction is cut: 7.9 looks up token 7.
    if (lua_type(L, index) == LUA_TNUMBER)
        return container->findToken(int(lua_tonumber(L, index)));
    if (lua_type(L, index) == LUA_TUSERDATA)
    {
        // Userdata is an untyped pointer, so the type name has to match before the cast below.
        const char* type = getUserdataTypeName(L, index);
        if (type && std::strcmp(type, "tokeninstance") == 0)
        {
            auto* token = static_cast<CTokenInstance*>(getUserdataObject(L, index));
            // Targets are stored as bare ids that are looked up in one container. A token of
            // another image is turned away because its id could name a different token here.
            return token && token->getContainer() == container ? token : nullptr;
        }
    }
    valid = false;
    return nullptr;
}

// Announces the change, lets go of the mouse capture and deletes by id. Treat t as gone once
// deleteToken has been called.
int tokDelete(lua_State*, CTokenInstance& t)
{
    CTokenContainer* container = t.getContainer();
    if (!container)
        return 0;
    container->onTokensChanged(false);
    // Has to come before the deletion, or the capture would be left pointing at a destroyed token.
    if (gCaptureTarget == &t)
        gCaptureTarget = nullptr;
    container->deleteToken(t.getId(), false, true);
    return 0;
}

// Reports the destination, not the getCurrentX and getCurrentY pair that the token is drawn at, so
// the two can differ.
int tokGetPosition(lua_State* L, CTokenInstance& t)
{
    lua_pushinteger(L, t.getDestinationX());
    lua_pushinteger(L, t.getDestinationY());
    return 2;
}

// A position out of range is no script error: the token is placed at the nearest values the range
// check yields, and a notice in the log gives both the wanted and the used position.
int tokSetPosition(lua_State* L, CTokenInstance& t)
{
    double x = 0;
    double y = 0;
    if (!checkScriptNumber(L, 1, x) || !checkScriptNumber(L, 2, y))
        return kScriptFault;
    // Converting a double beyond the int range is undefined in C++, so the clamp comes first;
    // bringPositionIntoRange then narrows the result to where a token may stand.
    int placedX = clampScriptNumber(x, INT32_MIN, INT32_MAX);
    int placedY = clampScriptNumber(y, INT32_MIN, INT32_MAX);
    if (CTokenInstance::bringPositionIntoRange(placedX, placedY))
        logMessage("setPosition: (" + numberText(x) + ", " + numberText(y) +
                       ") lies outside where a token may stand; placed at (" + std::to_string(placedX) +
                       ", " + std::to_string(placedY) + ")",
                   kLogScript, kLogNotice);
    // Setting the position can run script handlers, and one of them may delete this token. The
    // weak pointer, taken beforehand, tells afterwards whether t may still be touched.
    std::weak_ptr<int> life = t.lifeToken();
    t.setPosition(placedX, placedY, false);
    if (!life.expired())
        t.clearPath();
    return 0;
}

int tokGetOrientation(lua_State* L, CTokenInstance& t)
{
    lua_pushinteger(L, t.getOrientation());
    return 1;
}

int tokSetOrientation(lua_State* L, CTokenInstance& t)
{
    double n = 0;
    if (!checkScriptNumber(L, 1, n))
        return kScriptFault;
    // The fraction is cut, so 2.9 sets step 2. The value is a step count, not degrees; the facing
    // arrow multiplies it by the angle of one step.
    t.setOrientation(int(n), false, false);
    return 0;
}

int tokSetOrientationMode(lua_State* L, CTokenInstance& t)
{
    if (!isHostOrAlone())
        return failScript("setOrientationMode: Only available on host.");
    // Zero is the fallback: nil, a number or an unknown text all take the token's own mode back to
    // 0.
    int mode = 0;
    if (lua_type(L, 1) == LUA_TSTRING)
    {
        std::string text = lua_tostring(L, 1);
        mode = text == "rotation" ? 1 : text == "facing" ? 2 : 0;
    }
    // Nothing is set when the mode stays the same. After a change the present orientation is set
    // once more, so that the setter runs under the new mode; its last argument is true here,
    // unlike in setOrientation.
    if (mode != t.getOwnOrientationMode())
    {
        t.setOwnOrientationMode(mode);
        t.setOrientation(t.getOrientation(), false, true);
    }
    return 0;
}

int tokAddUnderlay(lua_State* L, CTokenInstance& t)
{
    if (!isHostOrAlone())
        return failScript("addUnderlay: Only available on host");
    double size = 0;
    const char* colour = nullptr;
    if (!checkScriptNumber(L, 1, size) || !checkScriptString(L, 2, colour))
        return kScriptFault;
    int flags = 0;
    if (scriptArgumentGiven(L, 3))
    {
        const char* text = nullptr;
        if (!checkScriptString(L, 3, text))
            return kScriptFault;
        // Looks for words inside the text, so "hover gmonly" and "gmonly,hover" both set the two
        // flags, and unknown words are ignored.
        if (std::strstr(text, "hover"))
            flags |= int(ETokenUnderlayMode::Hover);
        if (std::strstr(text, "gmonly"))
            flags |= int(ETokenUnderlayMode::GmOnly);
    }
    CTokenUnderlay underlay;
    // The script gives the distance from the centre to the edge in grid squares, and twice that is
    // stored. A size of 1.5 is stored as 3; with 50 pixel squares at zoom 1, drawUnderlays makes
    // 50 * 3 / 2 = 75 pixels to each side.
    underlay.size = clampScriptNumber(size * 2, INT32_MIN, INT32_MAX);
    underlay.colour = parseColor(colour, true);
    underlay.modeFlags = flags;
    // A full list is logged as a warning instead of failing the script, and no update is sent
    // because nothing changed.
    if (!t.addUnderlay(underlay))
    {
        logMessage("addUnderlay: a token holds at most " + std::to_string(CTokenInstance::kMaxUnderlays) +
                       " underlays; this one was left out",
                   kLogScript, kLogWarning);
        return 0;
    }
    t.sendUpdate(int(ETokenUpdateField::Underlays), nullptr);
    t.ownerRedraw();
    return 0;
}

// Replaces the list with an empty one and sends the field, even if the token had no underlays.
int tokRemoveAllUnderlays(lua_State*, CTokenInstance& t)
{
    t.setUnderlays({});
    t.sendUpdate(int(ETokenUpdateField::Underlays), nullptr);
    return 0;
}

int tokGetScale(lua_State* L, CTokenInstance& t)
{
    lua_pushnumber(L, t.getScale());
    return 1;
}

int tokSetScale(lua_State* L, CTokenInstance& t)
{
    double scale = 0;
    // Takes the last argument, so of setScale(1, 2) the 2 counts.
    if (!checkScriptNumber(L, lastScriptArgument(L), scale))
        return kScriptFault;
    t.setScale(float(scale), false, false);
    return 0;
}

// Mirrors setContainerScale: nil stands for "no lock", a number for the locked scale. Without a
// container there is no result at all.
int tokGetContainerScale(lua_State* L, CTokenInstance& t)
{
    CTokenContainer* container = t.getContainer();
    if (!container)
        return 0;
    if (!container->getScaleLock())
        lua_pushnil(L);
    else
        lua_pushnumber(L, container->getLockScale());
    return 1;
}

int tokSetContainerScale(lua_State* L, CTokenInstance& t)
{
    if (!isHostOrAlone())
        return failScript("setContainerScale: Only available on host.");
    CTokenContainer* container = t.getContainer();
    if (!container)
        return 0;
    // A missing argument and nil both release the lock and put the scale back to 1. The test for a
    // number is strict, so the text "2" raises the error below.
    if (scriptArgumentCount(L) < 1 || lua_isnil(L, 1))
        container->setScaleLock(0, 1.0f);
    else if (lua_type(L, 1) == LUA_TNUMBER)
        container->setScaleLock(1, float(lua_tonumber(L, 1)));
    else
        return failScript("setContainerScale: Invalid parameter");
    return 0;
}

int tokSetName(lua_State* L, CTokenInstance& t)
{
    std::string name = getScriptString(L, lastScriptArgument(L));
    // The limit counts bytes, so a name with multi-byte letters reaches it with fewer characters.
    // A name that is too long is refused whole and the old one stays.
    if (name.size() > CTokenInstance::kMaxNameLength)
        return failScript("setName: a token's name holds at most %u bytes", CTokenInstance::kMaxNameLength);
    t.setName(name, false);
    // If this token's tooltip is open, it has to follow the new name: an empty name closes it,
    // another one needs a new layout because the text size may differ.
    if (getTooltipTarget() == &t && isTooltipShown())
    {
        if (name.empty())
            hideTooltip();
        else
            layoutTooltip();
    }
    return 0;
}

int tokGetName(lua_State* L, CTokenInstance& t)
{
    // Passing the length keeps a name whole even if it contains a zero byte.
    lua_pushlstring(L, t.getName().data(), t.getName().size());
    return 1;
}

int tokGetId(lua_State* L, CTokenInstance& t)
{
    lua_pushinteger(L, t.getId());
    return 1;
}

// Gives nil both for a token without a container and for a container without a node.
int tokGetContainerNode(lua_State* L, CTokenInstance& t)
{
    CDataBaseNode* node = t.getContainer() ? t.getContainer()->getNode() : nullptr;
    if (node)
        node->pushScriptObject();
    else
        lua_pushnil(L);
    return 1;
}

// Gives the path text, not a prototype object.
int tokGetPrototype(lua_State* L, CTokenInstance& t)
{
    lua_pushlstring(L, t.getPrototypePath().data(), t.getPrototypePath().size());
    return 1;
}

// Measures the prototype's own picture, before the token's rotation and scale; getSize takes both
// into account. Without a picture the answer is 0, 0.
int tokGetImageSize(lua_State* L, CTokenInstance& t)
{
    CBitmap* bitmap = t.getPrototype() ? t.getPrototype()->getBitmap() : nullptr;
    lua_pushinteger(L, bitmap ? bitmap->getWidth() : 0);
    lua_pushinteger(L, bitmap ? bitmap->getHeight() : 0);
    return 2;
}

int tokGetSize(lua_State* L, CTokenInstance& t)
{
    CBitmap* bitmap = t.getPrototype() ? t.getBitmap() : nullptr;
    // A bitmap 100 wide at scale 0.5 gives 50; fractions are cut.
    lua_pushinteger(L, bitmap ? int(float(bitmap->getWidth()) * t.getScale()) : 0);
    lua_pushinteger(L, bitmap ? int(float(bitmap->getHeight()) * t.getScale()) : 0);
    return 2;
}

int tokSetGridSize(lua_State* L, CTokenInstance& t)
{
    if (lua_type(L, 1) != LUA_TNUMBER)
        return failScript("setGridSize: Missing or invalid parameter");
    double n = lua_tonumber(L, 1);
    // Negative numbers become 0 before the unsigned conversion, which is undefined for them. So -3
    // sets 0 and 2.7 sets 2.
    t.setGridSize(int(unsigned(n < 0 ? 0 : n)), false);
    return 0;
}

int tokIsActivable(lua_State* L, CTokenInstance& t)
{
    lua_pushboolean(L, t.isActivable());
    return 1;
}

int tokSetActivable(lua_State* L, CTokenInstance& t)
{
    if (!isHostOrAlone())
        return failScript("setActivable: Only available on host");
    // Without this check a missing argument would read as false and switch the token off
    // unnoticed.
    if (scriptArgumentCount(L) < 1)
        return failScript("setActivable: Invalid argument");
    // Lua's truth applies: just false and nil switch off, while 0 and the empty text count as
    // true.
    t.setActivable(lua_toboolean(L, 1) ? 1 : 0);
    return 0;
}

int tokIsActive(lua_State* L, CTokenInstance& t)
{
    lua_pushboolean(L, t.isActive());
    return 1;
}

int tokSetActive(lua_State* L, CTokenInstance& t)
{
    if (!isHostOrAlone())
        return failScript("setActive: Only available on host");
    if (scriptArgumentCount(L) < 1)
        return failScript("setActive: Invalid argument");
    // The token has to be made activable first; even setActive(false) fails on one that is not.
    if (!t.isActivable())
        return failScript("setActive: Token is not activable");
    t.setActive(lua_toboolean(L, 1) ? 1 : 0, false, false);
    return 0;
}

int tokIsModifiable(lua_State* L, CTokenInstance& t)
{
    lua_pushboolean(L, t.isModifiable());
    return 1;
}

int tokSetModifiable(lua_State* L, CTokenInstance& t)
{
    if (!isHostOrAlone())
        return failScript("setModifiable: Only available on host");
    if (scriptArgumentCount(L) < 1)
        return failScript("setModifiable: Invalid argument");
    t.setModifiable(lua_toboolean(L, 1) ? 1 : 0, false);
    return 0;
}

int tokIsVisible(lua_State* L, CTokenInstance& t)
{
    lua_pushboolean(L, t.isVisible());
    // The second result tells how the first came about: the same value when the visibility was set
    // explicitly, nil when it follows the mask.
    if (t.isVisibilityExplicit())
        lua_pushboolean(L, t.isVisible());
    else
        lua_pushnil(L);
    return 2;
}

// A call without an argument is not the same as nil: it reaches the second branch, reads as false
// and hides the token explicitly.
int tokSetVisible(lua_State* L, CTokenInstance& t)
{
    // An explicit nil has a meaning of its own: the visibility follows the mask again.
    if (scriptArgumentWritten(L, 1) && lua_isnil(L, 1))
        t.setVisibility(t.isVisible(), 0, false);
    else
        t.setVisibility(lua_toboolean(L, 1) ? 1 : 0, 1, false);
    return 0;
}

int tokIsTargetable(lua_State* L, CTokenInstance&)
{
    lua_pushboolean(L, 1);
    return 1;
}

int tokSetTargetable(lua_State*, CTokenInstance&)
{
    return 0;
}

int tokIsTargeted(lua_State* L, CTokenInstance& t)
{
    CTokenContainer* container = t.getContainer();
    if (!container)
        return 0;
    // A token stores whom it targets, not who targets it, so the reverse question goes to the
    // container.
    std::set<int> ids;
    container->getTargetingTokenIds(ids, t.getId());
    lua_pushboolean(L, !ids.empty());
    return 1;
}

int tokIsTargetedBy(lua_State* L, CTokenInstance& t)
{
    CTokenContainer* container = t.getContainer();
    if (!container)
        return 0;
    bool valid = false;
    // valid stays false when the argument is missing, so a missing and a wrong argument end in the
    // same error.
    CTokenInstance* source = scriptArgumentGiven(L, 1) ? tokenArgument(L, 1, container, valid) : nullptr;
    if (!valid)
        return failScript("isTargetedBy: Invalid parameter 1");
    lua_pushboolean(L, source && source->getTargets().count(t.getId()) != 0);
    return 1;
}

int tokSetTarget(lua_State* L, CTokenInstance& t)
{
    if (lua_type(L, 1) != LUA_TBOOLEAN)
        return failScript("setTarget: Invalid parameter 1");
    const bool targeted = lua_toboolean(L, 1) != 0;
    CTokenContainer* container = t.getContainer();
    // Numeric text is accepted here, so "12" means token 12. This branch also ends quietly for ids
    // that match no token.
    if (scriptArgumentGiven(L, 2) && lua_type(L, 2) == LUA_TSTRING)
    {
        // A text that is not a number names no token.
        if (!lua_isnumber(L, 2))
            return 0;
        if (container)
        {
            if (CTokenInstance* target = container->findToken(int(lua_tonumber(L, 2))))
                t.setTarget(target->getId(), targeted, false);
        }
        return 0;
    }
    if (scriptArgumentCount(L) < 2 || (lua_type(L, 2) != LUA_TNUMBER && lua_type(L, 2) != LUA_TUSERDATA))
        return failScript("setTarget: Invalid parameter 2");
    // The type is checked before the container, so a wrong object is an error even for a token
    // that is on no image.
    if (lua_type(L, 2) == LUA_TUSERDATA)
    {
        const char* type = getUserdataTypeName(L, 2);
        if (!type || std::strcmp(type, "tokeninstance") != 0)
            return failScript("setTarget: Invalid parameter 2");
    }
    if (!container)
        return 0;
    bool valid = false;
    // The argument's type is settled by now, so null just means that the target is not on this
    // image, and the call does nothing.
    if (CTokenInstance* target = tokenArgument(L, 2, container, valid))
        t.setTarget(target->getId(), targeted, false);
    return 0;
}

// Gives ids, not token objects, as a list counted from 1 in rising order of id.
int tokGetTargets(lua_State* L, CTokenInstance& t)
{
    lua_newtable(L);
    int index = 1;
    for (int id : t.getTargets())
    {
        lua_pushinteger(L, id);
        lua_rawseti(L, -2, index++);
    }
    return 1;
}

int tokClearTargets(lua_State*, CTokenInstance& t)
{
    t.clearTargets();
    return 0;
}

int tokSetTargetsVisible(lua_State* L, CTokenInstance& t)
{
    if (scriptArgumentCount(L) < 1)
        return failScript("setTargetsVisible: Missing parameter");
    int visible = lua_toboolean(L, 1) ? 1 : 0;
    // The container is told only about a real change, which spares a redraw when a script repeats
    // the same setting.
    if (visible != t.areTargetsVisible())
    {
        t.setTargetsVisible(visible);
        if (t.getContainer())
            t.getContainer()->onTokensChanged(false);
    }
    return 0;
}

int tokRegisterMenuItem(lua_State* L, CTokenInstance& t)
{
    return t.scriptRegisterMenuItem(L, 1);
}

int tokResetMenuItems(lua_State*, CTokenInstance& t)
{
    t.resetMenuItems();
    return 0;
}

int tokIsTargetedByIdentity(lua_State* L, CTokenInstance&)
{
    lua_pushboolean(L, 0);
    return 1;
}

int tokGetTargetingIdentities(lua_State* L, CTokenInstance&)
{
    lua_newtable(L);
    return 1;
}

// Nests the layers of a call: scriptEntry around tokenMethod around the body. A new script method
// needs a body and one row in the table below.
template <TokenBody Body> constexpr SScriptMethod method(const char* name)
{
    return SScriptMethod{name, scriptEntry<tokenMethod<Body>>};
}

// Registering and unregistering both walk this table, so a row added here is also removed again.
// The texts are the names scripts use.
const SScriptMethod kTokenInstanceFunctions[] = {
    method<tokDelete>("delete"),
    method<tokGetPosition>("getPosition"),
    method<tokSetPosition>("setPosition"),
    method<tokGetOrientation>("getOrientation"),
    method<tokSetOrientation>("setOrientation"),
    method<tokSetOrientationMode>("setOrientationMode"),
    method<tokAddUnderlay>("addUnderlay"),
    method<tokRemoveAllUnderlays>("removeAllUnderlays"),
    method<tokGetScale>("getScale"),
    method<tokSetScale>("setScale"),
    method<tokGetContainerScale>("getContainerScale"),
    method<tokSetContainerScale>("setContainerScale"),
    method<tokSetName>("setName"),
    method<tokGetName>("getName"),
    method<tokGetId>("getId"),
    method<tokGetContainerNode>("getContainerNode"),
    method<tokGetPrototype>("getPrototype"),
    method<tokGetImageSize>("getImageSize"),
    method<tokGetSize>("getSize"),
    method<tokSetGridSize>("setGridSize"),
    method<tokIsActivable>("isActivable"),
    method<tokSetActivable>("setActivable"),
    method<tokIsActive>("isActive"),
    method<tokSetActive>("setActive"),
    method<tokIsModifiable>("isModifiable"),
    method<tokSetModifiable>("setModifiable"),
    method<tokIsVisible>("isVisible"),
    method<tokSetVisible>("setVisible"),
    method<tokIsTargetable>("isTargetable"),
    method<tokSetTargetable>("setTargetable"),
    method<tokIsTargeted>("isTargeted"),
    method<tokIsTargetedBy>("isTargetedBy"),
    method<tokSetTarget>("setTarget"),
    method<tokGetTargets>("getTargets"),
    method<tokClearTargets>("clearTargets"),
    method<tokSetTargetsVisible>("setTargetsVisible"),
    method<tokRegisterMenuItem>("registerMenuItem"),
    method<tokResetMenuItems>("resetMenuItems"),
    method<tokIsTargetedByIdentity>("isTargetedByIdentity"),
    method<tokGetTargetingIdentities>("getTargetingIdentities"),
};

// The code that fires an event uses the same text: moveDroppedToken in the token layer fires
// "onContainerChanging" and "onContainerChanged", so a rename has to happen in both places.
const char* const kTokenInstanceEvents[] = {
    "onDelete",
    "onTargetUpdate",
    "onTargetedUpdate",
    "onActivation",
    "onMove",
    "onDrop",
    "onHover",
    "onHoverUpdate",
    "onClickDown",
    "onClickRelease",
    "onDoubleClick",
    "onWheel",
    "onDragStart",
    "onDrag",
    "onDragEnd",
    "onScaleChanged",
    "onContainerChanging",
    "onContainerChanged",
    "onMenuSelection",
};

} // namespace

// The table lives as long as the program, so callers may keep the pointer; count is derived from
// the table and needs no upkeep.
const SScriptMethod* CTokenInstance::tokenInstanceScriptMethods(int& count)
{
    count = int(std::size(kTokenInstanceFunctions));
    return kTokenInstanceFunctions;
}

// Binds the token's own table to this object and then lets the widget container add its methods;
// unregisterScriptMethods has to undo both parts.
void CTokenInstance::registerScriptMethods(lua_State* L)
{
    int count = 0;
    const SScriptMethod* methods = tokenInstanceScriptMethods(count);
    registerMethodClosures(L, this, methods, count);
    CWidgetContainer::registerScriptMethods(L);
}

void CTokenInstance::unregisterScriptMethods(lua_State* L)
{
    int count = 0;
    const SScriptMethod* methods = tokenInstanceScriptMethods(count);
    unregisterMethodClosures(L, methods, count);
    CWidgetContainer::unregisterScriptMethods(L);
}

void CTokenInstance::declareScriptEvents()
{
    for (const char* event : kTokenInstanceEvents)
        declareEvent(event);
}
