/*
 * Shows the tokens of a container on an image control and handles what the user and scripts do
 * with them there: selecting, targeting, dropping, snapping, measuring and drawing. The layer does
 * not own the container; it registers as its observer and works on its token list, whose last
 * entry is drawn on top, so hits search from the end. Picture points become desktop points as
 * origin plus point times zoom. Script handlers can run in the middle of an operation and delete
 * tokens, so the code checks life tokens or the list's change counter before it goes on. Drawing
 * visits the tokens first and adds the target lines afterwards.
 */
#include "images/TokenLayer.h"

#include "base/Log.h"
#include "base/Util.h"
#include "content/AssetManager.h"
#include "content/DistanceSettings.h"
#include "content/TokenPrototype.h"
#include "database/DataBaseNode.h"
#include "images/ImageControl.h"
#include "images/ImageValue.h"
#include "images/TokenContainer.h"
#include "images/TokenInstance.h"
#include "protocol/NetManager.h"
#include "render/Bitmap.h"
#include "render/Graphics.h"
#include "script/ScriptBinding.h"
#include "script/ScriptEngine.h"
#include "windows/DragDataSeam.h"
#include "windows/WindowClass.h"
#include "windows/WindowInstance.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace
{
// One switch shared by the layers of all image controls. On, a token is hit anywhere in its
// rectangle; off, only where its picture is not fully transparent.
bool gRectangleHits = false;

constexpr uint32_t kShadow = 0x7F000000;
constexpr uint32_t kWhite = 0xFFFFFFFF;
// Radians per degree.
constexpr float kDegrees = 0.017453292f;

// Lines and rectangles take 0xAABBGGRR; the layer's colours are 0xAARRGGBB words, opaque below 0x1000000.
uint32_t lineColour(uint32_t argb)
{
    if (argb < 0x1000000)
        argb |= 0xFF000000;
    // Swaps red and blue and leaves alpha and green in place: 0x7F102030 becomes 0x7F302010.
    return (argb & 0xFF00FF00) | ((argb >> 16) & 0xFF) | ((argb & 0xFF) << 16);
}

// Every picture of the layer goes through one sampling mode and scissor, so the device batches them.
void drawPicture(CGraphics& graphics, const CBitmap* picture, int x, int y, float scale, float angle,
                 uint32_t argb, const RECT* clip)
{
    graphics.drawBitmapRotated(picture, x, y, scale, angle, argb, clip);
}

// Prefers the token's own rotated bitmap and falls back on the prototype's picture. The result can
// be null, so callers have to check it.
CBitmap* tokenPicture(const CTokenInstance* token)
{
    if (CBitmap* rotated = token->getBitmap())
        return rotated;
    return token->getPrototype() ? token->getPrototype()->getBitmap() : nullptr;
}

// The token's own mouse hover state (its widgets keep one of their own).
bool isHovered(const CTokenInstance* token)
{
    return static_cast<const IMouseTarget*>(token)->m_hovered;
}

CTokenLayer* layerOf(CImageControl& control)
{
    return &control.tokenLayer();
}

// Leaves one table on the stack, in the order of the vector. It relies on pushScriptObject pushing
// exactly one value, which lua_rawseti then takes off again.
void pushTokenList(lua_State* L, const std::vector<CTokenInstance*>& tokens)
{
    lua_createtable(L, int(tokens.size()), 0);
    int index = 0;
    for (CTokenInstance* token : tokens)
    {
        token->pushScriptObject();
        lua_rawseti(L, -2, ++index);
    }
}

// --- Script functions of "imagecontrol"
// ---------------------------------------------------------------------

int hasTokens(lua_State* L, CImageControl& c)
{
    CTokenContainer* container = layerOf(c)->getContainer();
    lua_pushboolean(L, container && !container->getTokens().empty());
    return 1;
}

int getTokens(lua_State* L, CImageControl& c)
{
    CTokenContainer* container = layerOf(c)->getContainer();
    // Scripts get a table even without a container, an empty one, in drawing order from the bottom
    // up.
    pushTokenList(L, container ? container->getTokens() : std::vector<CTokenInstance*>());
    return 1;
}

int addToken(lua_State* L, CImageControl& c)
{
    // The name has to be a real string, while the coordinates may also be numeric text, which
    // lua_isnumber accepts.
    if (scriptArgumentCount(L) < 3 || lua_type(L, 1) != LUA_TSTRING || !lua_isnumber(L, 2) ||
        !lua_isnumber(L, 3))
        return failScript("addToken: Invalid parameter(s)");
    CTokenContainer* container = layerOf(c)->getContainer();
    std::shared_ptr<CTokenPrototype> prototype = gAssetManager.findTokenPrototypeShared(lua_tostring(L, 1));
    // An image without tokens support or an unknown prototype gives no result; nil is kept for a
    // container that refuses the token.
    if (!container || !prototype)
        return 0;
    // The bounds are about half the int range, so the sum or difference of two such coordinates
    // still fits an int.
    const int x = clampScriptNumber(lua_tonumber(L, 2), -0x3FFFFFFF, 0x3FFFFFFF);
    const int y = clampScriptNumber(lua_tonumber(L, 3), -0x3FFFFFFF, 0x3FFFFFFF);
    // Unlike addTokenAt, this does not go through snapPosition: the script's coordinates are
    // passed on as given.
    CTokenInstance* token = container->addToken(prototype, x, y, -1, false, false);
    if (!token)
    {
        lua_pushnil(L);
        return 1;
    }
    token->pushScriptObject();
    return 1;
}

int clearSelectedTokens(lua_State*, CImageControl& c)
{
    layerOf(c)->clearSelection();
    return 0;
}

int getSelectedTokens(lua_State* L, CImageControl& c)
{
    CTokenLayer* layer = layerOf(c);
    std::vector<CTokenInstance*> selected;
    // Walks the tokens instead of the selected ids, so the result is in drawing order and an id
    // whose token is gone drops out.
    if (CTokenContainer* container = layer->getContainer())
        for (CTokenInstance* token : container->getTokens())
            if (layer->getSelection().count(token->getId()) != 0)
                selected.push_back(token);
    pushTokenList(L, selected);
    return 1;
}

// Has to hold before a userdata pointer is cast to a token. Other Lua types give false without
// being asked for a type name.
bool isTokenFace(lua_State* L, int index)
{
    const char* type = lua_type(L, index) == LUA_TUSERDATA ? getUserdataTypeName(L, index) : nullptr;
    return type && std::strcmp(type, "tokeninstance") == 0;
}

int isTokenSelected(lua_State* L, CImageControl& c)
{
    CTokenLayer* layer = layerOf(c);
    // An object of another type counts as "not selected" rather than as an error; the error is
    // left for arguments that are neither an object nor a number.
    if (scriptArgumentGiven(L, 1) && lua_type(L, 1) == LUA_TUSERDATA)
    {
        auto* token = isTokenFace(L, 1) ? static_cast<CTokenInstance*>(getUserdataObject(L, 1)) : nullptr;
        lua_pushboolean(L, token && layer->getSelection().count(token->getId()) != 0);
        return 1;
    }
    if (scriptArgumentGiven(L, 1) && lua_isnumber(L, 1))
    {
        const int id = clampScriptNumber(lua_tonumber(L, 1), INT32_MIN, INT32_MAX);
        lua_pushboolean(L, layer->getSelection().count(id) != 0);
        return 1;
    }
    return failScript("isTokenSelected: Invalid parameter");
}

int selectToken(lua_State* L, CImageControl& c)
{
    CTokenLayer* layer = layerOf(c);
    CTokenContainer* container = layer->getContainer();
    CTokenInstance* token = nullptr;
    if (scriptArgumentCount(L) < 1)
        return failScript("selectToken: Invalid parameter 1");
    if (lua_type(L, 1) == LUA_TUSERDATA)
    {
        token = isTokenFace(L, 1) ? static_cast<CTokenInstance*>(getUserdataObject(L, 1)) : nullptr;
        // The selection holds ids only, so a token of another image could end up selecting an
        // unrelated token with the same id here.
        if (!token || !container || token->getContainer() != container)
            return failScript("selectToken: Token not found");
    }
    else if (lua_isnumber(L, 1))
    {
        const int id = clampScriptNumber(lua_tonumber(L, 1), INT32_MIN, INT32_MAX);
        token = container ? container->findToken(id) : nullptr;
        if (!token)
            return failScript("selectToken: Token not found");
    }
    else
    {
        return failScript("selectToken: Invalid parameter 1");
    }
    // Without a second argument, or with nil, the token is selected; false deselects it.
    const bool selected = scriptArgumentCount(L) < 2 || lua_isnil(L, 2) || lua_toboolean(L, 2);
    // A token the user may not modify stays unselected without an error, as selectTokenId decides
    // that itself.
    layer->selectTokenId(token, selected);
    return 0;
}

// Turns a body that takes the control into a Lua function at compile time, so the table below
// needs no run-time setup.
template <int (*Body)(lua_State*, CImageControl&)> constexpr lua_CFunction bound()
{
    return scriptEntry<controlFunction<CImageControl, Body>>;
}

const SScriptMethod kTokenLayerFunctions[] = {
    {"hasTokens", bound<hasTokens>()},
    {"getTokens", bound<getTokens>()},
    {"addToken", bound<addToken>()},
    {"clearSelectedTokens", bound<clearSelectedTokens>()},
    {"getSelectedTokens", bound<getSelectedTokens>()},
    {"isTokenSelected", bound<isTokenSelected>()},
    {"selectToken", bound<selectToken>()},
};
} // namespace

