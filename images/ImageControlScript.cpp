// The image control's script functions: the view, the grid, the drawing and mask layers, the tools and
// the pointers. Functions that change what every user sees work on the host only.
#include "images/ImageControl.h"

#include "database/DataBaseNode.h"
#include "images/ImageValue.h"
#include "protocol/NetManager.h"
#include "script/ScriptBinding.h"
#include "windows/WindowInstance.h"

#include <lua.hpp>

#include <cmath>
#include <cstring>
#include <iterator>

namespace
{
using C = CImageControl;

// True for everything that is not a client. The setters below ask it before they change the shared
// image.
bool onHost()
{
    return !CNetManager::isClient();
}

// A number argument, a numeric text included.
bool argNumber(lua_State* L, int index, double& out)
{
    if (scriptArgumentCount(L) < index || !lua_isnumber(L, index))
        return false;
    out = lua_tonumber(L, index);
    // Infinity and NaN are refused, but out has been written by then; after a failed type check it
    // still holds the caller's value.
    return std::isfinite(out);
}

// Turns a script number into an int through the viewport's own conversion, so the setters here
// don't cast a double of unknown size themselves.
int argInt(double value)
{
    return CImageViewport::sanitizeOffset(value, 0);
}

// A text argument: a string, or a number's text; null for anything else.
bool argText(lua_State* L, int index, std::string& out)
{
    // A missing argument has neither type and gives false, which lets callers tell "no text" from
    // an empty text.
    const int type = lua_type(L, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER)
        return false;
    out = getScriptString(L, index);
    return true;
}

const char* gridTypeName(EGridType type)
{
    switch (type)
    {
    case EGridType::Square:
        return "square";
    case EGridType::HexColumn:
        return "hexcolumn";
    case EGridType::HexRow:
        return "hexrow";
    }
    // A value outside the three types gives null, which pushText hands to the script as nil.
    return nullptr;
}

void pushText(lua_State* L, const char* text)
{
    if (text)
        lua_pushstring(L, text);
    else
        lua_pushnil(L);
}

// As in the other functions here, the return value is the number of results pushed. Without an
// image it is 0, so the script gets no value rather than an error.
int getImageSize(lua_State* L, C& c)
{
    if (!c.getImage())
        return 0;
    const SImagePoint size = c.getImage()->getSize();
    lua_pushinteger(L, size.x);
    lua_pushinteger(L, size.y);
    return 2;
}

// The zoom is returned as a factor, the same unit setViewpoint takes, so the three results can be
// passed straight back.
int getViewpoint(lua_State* L, C& c)
{
    const UiPoint origin = c.viewport().origin();
    lua_pushinteger(L, origin.x);
    lua_pushinteger(L, origin.y);
    lua_pushnumber(L, c.viewport().zoom());
    return 3;
}

// setViewpoint and setViewpointCenter: x, y and an optional zoom factor; every value is brought into
// the view's range before it is used.
int viewpoint(lua_State* L, C& c, bool centre)
{
    // The arguments are checked before the image, so a wrong one is a fault even when the control
    // has no image.
    double x = 0, y = 0;
    if (!checkScriptNumber(L, 1, x) || !checkScriptNumber(L, 2, y))
        return kScriptFault;
    // A third argument that is missing or nil keeps the present zoom.
    int percent = c.viewport().zoomPercent();
    if (scriptArgumentGiven(L, 3) && !lua_isnil(L, 3))
    {
        double zoom = 0;
        if (!checkScriptNumber(L, 3, zoom))
            return kScriptFault;
        // Scripts give a factor and the viewport works in percent: 1.5 becomes 150.
        percent = CImageViewport::sanitizeZoomPercent(zoom * 100.0);
    }
    if (!c.getImage())
        return 0;
    // The present scroll position goes along as the second value, where argInt passes 0.
    const int ix = CImageViewport::sanitizeOffset(x, c.viewport().scrollX());
    const int iy = CImageViewport::sanitizeOffset(y, c.viewport().scrollY());
    if (centre)
        c.setViewpointCenter(ix, iy, percent);
    else
        c.setViewpoint(ix, iy, percent);
    return 0;
}

int setViewpoint(lua_State* L, C& c)
{
    return viewpoint(L, c, false);
}

int setViewpointCenter(lua_State* L, C& c)
{
    return viewpoint(L, c, true);
}

int preload(lua_State*, C& c)
{
    if (!c.getImage())
        return 0;
    // The image is asked for first, so on a client the error appears when there is an image, and
    // without one the call quietly does nothing. The other host functions here keep the same
    // order.
    if (!onHost())
        return failScript("preload: Only available on host.");
    // An image may have no node, and then there is nothing to send.
    if (CDataBaseNode* node = c.getImage()->getNode())
        node->sendToUser(nullptr, false);
    return 0;
}

// The token methods reach the token container of the image.
int setTokenOrientationCount(lua_State* L, C& c)
{
    if (!c.getImage())
        return 0;
    if (!onHost())
        return failScript("setTokenOrientationCount: Only available on host.");
    double count = 0;
    // An argument that is not a finite number is passed over without an error, unlike in
    // setTokenScale and setGridSize.
    if (argNumber(L, 1, count))
        c.getImage()->setOrientationCount(argInt(count), false);
    return 0;
}

int getTokenOrientationCount(lua_State* L, C& c)
{
    if (!c.getImage())
        return 0;
    // Reading is open to clients as well; the host check stands in the setters.
    lua_pushinteger(L, c.getImage()->getOrientationCount());
    return 1;
}

int setTokenOrientationMode(lua_State* L, C& c)
{
    if (!c.getImage())
        return 0;
    if (!onHost())
        return failScript("setTokenOrientationMode: Only available on host.");
    std::string mode;
    if (scriptArgumentGiven(L, 1))
        argText(L, 1, mode);
    // "rotation" is 1 and "facing" is 2. Any other text, and a missing argument, gives 0, so
    // calling without arguments brings back the default.
    c.getImage()->setDefaultOrientationMode(mode == "rotation" ? 1 : mode == "facing" ? 2 : 0, false);
    return 0;
}

int getTokenLockState(lua_State* L, C& c)
{
    if (!c.getImage())
        return 0;
    // The image keeps the lock as a number; scripts see a boolean.
    lua_pushboolean(L, c.getImage()->getTokenLock() != 0);
    return 1;
}

int setTokenLockState(lua_State* L, C& c)
{
    if (!c.getImage())
        return 0;
    if (!onHost())
        return failScript("setTokenLockState: Only available on host.");
    // Lua's own rule of truth applies: nil, false and a missing argument unlock, while everything
    // else locks, the number 0 included.
    c.getImage()->setTokenLock(lua_toboolean(L, 1) ? 1 : 0);
    return 0;
}

int setTokenScale(lua_State* L, C& c)
{
    if (!c.getImage())
        return 0;
    if (!onHost())
        return failScript("setTokenScale: Only available on host.");
    // A call without a scale, or with nil, releases the lock and puts the scale back to 1. This
    // comes before the number check, which would turn nil into an error.
    if (scriptArgumentCount(L) < 1 || lua_isnil(L, 1))
    {
        c.getImage()->setScaleLock(0, 1.0f);
        return 0;
    }
    double scale = 0;
    if (!argNumber(L, 1, scale))
        return failScript("setTokenScale: Invalid parameter");
    c.getImage()->setScaleLock(1, float(scale));
    return 0;
}

int getTokenScale(lua_State* L, C& c)
{
    if (!c.getImage())
        return 0;
    // nil stands for "not locked", and giving that nil back to setTokenScale releases the lock
    // again.
    if (!c.getImage()->getScaleLock())
        lua_pushnil(L);
    else
        lua_pushnumber(L, c.getImage()->getLockScale());
    return 1;
}

int hasGrid(lua_State* L, C& c)
{
    if (!c.getImage())
        return 0;
    // A grid size of 0 is how the image says it has no grid.
    lua_pushboolean(L, c.getImage()->getGridSize() != 0);
    return 1;
}

int getGridSize(lua_State* L, C& c)
{
    if (!c.getImage())
        return 0;
    lua_pushinteger(L, c.getImage()->getGridSize());
    return 1;
}

int getGridHexElementDimensions(lua_State* L, C& c)
{
    if (!c.getImage())
        return 0;
    // The two numbers come back in the order a, b, as separate results and not as a table.
    const SHexDimensions hex = c.getImage()->getHexElementDimensions();
    lua_pushinteger(L, hex.a);
    lua_pushinteger(L, hex.b);
    return 2;
}

int getGridType(lua_State* L, C& c)
{
    if (!c.getImage())
        return 0;
    pushText(L, gridTypeName(c.getImage()->getGridType()));
    return 1;
}

int getGridSnap(lua_State* L, C& c)
{
    if (!c.getImage())
        return 0;
    // There are three answers: nil when snapping was not set, 0 when it is off and 1 for any other
    // state. A script that treats the result as a plain truth value would take 0 as true.
    const int snap = c.getImage()->getGridSnap();
    if (snap == int(EGridSnap::NotSet))
        lua_pushnil(L);
    else
        lua_pushinteger(L, snap == int(EGridSnap::Off) ? 0 : 1);
    return 1;
}

int getGridOffset(lua_State* L, C& c)
{
    if (!c.getImage())
        return 0;
    lua_pushinteger(L, c.getImage()->getGridOffsetX());
    lua_pushinteger(L, c.getImage()->getGridOffsetY());
    return 2;
}

int setGridSize(lua_State* L, C& c)
{
    if (!c.getImage())
        return 0;
    if (!onHost())
        return failScript("setGridSize: Only available on host.");
    double size = 0;
    if (!argNumber(L, 1, size))
        return failScript("setGridSize: Invalid parameter");
    // The setter answers whether it took a change, and the event is fired for that case alone.
    // setGridOffset and setGridType work the same way.
    if (c.getImage()->setGridSize(argInt(size)))
        c.fireGridStateChanged();
    return 0;
}

int setGridOffset(lua_State* L, C& c)
{
    if (!c.getImage())
        return 0;
    if (!onHost())
        return failScript("setGridOffset: Only available on host.");
    double x = 0, y = 0;
    if (!argNumber(L, 1, x) || !argNumber(L, 2, y))
        return failScript("setGridOffset: Invalid parameters");
    // An offset needs a grid to shift, so the size has to be set first. The arguments are checked
    // earlier, so a bad argument is reported before a missing grid.
    if (c.getImage()->getGridSize() <= 0)
        return failScript("setGridOffset: Grid size is zero");
    if (c.getImage()->setGridOffset(argInt(x), argInt(y)))
        c.fireGridStateChanged();
    return 0;
}

int setGridType(lua_State* L, C& c)
{
    if (!c.getImage())
        return 0;
    if (!onHost())
        return failScript("setGridType: Only available on host.");
    // A number is not turned into text here. Anything but a string becomes the empty text, matches
    // no name and ends in the error below.
    const char* name = lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : "";
    EGridType type;
    if (std::strcmp(name, "square") == 0)
        type = EGridType::Square;
    else if (std::strcmp(name, "hexcolumn") == 0)
        type = EGridType::HexColumn;
    else if (std::strcmp(name, "hexrow") == 0)
        type = EGridType::HexRow;
    else
        return failScript("setGridType: Invalid parameter");
    // type is set on every path that gets this far, since an unknown name has already returned.
    if (c.getImage()->setGridType(type))
        c.fireGridStateChanged();
    return 0;
}

int setGridSnap(lua_State* L, C& c)
{
    if (!c.getImage())
        return 0;
    if (!onHost())
        return failScript("setGridSnap: Only available on host.");
    // A missing argument is an error, but one of the wrong type is not: value then stays 0 and
    // snapping is switched off.
    if (scriptArgumentCount(L) < 1)
        return failScript("setGridSnap: Missing parameter");
    double value = 0;
    argNumber(L, 1, value);
    c.getImage()->setGridSnapOn(argInt(value) != 0);
    return 0;
}

// Chooses the tool for placing a grid, not the grid itself, so there are two names, "square" and
// "hex", where setGridType tells hexagons in columns from those in rows.
int setGridToolType(lua_State* L, C& c)
{
    if (!c.getImage())
        return 0;
    if (!onHost())
        return failScript("setGridToolType: Only available on host.");
    const char* name = lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : "";
    int type;
    if (std::strcmp(name, "square") == 0)
        type = 0;
    else if (std::strcmp(name, "hex") == 0)
        type = 1;
    else
        return failScript("setGridToolType: Invalid parameter");
    // When the tool type changed, the image is told first and the script event follows, so
    // handlers of the event run after the image's notice.
    if (c.setGridToolType(type))
    {
        c.getImage()->notifyImageChanged();
        c.fireGridStateChanged();
    }
    return 0;
}

// Works out the snapped point and returns it without changing the image, so clients may call it
// too. Each argument has its own error text.
int snapToGrid(lua_State* L, C& c)
{
    if (!c.getImage())
        return 0;
    double x = 0, y = 0;
    if (!argNumber(L, 1, x))
        return failScript("snapToGrid: Invalid parameter 1");
    if (!argNumber(L, 2, y))
        return failScript("snapToGrid: Invalid parameter 2");
    const SImagePoint snapped = c.getImage()->snapToGrid(SImagePoint{argInt(x), argInt(y)});
    lua_pushinteger(L, snapped.x);
    lua_pushinteger(L, snapped.y);
    return 2;
}

int hasDrawing(lua_State* L, C& c)
{
    if (!c.getImage())
        return 0;
    // A name without a bitmap counts as a drawing as well, so the answer is true even while no
    // drawing bitmap is present.
    lua_pushboolean(L,
                    c.getImage()->getDrawingBitmap() != nullptr || !c.getImage()->getDrawingName().empty());
    return 1;
}

int getDrawingTool(lua_State* L, C& c)
{
    if (!c.getImage())
        return 0;
    // A mode that is not a drawing tool has no name here and comes back as nil.
    pushText(L, CImageTool::drawToolName(c.tool().mode()));
    return 1;
}

int setDrawingTool(lua_State* L, C& c)
{
    if (!c.getImage())
        return 0;
    std::string name;
    // A null name and an empty one are different requests, so the result of argText decides which
    // of the two is passed on. The present mode goes along because the answer may depend on it.
    // This is open to clients, unlike setMaskTool.
    const bool given = argText(L, 1, name);
    c.setCursorMode(CImageTool::drawingToolRequest(given ? &name : nullptr, c.tool().mode()));
    return 0;
}

int deleteDrawing(lua_State*, C& c)
{
    if (!c.getImage())
        return 0;
    if (!onHost())
        return failScript("deleteDrawing: Only available on host.");
    c.getImage()->deleteDrawingLayer();
    return 0;
}

int setDrawingSize(lua_State* L, C& c)
{
    if (!c.getImage())
        return 0;
    if (!onHost())
        return failScript("setDrawingSize: Only available on host.");
    // A base image counts from the moment it has a name, even if no bitmap is there yet; from then
    // on the drawing can't be resized by a script.
    if (c.getImage()->getBaseBitmap() || !c.getImage()->getBaseName().empty())
        return failScript("setDrawingSize: Cannot expand drawing surface when base image defined");
    double values[4] = {};
    // All four numbers are read before any is used, so one bad argument leaves the drawing as it
    // was.
    for (int index = 0; index < 4; ++index)
    {
        if (!argNumber(L, index + 1, values[index]))
            return failScript("setDrawingSize: Invalid arguments");
    }
    c.setDrawingSize(argInt(values[0]), argInt(values[1]), argInt(values[2]), argInt(values[3]));
    // A control may stand without a window, and then there is nobody to notify.
    if (c.getWindow())
        c.getWindow()->notifyUpdate();
    return 0;
}

int hasMask(lua_State* L, C& c)
{
    if (!c.getImage())
        return 0;
    lua_pushboolean(L, c.getImage()->hasMask());
    return 1;
}

int setMaskEnabled(lua_State* L, C& c)
{
    if (!c.getImage())
        return 0;
    if (!onHost())
        return failScript("setMaskEnabled: Only available on host.");
    // Judged by Lua's rule of truth, so a call without an argument removes the mask.
    if (lua_toboolean(L, 1))
    {
        c.getImage()->createMaskLayer();
        c.invalidateWindow();
    }
    else
    {
        c.getImage()->deleteMaskLayer();
        c.invalidateWindow();
        // The cursor mode is reset whatever tool was in use, so a mask tool can't stay active over
        // a layer that is gone. Enabling the mask leaves the mode alone.
        c.setCursorMode(EImageCursorMode::kNone);
    }
    return 0;
}

int enableGridPlacement(lua_State*, C& c)
{
    if (!c.getImage())
        return 0;
    if (!onHost())
        return failScript("enableGridPlacement: Only available on host.");
    // This just switches the cursor mode; the grid itself does not change in this call.
    c.setCursorMode(EImageCursorMode::kSetGrid);
    return 0;
}

int getMaskTool(lua_State* L, C& c)
{
    if (!c.getImage())
        return 0;
    // When no mask tool is active the script gets false, not the nil that getDrawingTool gives.
    if (const char* name = CImageTool::maskToolName(c.tool().mode()))
        lua_pushstring(L, name);
    else
        lua_pushboolean(L, 0);
    return 1;
}

int setMaskTool(lua_State* L, C& c)
{
    if (!c.getImage())
        return 0;
    // The mask tools are refused on clients, while the drawing tools in setDrawingTool are not.
    if (!onHost())
        return failScript("setMaskTool: Only available on host.");
    std::string name;
    const bool given = argText(L, 1, name);
    c.setCursorMode(CImageTool::maskToolRequest(given ? &name : nullptr, c.tool().mode()));
    return 0;
}

int getCursorMode(lua_State* L, C& c)
{
    if (!c.getImage())
        return 0;
    pushText(L, CImageTool::modeName(c.tool().mode()));
    return 1;
}

int setCursorMode(lua_State* L, C& c)
{
    if (!c.getImage())
        return 0;
    std::string name;
    const bool given = argText(L, 1, name);
    // A client is not turned away with an error here. Whether the caller is the host is passed
    // along, and modeFromScript settles the mode with it.
    c.setCursorMode(CImageTool::modeFromScript(given ? &name : nullptr, onHost()));
    return 0;
}

int resetPointers(lua_State*, C& c)
{
    // The image is not asked for here, unlike in the other functions that change something; the
    // control's own method has to cope without one.
    c.resetPointers();
    return 0;
}

// The function is a template argument, so every table entry becomes a plain lua_CFunction of its
// own and needs no upvalue to know which body to run. A new body must have exactly this signature.
template <int (*Body)(lua_State*, C&)> constexpr lua_CFunction bound()
{
    return scriptEntry<controlFunction<C, Body>>;
}

// The text is the name scripts call and the template argument is the function behind it. The
// compiler does not compare the two, so a rename must be made on both sides. The list has no end
// marker; its length is taken from the array.
const SScriptMethod kImageControlFunctions[] = {
    {"getImageSize", bound<getImageSize>()},
    {"getViewpoint", bound<getViewpoint>()},
    {"setViewpoint", bound<setViewpoint>()},
    {"setViewpointCenter", bound<setViewpointCenter>()},
    {"preload", bound<preload>()},
    {"setTokenOrientationCount", bound<setTokenOrientationCount>()},
    {"getTokenOrientationCount", bound<getTokenOrientationCount>()},
    {"setTokenOrientationMode", bound<setTokenOrientationMode>()},
    {"getTokenLockState", bound<getTokenLockState>()},
    {"setTokenLockState", bound<setTokenLockState>()},
    {"setTokenScale", bound<setTokenScale>()},
    {"getTokenScale", bound<getTokenScale>()},
    {"hasGrid", bound<hasGrid>()},
    {"getGridSize", bound<getGridSize>()},
    {"getGridHexElementDimensions", bound<getGridHexElementDimensions>()},
    {"getGridType", bound<getGridType>()},
    {"getGridSnap", bound<getGridSnap>()},
    {"getGridOffset", bound<getGridOffset>()},
    {"setGridSize", bound<setGridSize>()},
    {"setGridOffset", bound<setGridOffset>()},
    {"setGridType", bound<setGridType>()},
    {"setGridSnap", bound<setGridSnap>()},
    {"setGridToolType", bound<setGridToolType>()},
    {"snapToGrid", bound<snapToGrid>()},
    {"hasDrawing", bound<hasDrawing>()},
    {"getDrawingTool", bound<getDrawingTool>()},
    {"setDrawingTool", bound<setDrawingTool>()},
    {"deleteDrawing", bound<deleteDrawing>()},
    {"setDrawingSize", bound<setDrawingSize>()},
    {"hasMask", bound<hasMask>()},
    {"setMaskEnabled", bound<setMaskEnabled>()},
    {"enableGridPlacement", bound<enableGridPlacement>()},
    {"getMaskTool", bound<getMaskTool>()},
    {"setMaskTool", bound<setMaskTool>()},
    {"getCursorMode", bound<getCursorMode>()},
    {"setCursorMode", bound<setCursorMode>()},
    {"resetPointers", bound<resetPointers>()},
};
} // namespace