CTokenLayer::CTokenLayer(CImageControl& control) : m_control(control) {}

CTokenLayer::~CTokenLayer()
{
    // Signs off from the container, which would otherwise go on calling a destroyed observer.
    setContainer(nullptr);
}

void CTokenLayer::setRectangleHits(bool on)
{
    gRectangleHits = on;
}

bool CTokenLayer::rectangleHits()
{
    return gRectangleHits;
}

const SScriptMethod* CTokenLayer::tokenLayerScriptMethods(int& count)
{
    count = int(std::size(kTokenLayerFunctions));
    return kTokenLayerFunctions;
}

// --- Connection and bookkeeping ----------------------------------------------------------------------------

void CTokenLayer::setContainer(CTokenContainer* container)
{
    // Setting the same container again must not register the layer a second time.
    if (m_container == container)
        return;
    // The old container is still called here, so it has to be alive when the layer is moved to
    // another one or to null.
    if (m_container)
        m_container->removeObserver(this);
    m_container = container;
    if (m_container)
        m_container->addObserver(this);
}

bool CTokenLayer::isHost() const
{
    return CTokenContainer::actsAsHost();
}

void CTokenLayer::onTokenLayerChanged()
{
    // A control without a window has nothing to refresh.
    if (CWindowInstance* window = m_control.getWindow())
        window->notifyUpdate();
}

void CTokenLayer::onTokenAdded(CTokenInstance* token)
{
    lua_State* L = gScriptState;
    // Reserves the stack slots that the handler, its argument and the call need; without them the
    // event is dropped.
    if (!L || !token || !lua_checkstack(L, 8))
        return;
    // Restoring this height at the end removes whatever the handler lookup or a failed call left
    // behind, so the caller's stack is unchanged on each path.
    const int top = lua_gettop(L);
    if (pushScriptHandler(L, static_cast<CWindowControl*>(&m_control), "onTokenAdded"))
    {
        token->pushScriptObject();
        callScriptProtected(L, 1, 0);
    }
    lua_settop(L, top);
}

// The result is 0 or 1, as a set holds an id once. No refresh is requested here, unlike in
// clearSelection.
int CTokenLayer::deselectToken(int id)
{
    return int(m_selection.erase(id));
}

void CTokenLayer::clearSelection()
{
    if (m_selection.empty())
        return;
    m_selection.clear();
    onTokenLayerChanged();
}

void CTokenLayer::selectTokenId(CTokenInstance* token, bool selected)
{
    if (!token)
        return;
    // Deselecting is open to everyone; selecting needs the host or a token the user may modify.
    if (!selected)
        m_selection.erase(token->getId());
    else if (isHost() || token->isModifiable())
        m_selection.insert(token->getId());
    onTokenLayerChanged();
}

float CTokenLayer::getViewZoom() const
{
    return m_control.viewport().zoom();
}

void CTokenLayer::getViewOrigin(int& x, int& y) const
{
    const UiPoint origin = m_control.imageOrigin();
    x = origin.x;
    y = origin.y;
}

RECT CTokenLayer::getViewRect() const
{
    RECT rect;
    m_control.getControlRectOnDesktop(rect);
    return rect;
}

bool CTokenLayer::isViewSharable() const
{
    // Without a window or a class the view counts as not sharable, which keeps users other than
    // the host from adding tokens in addTokenAt.
    CWindowInstance* window = m_control.getWindow();
    CWindowClass* windowClass = window ? window->getClass() : nullptr;
    return windowClass && windowClass->m_sharable;
}

IMouseTarget* CTokenLayer::getViewTarget()
{
    return &m_control;
}

void CTokenLayer::pushViewScriptObject(lua_State* L)
{
    // The control's script object is stored in the registry under its address as a CWindowControl.
    // The cast matters, because the address of another base class can differ and would find
    // nothing.
    lua_pushlightuserdata(L, static_cast<CWindowControl*>(&m_control));
    lua_rawget(L, LUA_REGISTRYINDEX);
    // Swaps a missing entry for nil, so exactly one value is pushed either way.
    if (lua_type(L, -1) != LUA_TUSERDATA)
    {
        lua_pop(L, 1);
        lua_pushnil(L);
    }
}

bool CTokenLayer::dropOnView(IDragDropData* data, int x, int y)
{
    return dropAt(data, x, y);
}

bool CTokenLayer::isTokenAt(const CTokenInstance& token, int x, int y)
{
    // A token covered by another one gives false. The question has side effects: hitToken also
    // updates the path end state and the view of the tokens it visits.
    return hitToken(x, y) == &token;
}

// --- Hits --------------------------------------------------------------------------------------------------

CTokenInstance* CTokenLayer::hitToken(int x, int y)
{
    if (!m_container)
        return nullptr;
    const float zoom = getViewZoom();
    // At zoom zero every position would fall on the origin, so no hit could be told from another.
    if (zoom == 0.0f)
        return nullptr;
    int originX = 0, originY = 0;
    getViewOrigin(originX, originY);
    const bool host = isHost();
    // From the top of the drawing order down: the token the user sees under the pointer is the one hit.
    const std::vector<CTokenInstance*>& tokens = m_container->getTokens();
    for (auto it = tokens.rbegin(); it != tokens.rend(); ++it)
    {
        CTokenInstance* token = *it;
        // The host can also hit hidden tokens, which are drawn faintly for the host.
        if (!token->isVisible() && !host)
            continue;
        CBitmap* picture = tokenPicture(token);
        if (!picture || picture->getWidth() <= 0 || picture->getHeight() <= 0)
            continue;
        const float scale = token->getScale() * token->getDisplayScale();
        const int width = int(float(picture->getWidth()) * scale);
        const int height = int(float(picture->getHeight()) * scale);
        // A token shrunk to less than a pixel cannot be hit, and the check also keeps a zero scale
        // out of the division below.
        if (width <= 0 || height <= 0)
            continue;
        const int centreX = originX + int(float(token->getDestinationX()) * zoom);
        const int centreY = originY + int(float(token->getDestinationY()) * zoom);
        // The position is the token's centre. With a picture 100 wide at scale 0.5 and a centre at
        // 200, the token covers 175 up to and including 224.
        const int left = centreX - width / 2;
        const int top = centreY - height / 2;
        bool hit = false;
        if (x >= left && y >= top && x < left + width && y < top + height)
        {
            if (gRectangleHits)
                hit = true;
            else
            {
                // Undoes the scale to find the picture's pixel: 49 pixels from the left edge at
                // scale 0.5 is pixel 98. The clamp catches rounding that would step over the last
                // pixel.
                const int px = std::clamp(int(float(x - left) / scale), 0, picture->getWidth() - 1);
                const int py = std::clamp(int(float(y - top) / scale), 0, picture->getHeight() - 1);
                const RECT pixel{px, py, px + 1, py + 1};
                // Locks the one pixel that is needed instead of the whole picture. If the lock
                // fails, the picture does not count as hit.
                if (picture->lock(&pixel))
                {
                    hit = picture->getAlpha(px, py) != 0;
                    picture->unlock();
                }
            }
        }
        if (!hit)
        {
            // Where the picture was missed, the end of a planned path still serves as a handle: a
            // 20 by 20 pixel area around it counts as the token.
            bool endHit = false;
            if (!token->getPendingPath().empty())
            {
                int endX = token->getDestinationX();
                int endY = token->getDestinationY();
                // The path holds steps relative to the one before. From (100, 100) the steps (50,
                // 0) and (0, 50) end at (150, 150).
                for (const auto& [dx, dy] : token->getPendingPath())
                {
                    endX += dx;
                    endY += dy;
                }
                const int ex = originX + int(float(endX) * zoom);
                const int ey = originY + int(float(endY) * zoom);
                endHit = x >= ex - 10 && x < ex + 10 && y >= ey - 10 && y < ey + 10;
            }
            // Also written when the end was missed, so the mark from an earlier hit does not
            // linger.
            token->setPathEndGrabbed(endHit);
            hit = endHit;
        }
        if (hit)
        {
            // The same token can be shown by several views, so it is told which one it was hit in.
            token->setView(this);
            return token;
        }
    }
    return nullptr;
}

// --- Drops -------------------------------------------------------------------------------------------------

bool CTokenLayer::dropAt(IDragDropData* data, int x, int y)
{
    // The result tells whether the drop is settled, not whether something was placed: false passes
    // it on, true ends it even when it is refused.
    if (!data)
        return false;
    if (!m_container)
        return true;
    if (!data->isType("token"))
        return false;
    CTokenInstance* dragged = data->getTokenInstance();
    const bool host = isHost();
    // The token already stands on this image, so there is no container to change.
    if (dragged && dragged->getContainer() == m_container)
        return true;
    // A locked container takes drops from the host alone.
    if (m_container->getTokenLock() && !host)
        return true;
    // Moving an existing token between images is the host's privilege; others can get past this
    // point just with a drag that carries no token yet.
    if (dragged && !host)
        return true;
    const float zoom = getViewZoom();
    // Guards the divisions below.
    if (zoom == 0.0f)
        return true;
    int originX = 0, originY = 0;
    getViewOrigin(originX, originY);
    // Reverses the drawing formula: with the origin at 100 and zoom 2, a drop at 300 is picture
    // point 100.
    const int pictureX = int(float(x - originX) / zoom);
    const int pictureY = int(float(y - originY) / zoom);
    if (!dragged)
    {
        dropSlot(data, pictureX, pictureY);
        return true;
    }
    // Read before the first token moves, since the other dragged tokens are placed relative to
    // this anchor and the move may change it.
    const int anchorX = dragged->getDragAnchorX();
    const int anchorY = dragged->getDragAnchorY();
    moveDroppedToken(dragged, pictureX, pictureY);
    // Caps the loop at the number of tokens a container can hold, whatever count the drag data
    // reports.
    const int slots = std::min(data->getSlotCount(), int(CTokenContainer::kMaxTokens));
    for (int slot = 1; slot < slots; ++slot)
    {
        // Selects the slot that the following getTokenInstance reads, so it has to come first.
        // After the loop the data is set back to slot 0.
        data->setCurrentSlot(slot);
        // Keeps the formation of a group. If the first anchor is (100, 100), another is (130, 100)
        // and the drop is at (500, 400), the second token goes to (530, 400) before snapping.
        if (CTokenInstance* other = data->getTokenInstance())
            if (other->getContainer() != m_container)
                moveDroppedToken(other, pictureX + other->getDragAnchorX() - anchorX,
                                 pictureY + other->getDragAnchorY() - anchorY);
    }
    data->setCurrentSlot(0);
    return true;
}

void CTokenLayer::dropSlot(IDragDropData* data, int x, int y)
{
    if (CTokenInstance* token = data->getTokenInstance())
    {
        moveDroppedToken(token, x, y);
        return;
    }
    // A prototype becomes a new token, which is then stored in the drag data, so later readers of
    // the data find the token itself.
    if (std::shared_ptr<CTokenPrototype> prototype = data->getTokenPrototype())
        if (CTokenInstance* made = addTokenAt(prototype, x, y))
            data->setTokenInstance(made);
}