// Hands out the list itself, which lives as long as the program and must not be freed. The count
// follows the array, so a new entry needs no other change.
const SScriptMethod* imageControlScriptMethods(int& count)
{
    count = int(std::size(kImageControlFunctions));
    return kImageControlFunctions;
}

// Adds three sets of functions: those of every window control, those of the image control and
// those of the token layer, which scripts thus call on the same object.
void CImageControl::registerScriptMethods(lua_State* L)
{
    CWindowControl::registerScriptMethods(L);
    int count = 0;
    const SScriptMethod* methods = imageControlScriptMethods(count);
    addScriptMethods(L, methods, count);
    int tokenCount = 0;
    const SScriptMethod* tokenMethods = CTokenLayer::tokenLayerScriptMethods(tokenCount);
    addScriptMethods(L, tokenMethods, tokenCount);
}

// Must name the same sets as registerScriptMethods. A set added there and forgotten here would
// stay registered.
void CImageControl::unregisterScriptMethods(lua_State* L)
{
    CWindowControl::unregisterScriptMethods(L);
    int count = 0;
    const SScriptMethod* methods = imageControlScriptMethods(count);
    removeScriptMethods(L, methods, count);
    int tokenCount = 0;
    const SScriptMethod* tokenMethods = CTokenLayer::tokenLayerScriptMethods(tokenCount);
    removeScriptMethods(L, tokenMethods, tokenCount);
}