void CTokenLayer::moveDroppedToken(CTokenInstance* token, int x, int y)
{
    CTokenContainer* old = token->getContainer();
    // A token without a container or already in this one is left alone, so no events are fired for
    // it.
    if (!old || old == m_container)
        return;
    // Node and id are noted before the token leaves, because the last event reports where it came
    // from.
    CDataBaseNode* oldNode = old->getNode();
    const int oldId = token->getId();
    std::weak_ptr<int> life = token->lifeToken();
    token->fireOwnEvent("onContainerChanging", nullptr);
    // The handler may have deleted the token or moved it elsewhere; in both cases this move is
    // off.
    if (life.expired() || token->getContainer() != old)
        return;
    // The last argument is false, where the script's delete passes true: the instance has to
    // survive, as it is inserted again below.
    old->deleteToken(oldId, false, false);
    // Targets are ids of the old image and would point at unrelated tokens in the new one.
    token->clearTargets();
    // Passing null makes the snap change x and y instead of storing a snapped position on the
    // token.
    snapPosition(nullptr, x, y);
    token->setContainer(m_container);
    m_container->insertInstance(token, x, y, -1, false, false);
    // Inserting places the token where it is shown; where it stands goes with it.
    token->setPosition(x, y, true);
    // Sends all fields rather than a single one, since the token is new to this container.
    token->sendUpdate(int(ETokenUpdateField::All), nullptr);
    token->fireOwnEvent("onContainerChanged", nullptr);
    // The token's own handler may have deleted it, so the package event must not touch it
    // unchecked.
    if (life.expired())
        return;
    token->firePackageEvent("onContainerChanged",
                            [oldNode, oldId](lua_State* L)
                            {
                                if (oldNode)
                                    oldNode->pushScriptObject();
                                else
                                    lua_pushnil(L);
                                // Together with the node or nil above, this makes the two
                                // arguments that the return value counts.
                                lua_pushinteger(L, oldId);
                                return 2;
                            });
}

CTokenInstance* CTokenLayer::addTokenAt(const std::shared_ptr<CTokenPrototype>& prototype, int x, int y)
{
    if (!m_container || !prototype)
        return nullptr;
    // Others than the host may add tokens only where the window class is marked sharable.
    if (!isHost() && !isViewSharable())
        return nullptr;
    snapPosition(nullptr, x, y);
    return m_container->addToken(prototype, x, y, -1, false, false);
}

// --- Snapping ----------------------------------------------------------------------------------------------

void CTokenLayer::snapPosition(CTokenInstance* token, int& x, int& y)
{
    CImageValue* image = m_control.getImage();
    // A snap value of 1 leaves the point as it is, and the script handler is not asked either.
    if (!image || image->getGridSnap() == 1)
        return;
    lua_State* L = gScriptState;
    if (L && lua_checkstack(L, 8))
    {
        const int top = lua_gettop(L);
        // A handler takes precedence over the grid. Once its call succeeds the grid is skipped,
        // even if it returned nothing usable.
        if (pushScriptHandler(L, static_cast<CWindowControl*>(&m_control), "onTokenSnap"))
        {
            if (token)
                token->pushScriptObject();
            else
                lua_pushnil(L);
            lua_pushinteger(L, x);
            lua_pushinteger(L, y);
            // Lua fills missing results with nil, so both slots can be read. A coordinate that
            // does not come back as a number keeps its value.
            if (callScriptProtected(L, 3, 2))
            {
                if (lua_type(L, -2) == LUA_TNUMBER)
                    x = clampScriptNumber(lua_tonumber(L, -2), -0x3FFFFFFF, 0x3FFFFFFF);
                if (lua_type(L, -1) == LUA_TNUMBER)
                    y = clampScriptNumber(lua_tonumber(L, -1), -0x3FFFFFFF, 0x3FFFFFFF);
                // Clears the stack only after both results were read, and before the token is
                // changed.
                lua_settop(L, top);
                if (token)
                    token->setSnappedPosition(x, y);
                return;
            }
        }
        // Reached when there is no handler or its call failed; the grid then decides.
        lua_settop(L, top);
    }
    // With a token the grid works from its destination and stores the result on the token, leaving
    // x and y untouched. Without one the point itself is changed.
    if (token)
    {
        const SImagePoint snapped = image->snapToGrid({token->getDestinationX(), token->getDestinationY()});
        token->setSnappedPosition(snapped.x, snapped.y);
        return;
    }
    SImagePoint point{x, y};
    image->snapPoint(point);
    x = point.x;
    y = point.y;
}

// --- Selection and targets ---------------------------------------------------------------------------------

void CTokenLayer::selectTokenOnClick(CTokenInstance* token, bool additive)
{
    if (!token)
        return;
    const int id = token->getId();
    // With tokens 1, 2 and 3 selected, a click on 2 leaves just 2, and with Shift it leaves 1 and
    // 3. If 2 is the only one selected, the click deselects it.
    if (m_selection.count(id) != 0)
    {
        if (m_selection.size() < 2 || additive)
        {
            m_selection.erase(id);
            onTokenLayerChanged();
            return;
        }
        m_selection.clear();
    }
    else if (!additive)
    {
        m_selection.clear();
    }
    // A click on a token the user may not modify can still clear the selection, but does not add
    // the token.
    if (isHost() || token->isModifiable())
        m_selection.insert(id);
    onTokenLayerChanged();
}

// Offers the chosen targets to the script. True means the script has dealt with them and the
// caller must skip its own targeting; no handler or a failed call gives false.
bool CTokenLayer::fireTargetSelect(const std::set<int>& ids)
{
    lua_State* L = gScriptState;
    if (!L || !m_container || !lua_checkstack(L, 8))
        return false;
    const int top = lua_gettop(L);
    bool handled = false;
    if (pushScriptHandler(L, static_cast<CWindowControl*>(&m_control), "onTargetSelect"))
    {
        std::vector<CTokenInstance*> tokens;
        // Ids without a token on this image are left out of the list.
        for (int id : ids)
            if (CTokenInstance* token = m_container->findToken(id))
                tokens.push_back(token);
        pushTokenList(L, tokens);
        if (callScriptProtected(L, 1, 1))
            handled = lua_toboolean(L, -1) != 0;
    }
    lua_settop(L, top);
    return handled;
}

void CTokenLayer::toggleTargetOnClick(int id)
{
    // The order counts: the script is asked before the selection is tested, so it hears of the
    // click even when nothing is selected.
    if (!m_container || fireTargetSelect({id}) || m_selection.empty())
        return;
    // Collected after the handler ran, so a selection changed by the script is respected.
    std::vector<CTokenInstance*> acting;
    for (int selected : m_selection)
        if (CTokenInstance* token = m_container->findToken(selected))
            acting.push_back(token);
    // The group switches as one. If token 1 targets the id and token 2 does not, both target it
    // afterwards; the next click releases it from both.
    const bool allTarget = std::all_of(acting.begin(), acting.end(),
                                       [id](CTokenInstance* t) { return t->getTargets().count(id); });
    // Setting a target can run handlers that delete another token of the group. The entries match
    // acting by index and are checked just before each use.
    std::vector<std::weak_ptr<int>> lives;
    for (CTokenInstance* token : acting)
        lives.push_back(token->lifeToken());
    for (size_t i = 0; i < acting.size(); ++i)
        if (!lives[i].expired())
            acting[i]->setTarget(id, !allTarget, false);
    onTokenLayerChanged();
}

// Fewer than three points enclose no area. After true the caller owns the mask and has to free it
// with deletePolygonMask.
bool CTokenLayer::shapeMask(const std::vector<SPoint>& polygon, SPolygonMask& mask) const
{
    return polygon.size() >= 3 && createPolygonMask(polygon, mask);
}

namespace
{
bool inMask(const SPolygonMask& mask, int x, int y)
{
    // The bounds are tested first because covers takes coordinates relative to their corner: with
    // left at 100, x = 130 asks for column 30.
    return x >= mask.bounds.left && y >= mask.bounds.top && x < mask.bounds.right && y < mask.bounds.bottom &&
           mask.covers(x - mask.bounds.left, y - mask.bounds.top);
}
} // namespace

void CTokenLayer::selectTokensInShape(const std::vector<SPoint>& polygon)
{
    if (!m_container)
        return;
    // Cleared before the mask is built, so a shape too small to enclose anything simply empties
    // the selection.
    m_selection.clear();
    SPolygonMask mask;
    if (shapeMask(polygon, mask))
    {
        const bool host = isHost();
        // The token's centre decides; a token that merely reaches into the shape is not selected.
        for (CTokenInstance* token : m_container->getTokens())
            if ((host || token->isModifiable()) && inMask(mask, token->getCurrentX(), token->getCurrentY()))
                m_selection.insert(token->getId());
        deletePolygonMask(mask);
    }
    onTokenLayerChanged();
}

void CTokenLayer::targetTokensInShape(const std::vector<SPoint>& polygon)
{
    if (!m_container)
        return;
    SPolygonMask mask;
    if (!shapeMask(polygon, mask))
        return;
    std::set<int> shape;
    // Hidden tokens are left out for the host as well, unlike in selectTokensInShape.
    for (CTokenInstance* token : m_container->getTokens())
        if (token->isVisible() && inMask(mask, token->getCurrentX(), token->getCurrentY()))
            shape.insert(token->getId());
    // Freed before the script is called, so each return below leaves nothing behind.
    deletePolygonMask(mask);
    // The script is not asked about an empty shape.
    if (!shape.empty() && fireTargetSelect(shape))
        return;
    // Tested after the handler, which may have emptied the selection or detached the container.
    if (m_selection.empty() || !m_container)
        return;
    const bool host = isHost();
    std::vector<CTokenInstance*> acting;
    for (int id : m_selection)
        if (CTokenInstance* token = m_container->findToken(id))
            if (host || token->isModifiable())
                acting.push_back(token);
    // One missing pair is enough to make the group target everything in the shape; only when each
    // acting token targets each of them are they all released. Ids whose token is gone do not
    // count.
    bool allTarget = true;
    for (CTokenInstance* token : acting)
        for (int id : shape)
            if (m_container->findToken(id) && token->getTargets().count(id) == 0)
                allTarget = false;
    std::vector<std::weak_ptr<int>> lives;
    for (CTokenInstance* token : acting)
        lives.push_back(token->lifeToken());
    // The life check sits in the inner loop because any single setTarget may end the acting
    // token's life.
    for (size_t i = 0; i < acting.size(); ++i)
        for (int id : shape)
            if (!lives[i].expired())
                acting[i]->setTarget(id, !allTarget, false);
    onTokenLayerChanged();
}

// --- Measuring ---------------------------------------------------------------------------------------------

void CTokenLayer::getMeasurePoint(const CTokenInstance* from, const CTokenInstance* to, int& x, int& y) const
{
    x = 0;
    y = 0;
    if (!m_container || !from)
        return;
    // The centre is the answer unless a better point is found. It stays for a token one square in
    // size, on a grid that is not square, and when there is no other token to measure to.
    x = from->getDestinationX();
    y = from->getDestinationY();
    CImageValue* image = m_control.getImage();
    if (!to || !image || from->getGridSize() == 1 || image->getGridType() != EGridType::Square)
        return;
    const int g = image->getGridSize();
    const int n = from->getGridSize();
    int left = 0, top = 0, right = 0, bottom = 0;
    // The token covers n squares around its centre: n = 3 on a 50 pixel grid at x = 200 reaches
    // from 125 to 275.
    if (n >= 2)
    {
        const int half = int(float(n) * 0.5f * float(g));
        left = x - half;
        top = y - half;
        // With both numbers odd, half is cut by half a pixel: n = 3 and g = 25 give 37 instead of
        // 37.5. Moving the corner by one makes x = 200 reach from 162 to 237.
        if ((n & 1) && (g & 1))
        {
            --left;
            --top;
        }
        right = left + n * g;
        bottom = top + n * g;
    }
    else
    {
        const CBitmap* picture = tokenPicture(from);
        if (!picture)
            return;
        // Under a scale lock the token is drawn at zoom divided by the lock scale. Taking the zoom
        // out again leaves one over the lock scale as its size in picture units.
        const float f = m_container->getScaleLock() && m_container->getLockScale() != 0.0f
                            ? 1.0f / m_container->getLockScale()
                            : 1.0f;
        const int w = int(float(picture->getWidth()) * from->getScale() * f);
        const int h = int(float(picture->getHeight()) * from->getScale() * f);
        left = x - w / 2;
        top = y - h / 2;
        right = left + w;
        bottom = top + h;
    }
    // These lead from an edge to the middle of the border square inside it: h2 from the left or
    // top, c2 from the right or bottom. A grid of 50 gives 25 and -25, a grid of 25 gives 12 and
    // -13.
    const int h2 = g / 2;
    const int c2 = -((g + 1) / 2);
    const int ax = from->getDestinationX(), ay = from->getDestinationY();
    const int bx = to->getDestinationX(), by = to->getDestinationY();
    // A line leaving through a corner, give or take a pixel, also has to move inwards along the
    // edge; elsewhere on the edge the shift is 0.
    auto alongX = [&](int px) { return std::abs(px - left) <= 1 ? h2 : std::abs(px - right) <= 1 ? c2 : 0; };
    auto alongY = [&](int py) { return std::abs(py - top) <= 1 ? h2 : std::abs(py - bottom) <= 1 ? c2 : 0; };
    bool hit = false;
    int px = 0, py = 0, mx = 0, my = 0;
    if (segmentsIntersect(ax, ay, bx, by, left, top, right, top, px, py))
    {
        hit = true;
        mx = px + alongX(px);
        my = py + h2;
    }
    else if (segmentsIntersect(ax, ay, bx, by, left, bottom, left, top, px, py))
    {
        hit = true;
        mx = px + h2;
        my = py + alongY(py);
    }
    else if (segmentsIntersect(ax, ay, bx, by, right, top, right, bottom, px, py))
    {
        // For the 3-square token at (200, 200) on a 50 pixel grid and a target at (500, 200), the
        // line leaves at (275, 200), and c2 takes it to (250, 200), inside the border square.
        hit = true;
        mx = px + c2;
        my = py + alongY(py);
    }
    // Tested apart from the chain above, so a crossing of the bottom edge replaces one found
    // before, as at a bottom corner.
    if (segmentsIntersect(ax, ay, bx, by, right, bottom, left, bottom, px, py))
    {
        hit = true;
        mx = px + alongX(px);
        my = py + c2;
    }
    // No edge is crossed when the other centre lies within this token's area; the centres are then
    // measured.
    if (!hit)
        return;
    const SImagePoint snapped = image->snapToGrid({mx, my});
    x = snapped.x;
    y = snapped.y;
}

// --- Drawing -----------------------------------------------------------------------------------------------

float CTokenLayer::tokenScaleFactor() const
{
    // Under a lock, tokens grow with the zoom and have their normal size where the zoom equals the
    // lock scale: zoom 1 with a lock of 0.5 gives factor 2. Without a lock, or with a lock scale
    // of 0, the factor is 1 and their screen size ignores the zoom.
    if (m_container && m_container->getScaleLock() && m_container->getLockScale() != 0.0f)
        return getViewZoom() / m_container->getLockScale();
    return 1.0f;
}

void CTokenLayer::drawUnderlays(CGraphics& graphics, const RECT& clip, int gridSize, int originX, int originY)
{
    if (!m_container)
        return;
    const float zoom = getViewZoom();
    const bool host = isHost();
    // From the top of the drawing order down: the token the user sees under the pointer is the one hit.
    const std::vector<CTokenInstance*>& tokens = m_container->getTokens();
    for (auto it = tokens.rbegin(); it != tokens.rend(); ++it)
    {
        CTokenInstance* token = *it;
        if (!token->isVisible() && !host)
            continue;
        // A snapped position takes precedence, so the underlay shows where the token would land.
        const bool snapped = token->hasSnappedPosition();
        const int cx = originX + int(float(snapped ? token->getSnappedX() : token->getDestinationX()) * zoom);
        const int cy = originY + int(float(snapped ? token->getSnappedY() : token->getDestinationY()) * zoom);
        for (const CTokenUnderlay& underlay : token->getUnderlays())
        {
            if ((underlay.modeFlags & int(ETokenUnderlayMode::Hover)) && !isHovered(token))
                continue;
            if ((underlay.modeFlags & int(ETokenUnderlayMode::GmOnly)) && !host)
                continue;
            // The stored size is the full width in squares. Size 3 on a 50 pixel grid at zoom 1
            // gives 75, and the square runs from centre - 75 to centre + 74. Below zoom 1 the
            // int(zoom) taken off the far edges is 0.
            const int half = int(float((gridSize * underlay.size) / 2) * zoom);
            RECT square{cx - half, cy - half, cx + half - int(zoom), cy + half - int(zoom)};
            RECT visible;
            // The rectangle is cut by hand because this drawing call is given no clip.
            if (intersectRect(visible, square, clip))
                graphics.drawRectangle(visible.left, visible.top, visible.right, visible.bottom,
                                       lineColour(underlay.colour), true);
        }
    }
}

void CTokenLayer::drawTokens(CGraphics& graphics, const RECT* clipIn)
{
    // Emptied before the early returns, so no token pointers of an earlier frame remain.
    m_lineSources.clear();
    if (!m_container || !m_control.getImage())
        return;
    SFrame frame;
    frame.clip = getViewRect();
    if (clipIn && !intersectRect(frame.clip, frame.clip, *clipIn))
        return;
    if (isRectEmpty(frame.clip))
        return;
    // Matched by popFont at the end. The early returns stand above this line, so the font stack
    // stays balanced.
    graphics.pushFont();
    const std::string fontName =
        gDistanceSettings.m_font.empty() ? "modcollectorlabel" : gDistanceSettings.m_font;
    // If the font cannot be found, the one already set stays in use.
    if (CTextState* font = gAssetManager.findFont(fontName))
        graphics.setFont(font);

    // Read once per frame, so tokens and target lines agree on zoom, origin and rights.
    frame.zoom = getViewZoom();
    frame.scaleFactor = tokenScaleFactor();
    getViewOrigin(frame.originX, frame.originY);
    frame.host = isHost();
    frame.image = m_control.getImage();
    frame.arrowhead = ensureArrowheadBitmap();
    // Script handlers run while drawing. If this counter differs afterwards, the token pointers
    // may be stale and the pass has to stop.
    frame.listChanges = m_container->getListChanges();
    const std::vector<CTokenInstance*>& tokens = m_container->getTokens();
    // Each token is measured and drawn in one visit, so its state is read from memory once; its overlays
    // need no other token's geometry, and nothing is kept of it (target lines, drawn after all tokens,
    // measure their few ends again). The tokens a few places ahead are asked for meanwhile.
    constexpr size_t kAhead = 8;
    // Starts off the first eight tokens; the main loop then asks for the one eight places ahead,
    // so each is requested once.
    for (size_t i = 0; i < tokens.size() && i < kAhead; ++i)
        tokens[i]->prefetchFrameState();
    // Turns false when a script handler changed the token list, which ends the loop.
    bool whole = true;
    for (size_t i = 0; i < tokens.size() && whole; ++i)
    {
        if (i + kAhead < tokens.size())
            tokens[i + kAhead]->prefetchFrameState();
        CTokenInstance* token = tokens[i];
        SGeometry geometry;
        if (!measureToken(token, frame, geometry))
            continue;
        whole = drawTokenOverlays(graphics, token, geometry, frame);
        if (showsTargets(token))
            m_lineSources.push_back(token);
    }
    // After a pass that was cut short, the collected line sources may include deleted tokens, so
    // no lines are drawn.
    if (whole)
        drawTargetLines(graphics, frame);
    graphics.popFont();
}

bool CTokenLayer::isSelected(const CTokenInstance* token) const
{
    return !m_selection.empty() && m_selection.count(token->getId()) != 0;
}

// Hovering or selecting a token shows its targets in any case. Its own setting to show them counts
// only while nothing is selected.
bool CTokenLayer::showsTargets(const CTokenInstance* token) const
{
    return token->hasTargets() &&
           (isHovered(token) || isSelected(token) || (token->areTargetsVisible() && m_selection.empty()));
}

// Works out where and how large the token appears in this frame; false means it is not drawn. The
// picture is filled in last, so it stays null on failure.
bool CTokenLayer::measureToken(const CTokenInstance* token, const SFrame& frame, SGeometry& geometry) const
{
    geometry.picture = nullptr;
    if (!token->getPrototype() || (!token->isVisible() && !frame.host))
        return false;
    CBitmap* picture = tokenPicture(token);
    if (!picture)
        return false;
    geometry.scale = token->getScale() * frame.scaleFactor;
    // Converting a negative float to unsigned is undefined, hence the lower bound of 0. The check
    // below then drops tokens smaller than one pixel.
    geometry.width = unsigned(std::max(0.0f, geometry.scale * float(picture->getWidth())));
    geometry.height = unsigned(std::max(0.0f, geometry.scale * float(picture->getHeight())));
    if (geometry.width == 0 || geometry.height == 0)
        return false;
    // A dragged token is measured at its drag anchor, any other at its current position.
    const int px = token->isDragging() ? token->getDragAnchorX() : token->getCurrentX();
    const int py = token->isDragging() ? token->getDragAnchorY() : token->getCurrentY();
    geometry.centreX = frame.originX + int(float(px) * frame.zoom);
    geometry.centreY = frame.originY + int(float(py) * frame.zoom);
    geometry.picture = picture;
    return true;
}

// Draws one token with all that belongs to it, from the bottom up. False means a script changed
// the token list, and the caller must stop using its pointers.
bool CTokenLayer::drawTokenOverlays(CGraphics& graphics, CTokenInstance* token, const SGeometry& g,
                                    const SFrame& frame)
{
    // A token that is being dragged is drawn without the control's clip, so it shows outside it.
    const RECT* clip = token->isDragging() ? nullptr : &frame.clip;
    const float zoom = frame.zoom;
    CImageValue* image = frame.image;

    const auto& path = token->getPendingPath();
    if (!path.empty())
    {
        // The sums stay in picture units and are scaled afresh for each point, so rounding does
        // not pile up: three steps of 1 at zoom 0.5 end at 1, while scaling each step would give
        // 0.
        int x = g.centreX, y = g.centreY, sumX = 0, sumY = 0;
        std::vector<SImagePoint> offsets;
        for (const auto& [dx, dy] : path)
        {
            sumX += dx;
            sumY += dy;
            offsets.push_back({dx, dy});
            const int nx = g.centreX + int(float(sumX) * zoom);
            const int ny = g.centreY + int(float(sumY) * zoom);
            // The black line lies one pixel down and to the right of the white one drawn after it
            // and acts as its shadow.
            graphics.drawLine(x + 1, y + 1, nx + 1, ny + 1, lineColour(0x000000), 2.0f, clip);
            graphics.drawLine(x, y, nx, ny, lineColour(0xFFFFFF), 2.0f, clip);
            x = nx;
            y = ny;
        }
        std::string label;
        lua_State* L = gScriptState;
        bool answered = false;
        if (L && lua_checkstack(L, 8))
        {
            const int top = lua_gettop(L);
            if (pushScriptHandler(L, static_cast<CWindowControl*>(&m_control), "onMeasureVector"))
            {
                token->pushScriptObject();
                lua_createtable(L, int(offsets.size()), 0);
                int index = 0;
                for (const SImagePoint& offset : offsets)
                {
                    lua_createtable(L, 0, 2);
                    lua_pushinteger(L, offset.x);
                    lua_setfield(L, -2, "x");
                    lua_pushinteger(L, offset.y);
                    lua_setfield(L, -2, "y");
                    lua_rawseti(L, -2, ++index);
                }
                if (callScriptProtected(L, 2, 1))
                {
                    const int type = lua_type(L, -1);
                    // Numbers are accepted as well as texts. An empty text also counts as an
                    // answer and leaves the path without a label.
                    if (type == LUA_TSTRING || type == LUA_TNUMBER)
                    {
                        label = lua_tostring(L, -1);
                        answered = true;
                    }
                }
            }
            lua_settop(L, top);
            // Checked after the handler and before the token is used again, since the handler may
            // have deleted it.
            if (m_container->getListChanges() != frame.listChanges)
                return false;
        }
        // Without an answer from the script the image formats the distance itself.
        if (!answered && image)
            label = image->formatPathDistance(offsets);
        if (!label.empty())
            graphics.drawTextOutlinedCentered(x, y - 10, label, kWhite, clip);
        if (isHovered(token))
        {
            // Marks the end of the path as a handle while the token is hovered, a white square on
            // a dark border. hitToken accepts a somewhat larger area around the same point.
            graphics.drawRectangle(x - 4, y - 4, x + 6, y + 6, lineColour(kShadow), true);
            graphics.drawRectangle(x - 3, y - 3, x + 5, y + 5, lineColour(kWhite), true);
        }
    }

    uint32_t tint = kWhite;
    // Hidden wins over dragged. Only the host gets this far with a hidden token, as measureToken
    // turns it away for others.
    if (!token->isVisible())
        tint = 0x4FFFFFFF;
    else if (token->isDragging())
        tint = 0x2FFFFFFF;

    const int left = g.centreX - int(g.width / 2);
    const int top = g.centreY - int(g.height / 2);
    // Where a snapped drag would put the token.
    if (token->hasSnappedPosition() && (token->getSnappedX() != token->getDestinationX() ||
                                        token->getSnappedY() != token->getDestinationY()))
    {
        const int sx = frame.originX + int(float(token->getSnappedX()) * zoom);
        const int sy = frame.originY + int(float(token->getSnappedY()) * zoom);
        drawPicture(graphics, g.picture, sx - int(g.width / 2), sy - int(g.height / 2), g.scale, 0.0f,
                    0x7F7F7F7F, clip);
    }
    // Offset by (1, 2) and drawn before the picture, so it shows as a shadow. Hidden and dragged
    // tokens cast none.
    if (token->isVisible() && !token->isDragging())
        drawPicture(graphics, g.picture, left + 1, top + 2, g.scale, 0.0f, kShadow, clip);

    const int radius = token->getPrototype() ? token->getPrototype()->getOpaqueRadius() : 0;
    // The radius is in unscaled picture pixels, with a margin of 5. A radius of 30 at scale 2
    // gives 70, the distance from the centre to the corner where the highlight and ring are
    // placed.
    const int r = int(g.scale * float(radius + 5));
    const bool selected = isSelected(token);
    if (token->isActive())
        if (CBitmap* highlight = token->getHighlightBitmap())
            drawPicture(graphics, highlight, g.centreX - r, g.centreY - r, g.scale, 0.0f, 0x7FFFFFFF, clip);
    if (selected)
        if (CBitmap* highlight = token->getHighlightBitmap())
            drawPicture(graphics, highlight, g.centreX - r, g.centreY - r, g.scale, 0.0f, kShadow, clip);
    // A token that targets itself gets a ring, because drawTargetLines skips a line from a token
    // to itself.
    if (showsTargets(token) && (frame.host || token->isModifiable()) &&
        token->getTargets().count(token->getId()) != 0)
        if (CBitmap* ring = token->getTargetRingBitmap())
            drawPicture(graphics, ring, g.centreX - r, g.centreY - r, g.scale, 0.0f, tint, clip);

    drawPicture(graphics, g.picture, left, top, g.scale, 0.0f, tint, clip);

    CBitmap* arrow = frame.arrowhead;
    if (!token->isDragging() && token->getOrientationMode() == int(ETokenOrientationMode::Facing) && arrow)
    {
        const int count = m_container->getOrientationCount();
        // One step is a whole number of degrees: 8 directions make 45 each, so orientation 3 is
        // 135.
        int degrees = count > 0 ? (360 / count) * token->getOrientation() : 0;
        // Row hexes have their six directions turned by half a step, so orientation 1 is 60 + 30 =
        // 90 degrees.
        if (count == 6 && image && image->getGridType() == EGridType::HexRow)
            degrees += 30;
        const float angle = float(degrees) * kDegrees;
        float sine = std::sin(angle), cosine = std::cos(angle);
        // At right angles float trigonometry leaves a tiny remainder instead of 0. If negative,
        // std::floor below would make it -1 and shift the arrow by a pixel.
        if (std::fabs(sine) < 0.0001f)
            sine = 0.0f;
        if (std::fabs(cosine) < 0.0001f)
            cosine = 0.0f;
        // The arrow is 40% of a grid square high, or 20% of the token's width without a grid. On a
        // 50 pixel grid a 10 pixel arrowhead is scaled by 2.
        const float base =
            image && image->getGridSize() > 0 ? float(image->getGridSize()) * 0.4f : float(g.width) * 0.2f;
        const float arrowScale = arrow->getHeight() > 0 ? base / float(arrow->getHeight()) : 1.0f;
        const unsigned d = unsigned(std::max(0.0f, float(radius) * g.scale));
        // Puts the arrow on the edge of the opaque circle: the offset is sine times d to the right
        // and cosine times d upwards, so 0 degrees is up and 90 is right.
        const int x = g.centreX - int(unsigned(float(arrow->getWidth()) * arrowScale) / 2) -
                      int(std::floor(-sine * float(d)));
        const int y = g.centreY - int(unsigned(float(arrow->getHeight()) * arrowScale) / 2) -
                      int(std::floor(cosine * float(d)));
        drawPicture(graphics, arrow, x, y, arrowScale, angle, 0xFFFFFF00, clip);
    }
    // Widgets come last and so lie over the picture and the arrow.
    if (token->hasWidgets())
    {
        const RECT owner{left, top, left + int(g.width), top + int(g.height)};
        token->drawWidgetsScaled(graphics, owner, frame.scaleFactor, clip);
    }
    return true;
}

void CTokenLayer::drawTargetLines(CGraphics& graphics, const SFrame& frame)
{
    CBitmap* arrow = frame.arrowhead;
    CImageValue* image = frame.image;
    const float zoom = frame.zoom;
    const bool host = frame.host;
    const RECT& clip = frame.clip;
    for (CTokenInstance* from : m_lineSources)
    {
        SGeometry gs;
        // Users see lines only from tokens they may modify, the host from all but dragged ones.
        if (from->isDragging() || (!from->isModifiable() && !host) || !measureToken(from, frame, gs))
            continue;
        // A copy: a script's label may change the targets.
        const std::set<int> targets = from->getTargets();
        for (int id : targets)
        {
            // A target id can outlive its token, so null is expected here.
            CTokenInstance* to = m_container->findToken(id);
            if (!to || to == from || to->isDragging())
                continue;
            SGeometry gt;
            if (!measureToken(to, frame, gt))
                continue;
            int sx = gs.centreX, sy = gs.centreY, ex = gt.centreX, ey = gt.centreY;
            const float a1 = std::atan2(float(ey - sy), float(ex - sx));
            const float a2 = std::atan2(float(sy - ey), float(sx - ex));
            // The arrowhead points up when unrotated, so a quarter turn is added to the line's
            // direction.
            const float theta = a1 + 1.5707964f;
            // Two tokens that target each other would get lines on top of one another. Each line
            // moves 4 pixels to its own side, and as their directions are opposite they end up
            // about 8 apart.
            if (to->getTargets().count(from->getId()) != 0)
            {
                const int ox = int(4.0f * std::cos(theta));
                const int oy = int(4.0f * std::sin(theta));
                sx += ox;
                sy += oy;
                ex += ox;
                ey += oy;
            }
            const int radiusFrom = from->getPrototype() ? from->getPrototype()->getOpaqueRadius() : 0;
            const int radiusTo = to->getPrototype() ? to->getPrototype()->getOpaqueRadius() : 0;
            // Line ends keep clear of the pictures. With radius 30 and scale 1, rS is 35 and rT is
            // 39 with its extra 4, so centres 200 apart leave a line of 126 pixels.
            const unsigned rS = unsigned(std::max(0.0f, float(radiusFrom + 5) * gs.scale));
            const unsigned rT = unsigned(std::max(0.0f, float(radiusTo + 5) * gt.scale)) + 4;
            const float dx = float(ex - sx), dy = float(ey - sy);
            const unsigned length = unsigned(std::sqrt(dx * dx + dy * dy));
            // The tokens are too close for a line, so the arrowhead alone is drawn, halfway
            // between the centres and without a label.
            if (rS + rT > length)
            {
                if (!arrow)
                    continue;
                const int half = int(length / 2);
                const int mx = ex + int(float(half) * std::cos(a2));
                const int my = ey + int(float(half) * std::sin(a2));
                drawPicture(graphics, arrow, mx - 5, my - 5, 1.25f, theta, kShadow, &clip);
                drawPicture(graphics, arrow, mx - 4, my - 4, 1.0f, theta, kWhite, &clip);
                continue;
            }
            const int ax = sx + int(float(rS) * std::cos(a1)), ay = sy + int(float(rS) * std::sin(a1));
            const int bx = ex + int(float(rT) * std::cos(a2)), by = ey + int(float(rT) * std::sin(a2));
            // Both shadow parts come before their white counterparts, wider and slightly offset,
            // which gives line and arrowhead a dark rim.
            graphics.drawLine(ax, ay, bx, by, lineColour(kShadow), 4.0f, &clip);
            if (arrow)
                drawPicture(graphics, arrow, bx - 5, by - 5, 1.25f, theta, kShadow, &clip);
            graphics.drawLine(ax, ay, bx, by, lineColour(kWhite), 2.0f, &clip);
            if (arrow)
                drawPicture(graphics, arrow, bx - 4, by - 4, 1.0f, theta, kWhite, &clip);
            // Without a grid there is no unit to measure in, so the line gets no label and the
            // script is not asked.
            if (!image || image->getGridSize() == 0)
                continue;
            int p1x = 0, p1y = 0, p2x = 0, p2y = 0;
            // Each end is measured towards the other, so for large tokens the distance runs
            // between the facing border squares instead of the centres.
            getMeasurePoint(from, to, p1x, p1y);
            getMeasurePoint(to, from, p2x, p2y);
            std::string label;
            bool answered = false;
            lua_State* L = gScriptState;
            if (L && lua_checkstack(L, 10))
            {
                const int top = lua_gettop(L);
                if (pushScriptHandler(L, static_cast<CWindowControl*>(&m_control), "onMeasurePointer"))
                {
                    // The handler gets the length in screen pixels but the two end points in
                    // picture units. Unlike with onMeasureVector, only a text is taken as the
                    // answer.
                    lua_pushinteger(L, int(length));
                    lua_pushstring(L, "arrow");
                    lua_pushinteger(L, p1x);
                    lua_pushinteger(L, p1y);
                    lua_pushinteger(L, p2x);
                    lua_pushinteger(L, p2y);
                    if (callScriptProtected(L, 6, 1) && lua_type(L, -1) == LUA_TSTRING)
                    {
                        label = lua_tostring(L, -1);
                        answered = true;
                    }
                }
                lua_settop(L, top);
                // The handler may have deleted either token, so the remaining lines of this frame
                // are given up.
                if (m_container->getListChanges() != frame.listChanges)
                    return;
            }
            if (!answered)
                label = image->formatDistance({p1x, p1y}, {p2x, p2y});
            if (!label.empty())
            {
                // Starts from the middle of the visible line and moves 2 * zoom pixels sideways:
                // for a line to the right at zoom 1, the label sits 2 pixels lower.
                const int lx = ax + (bx - ax) / 2 - int(std::floor(2.0f * zoom * std::sin(a1)));
                const int ly = ay + (by - ay) / 2 + int(std::floor(2.0f * zoom * std::cos(a1)));
                graphics.drawTextOutlinedCentered(lx, ly, label, kWhite, &clip);
            }
        }
    }
}
