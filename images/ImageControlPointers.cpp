// The image control's pointer layer: placing and editing pointers with the mouse, the pointer under the
// mouse, the quick pointer of both buttons, the script events that snap, label and build pointers, and
// drawing the cells and labels of pointers and the pointers themselves.
#include "images/ImageControl.h"
#include "images/ImageControlInput.h"

#include "content/AssetManager.h"
#include "content/DistanceSettings.h"
#include "images/ImagePointerArea.h"
#include "images/ImageStroke.h"
#include "images/ImageValue.h"
#include "images/PointerInstance.h"
#include "platform/Messages.h"
#include "protocol/IdentityLookup.h"
#include "protocol/NetManager.h"
#include "protocol/NetUser.h"
#include "render/Bitmap.h"
#include "render/Graphics.h"
#include "script/ScriptEngine.h"
#include "windows/MouseTargetHost.h"

#include <lua.hpp>

#include <cmath>
#include <limits>

using namespace imageinput;

namespace
{
// The name a pointer's type has in the script events.
std::string pointerTypeName(int type, const std::string& customType)
{
    switch (type)
    {
    case 1:
        return "arrow";
    case 2:
        return "circle";
    case 3:
        return "cone";
    case 4:
        return "rectangle";
    case 5:
        return customType;
    default:
        return "none";
    }
}

// The straight-line distance in image pixels: (0, 0) to (3, 4) gives 5. handlePointerDrag uses it
// to see whether a press landed on an end of a pointer.
double pointDistance(SImagePoint a, SImagePoint b)
{
    return std::hypot(double(a.x - b.x), double(a.y - b.y));
}

// A table holding numbers at 1 and 2 (the value at the index).
bool readScriptPair(lua_State* L, int index, float& x, float& y)
{
    if (!lua_istable(L, index))
        return false;
    // Each push moves the top of the stack, so the index must be an absolute one; a negative index
    // would name another slot at the second read. The callers pass lua_gettop or a sum built on
    // it.
    lua_rawgeti(L, index, 1);
    lua_rawgeti(L, index, 2);
    // lua_type is asked instead of lua_isnumber, so a numeric text such as "12" is refused. Both
    // values must be numbers before x or y is written.
    const bool numbers = lua_type(L, -2) == LUA_TNUMBER && lua_type(L, -1) == LUA_TNUMBER;
    if (numbers)
    {
        x = float(lua_tonumber(L, -2));
        y = float(lua_tonumber(L, -1));
    }
    lua_pop(L, 2);
    return numbers;
}
} // namespace

// Finds the name under which this user's pointers are kept. The host owns its pointers under the
// empty name, so a client whose identity is unknown or has an empty id gets false and can't act
// under the host's name.
bool CImageControl::pointerOwner(std::string& owner) const
{
    owner.clear();
    if (isHost())
        return true;
    IIdentityLookup* lookup = identityLookupSeam().get();
    CNetUser* local = CNetUser::getLocalUser();
    SIdentityFacts facts;
    if (!lookup || !local || !lookup->findActiveIdentityFacts(local->getName(), facts))
        return false;
    owner = facts.id;
    return !owner.empty();
}

// The result holds plain addresses and keeps nothing alive. A caller that runs scripts while
// walking it must ask isLivePointer before it touches an entry.
std::vector<CPointerInstance*> CImageControl::pointerSnapshot() const
{
    std::vector<CPointerInstance*> pointers;
    if (m_image)
        for (const auto& pointer : m_image->pointers())
            pointers.push_back(pointer.get());
    return pointers;
}

// Compares addresses and never reads through the argument, so it can be asked about a pointer that
// has already been destroyed.
bool CImageControl::isLivePointer(const CPointerInstance* pointer) const
{
    if (!m_image)
        return false;
    for (const auto& live : m_image->pointers())
        if (live.get() == pointer)
            return true;
    return false;
}

// The host may change every pointer, a client those stored under its own name. The owner comes
// from pointerOwner, which must have answered true first.
bool CImageControl::mayChangePointer(const CPointerInstance& pointer, const std::string& owner) const
{
    return isHost() || pointer.m_owner == owner;
}

// Clears the addresses the control remembers, so that none outlives its pointer. m_editing stays
// set on purpose of the drag code: handlePointerDrag meets it with a null m_editedPointer and ends
// the drag there.
void CImageControl::onPointerRemoved(CPointerInstance* pointer)
{
    if (m_hoveredPointer == pointer)
        m_hoveredPointer = nullptr;
    if (m_editedPointer == pointer)
        m_editedPointer = nullptr;
}

// Removes the half-placed pointer of a drag that was broken off. The quick pointer has id 0 and is
// left in place; deleteQuickPointer takes that one away. The remembered id is forgotten in either
// case.
void CImageControl::dropPlacedPointer()
{
    std::string owner;
    if (m_placingId && m_image && pointerOwner(owner) && *m_placingId != 0 &&
        m_image->find(owner, *m_placingId))
        m_image->deletePointer(owner, *m_placingId, true);
    m_placingId.reset();
}

// Undoes whatever drag is running: a pointer being placed is dropped, and one being edited gets
// back the four coordinates saved in m_editedFrom when it was grabbed.
void CImageControl::cancelPointerDrag()
{
    dropPlacedPointer();
    if (m_editing && m_editedPointer && isLivePointer(m_editedPointer))
    {
        m_editedPointer->m_startX = m_editedFrom[0];
        m_editedPointer->m_startY = m_editedFrom[1];
        m_editedPointer->m_endX = m_editedFrom[2];
        m_editedPointer->m_endY = m_editedFrom[3];
        // The restored coordinates need a new shape too; for a custom pointer this flag makes
        // drawPointers ask the script again.
        m_editedPointer->m_shapeDirty = true;
    }
    m_editing = false;
    m_editedPointer = nullptr;
}

// The quick pointer is the one with id 0 under the user's own name, so there is at most one to
// look for here. The answer is false when there was nothing to delete.
bool CImageControl::deleteQuickPointer()
{
    std::string owner;
    if (!m_image || !pointerOwner(owner) || !m_image->find(owner, 0))
        return false;
    m_image->deletePointer(owner, 0, false);
    invalidateWindow();
    return true;
}

// Moves both ends to the grid, by the script's onPointerSnap if it has one, otherwise by the
// image. Once the script function is found the image's snapping is skipped, even if the call fails
// or gives a wrong answer; the points then stay as they were.
void CImageControl::snapPointer(SImagePoint& start, SImagePoint& end, int type, const std::string& customType)
{
    if (!m_image || m_image->getGridSnap() == int(EGridSnap::Off))
        return;
    lua_State* L = gScriptState;
    if (L && hasScriptObject() && pushScriptFunction("onPointerSnap"))
    {
        // This remembers the lower of the two top slots. Cutting the stack to face - 1 at the end
        // removes both and everything above them, whether the call succeeded or not.
        const int face = lua_gettop(L) - 1;
        for (int value : {start.x, start.y, end.x, end.y})
            lua_pushinteger(L, value);
        lua_pushstring(L, pointerTypeName(type, customType).c_str());
        if (callScriptProtected(L, 5, 4))
        {
            bool numbers = true;
            // The four results lie at -4 to -1 as start x, start y, end x, end y. One that is not
            // a number discards the whole answer, so a point is never half replaced.
            for (int index = -4; index < 0; ++index)
                numbers = numbers && lua_type(L, index) == LUA_TNUMBER;
            if (numbers)
            {
                constexpr int kLimit = CImageStroke::kMaxCoordinate;
                start = {clampScriptNumber(lua_tonumber(L, -4), -kLimit, kLimit),
                         clampScriptNumber(lua_tonumber(L, -3), -kLimit, kLimit)};
                end = {clampScriptNumber(lua_tonumber(L, -2), -kLimit, kLimit),
                       clampScriptNumber(lua_tonumber(L, -1), -kLimit, kLimit)};
            }
        }
        lua_settop(L, face - 1);
        return;
    }
    m_image->snapPoint(start);
    m_image->snapPoint(end);
}

// The script's onMeasurePointer may word the label; without it, or when it returns neither text
// nor number, the image formats the distance. An empty text counts as an answer and makes
// drawPointerAreas draw no label.
std::string CImageControl::pointerLabel(const CPointerInstance& pointer, float length)
{
    lua_State* L = gScriptState;
    if (L && hasScriptObject() && pushScriptFunction("onMeasurePointer"))
    {
        const int face = lua_gettop(L) - 1;
        // The script gets whole units: a length of 7.9 arrives as 7.
        lua_pushinteger(L, int(length));
        lua_pushstring(L, pointerTypeName(pointer.m_type, pointer.m_customType).c_str());
        for (int value : {pointer.m_startX, pointer.m_startY, pointer.m_endX, pointer.m_endY})
            lua_pushinteger(L, value);
        std::string label;
        bool answered = false;
        if (callScriptProtected(L, 6, 1) &&
            (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER))
        {
            size_t size = 0;
            // The text belongs to Lua and may go once its value leaves the stack, so it is copied
            // with its size before the stack is cut back.
            const char* text = lua_tolstring(L, -1, &size);
            label.assign(text, size);
            answered = true;
        }
        lua_settop(L, face - 1);
        if (answered)
            return label;
    }
    return m_image->formatPointerDistance(pointer);
}

// Asks the script for the shape of a custom pointer. It returns three values: a table of curves, a
// pair for the label offset and a boolean for the arrowhead. If the call fails or the curves are
// malformed, the pointer keeps its former shape, label offset and arrowhead.
void CImageControl::buildCustomPointer(CPointerInstance& pointer)
{
    lua_State* L = gScriptState;
    if (!L || !hasScriptObject() || !pushScriptFunction("onBuildCustomPointer"))
        return;
    const int face = lua_gettop(L) - 1;
    for (int value : {pointer.m_startX, pointer.m_startY, pointer.m_endX, pointer.m_endY})
        lua_pushinteger(L, value);
    lua_pushstring(L, pointer.m_customType.c_str());
    if (!callScriptProtected(L, 5, 3))
    {
        lua_settop(L, face - 1);
        return;
    }
    // The three results end at the top of the stack, so the first is two below it. The absolute
    // index stays right while the loop pushes keys and entries.
    const int curvesAt = lua_gettop(L) - 2;
    std::vector<CPointerInstance::SCurve> curves;
    bool wellFormed = lua_istable(L, curvesAt);
    if (wellFormed)
    {
        lua_pushnil(L);
        // lua_next promises no order, so the curves may be stored in another order than the script
        // listed them. An empty table is well formed and leaves the pointer without curves.
        while (wellFormed && lua_next(L, curvesAt) != 0)
        {
            CPointerInstance::SCurve curve;
            const int entry = lua_gettop(L);
            wellFormed = lua_istable(L, entry);
            // Each curve is a table of four points, and each point a table of two numbers. Lua
            // counts from 1, the arrays from 0.
            for (int point = 0; wellFormed && point < 4; ++point)
            {
                lua_rawgeti(L, entry, point + 1);
                wellFormed = readScriptPair(L, lua_gettop(L), curve.x[point], curve.y[point]);
                lua_pop(L, 1);
            }
            // Takes off the entry and leaves its key, which lua_next needs to find the following
            // one.
            lua_pop(L, 1);
            if (wellFormed)
                curves.push_back(curve);
        }
        // A malformed entry left its key on the stack.
        lua_settop(L, curvesAt + 2);
    }
    // The curves were gathered in a local list, so a bad entry in the middle can't leave a mixture
    // of old and new ones. The other two results are optional, and each keeps its old value when
    // it has the wrong type.
    if (wellFormed)
    {
        pointer.m_curves = std::move(curves);
        float x = 0.0f, y = 0.0f;
        if (readScriptPair(L, curvesAt + 1, x, y))
        {
            pointer.m_labelX =
                clampScriptNumber(x, -CImageStroke::kMaxCoordinate, CImageStroke::kMaxCoordinate);
            pointer.m_labelY =
                clampScriptNumber(y, -CImageStroke::kMaxCoordinate, CImageStroke::kMaxCoordinate);
        }
        if (lua_isboolean(L, curvesAt + 2))
            pointer.m_endArrowhead = lua_toboolean(L, curvesAt + 2) != 0;
    }
    lua_settop(L, face - 1);
}

// Finds the nearest pointer this user may change and makes it the hovered one. A user without a
// known owner name hovers nothing.
void CImageControl::updateHoveredPointer(UiPoint desktop)
{
    CPointerInstance* found = nullptr;
    std::string owner;
    if (m_image && !m_image->pointers().empty() && pointerOwner(owner))
    {
        const UiPoint origin = imageOrigin();
        const float zoom = m_view.zoom();
        const SPointerPoint mouse{int((desktop.x - origin.x) / zoom), int((desktop.y - origin.y) / zoom)};
        // The reach is 20 pixels on screen, turned into image pixels: 10 at zoom 2 and 40 at zoom
        // 0.5. Since a hit must be strictly nearer than the best so far, the earlier pointer wins
        // a tie.
        int best = int(20 / zoom);
        for (const auto& pointer : m_image->pointers())
        {
            if (!mayChangePointer(*pointer, owner))
                continue;
            const int distance = pointer->hitDistance(mouse);
            if (distance < best)
            {
                best = distance;
                found = pointer.get();
            }
        }
    }
    if (found != m_hoveredPointer)
    {
        m_hoveredPointer = found;
        invalidateWindow();
    }
}

// Handles one step of a mouse drag: it starts a quick pointer, places a new pointer or edits an
// existing one. True means the drag was used here; false leaves it to the caller. Any code other
// than kDragMove finishes the drag.
bool CImageControl::handlePointerDrag(int code, uint32_t keyFlags, UiPoint press, UiPoint current)
{
    std::string owner;
    if (!pointerOwner(owner))
        return false;
    const UiPoint origin = imageOrigin();
    const float zoom = m_view.zoom();
    auto toImage = [&](UiPoint p) {
        // Takes off the image's origin, then the zoom, and cuts the fraction: with the origin at
        // 100 and zoom 2, a mouse at 151 is image pixel 25.
        return SImagePoint{int((p.x - origin.x) / zoom), int((p.y - origin.y) / zoom)};
    };
    const bool bothButtons = held(keyFlags, qmplat::kMkLButton) && held(keyFlags, qmplat::kMkRButton);
    // Pressing both buttons starts a quick pointer unless a pointer is already being edited or
    // placed. Control is asked before Alt and Alt before Shift, so the first one held decides the
    // shape.
    if (!m_editing && m_tool.mode() != EImageCursorMode::kPointer && bothButtons)
    {
        if (held(keyFlags, qmplat::kMkControl))
            m_pointerType = 2;
        else if (keyDown(qmplat::kVkMenu))
            m_pointerType = 3;
        else if (held(keyFlags, qmplat::kMkShift))
            m_pointerType = 4;
        else
            m_pointerType = 1;
        m_customTypeName.clear();
        setCursorMode(EImageCursorMode::kPointer);
        m_tool.setQuickPointer(true);
    }
    if (m_tool.mode() == EImageCursorMode::kPointer)
    {
        // Both ends are worked out afresh from the press and the present mouse position, so
        // snapping does not add up over the moves.
        SImagePoint start = toImage(press);
        SImagePoint end = toImage(current);
        snapPointer(start, end, m_pointerType, m_customTypeName);
        // The next id is read but not used up while the drag lasts, so every move replaces the
        // same pointer instead of adding another.
        const int32_t id = m_tool.isQuickPointer() ? 0 : m_image->getNextId();
        CPointerInstance* pointer =
            m_image->addOrReplace(owner, id, start.x, start.y, end.x, end.y, m_pointerType, m_customTypeName);
        m_placingId = id;
        if (code != kDragMove)
        {
            // The pointer is finished, so its id must be forgotten or a later dropPlacedPointer
            // would delete it. It is sent once here, not on each move.
            m_placingId.reset();
            if (pointer)
                m_image->sendPointer(*pointer, nullptr);
            m_image->setNextId(m_image->getNextId() + 1);
            setCursorMode(EImageCursorMode::kNone);
        }
        invalidateWindow();
        return true;
    }

    const uint32_t buttons = keyFlags & (qmplat::kMkLButton | qmplat::kMkRButton | qmplat::kMkMButton);
    // The left button must be down without the right or middle one; Control and Shift do not
    // matter, as they are masked out.
    if (!m_editing && buttons == qmplat::kMkLButton)
    {
        const SImagePoint at = toImage(press);
        // An end can be grabbed within 10 screen pixels, which is 5 image pixels at zoom 2.
        const double radius = 10 / zoom;
        // The loop runs to the end, so the last match wins, which is also the one drawn later. The
        // start is tested first: on a pointer so short that both ends are in reach, the whole
        // pointer is moved.
        for (const auto& pointer : m_image->pointers())
        {
            if (!mayChangePointer(*pointer, owner))
                continue;
            if (pointDistance(at, {pointer->m_startX, pointer->m_startY}) < radius)
            {
                m_editedPointer = pointer.get();
                m_editWhole = true;
            }
            else if (pointDistance(at, {pointer->m_endX, pointer->m_endY}) < radius)
            {
                m_editedPointer = pointer.get();
                m_editWhole = false;
            }
        }
        m_editing = m_editedPointer != nullptr;
        if (m_editing)
        {
            // cancelPointerDrag puts these back.
            m_editedFrom[0] = m_editedPointer->m_startX;
            m_editedFrom[1] = m_editedPointer->m_startY;
            m_editedFrom[2] = m_editedPointer->m_endX;
            m_editedFrom[3] = m_editedPointer->m_endY;
        }
    }
    if (!m_editing)
        return false;
    CPointerInstance* pointer = m_editedPointer;
    if (!pointer)
    {
        // The pointer went while it was dragged.
        m_editing = false;
        return true;
    }
    SImagePoint start{pointer->m_startX, pointer->m_startY};
    SImagePoint end{pointer->m_endX, pointer->m_endY};
    const SImagePoint at = toImage(current);
    if (m_editWhole)
    {
        // The start follows the mouse and the end keeps its distance from it. Snapping could move
        // the two ends differently, so the end is set again from the snapped start: with an offset
        // of (30, 0) and a start snapped to (50, 10), it becomes (80, 10).
        const int dx = end.x - start.x, dy = end.y - start.y;
        start = at;
        end = {at.x + dx, at.y + dy};
        snapPointer(start, end, pointer->m_type, pointer->m_customType);
        end = {start.x + dx, start.y + dy};
    }
    else
    {
        end = at;
        // The start is passed as well, so snapping may move it even though just the end is being
        // dragged.
        snapPointer(start, end, pointer->m_type, pointer->m_customType);
    }
    pointer->m_startX = start.x;
    pointer->m_startY = start.y;
    pointer->m_endX = end.x;
    pointer->m_endY = end.y;
    pointer->m_shapeDirty = true;
    if (code != kDragMove)
    {
        m_image->sendPointer(*pointer, nullptr);
        m_editing = false;
        m_editedPointer = nullptr;
    }
    invalidateWindow();
    return true;
}

// Draws the grid cells each pointer covers, tinted in its owner's colour, and then its label.
// Without a grid there are neither cells nor labels.
void CImageControl::drawPointerAreas(CGraphics& graphics, const RECT& clip)
{
    const int g = m_image->getGridSize();
    if (g <= 0)
        return;
    // One white cell is kept between draws and rebuilt when the grid size changes. If it can't be
    // made it stays null: the cells are left out, the labels still appear, and the next draw tries
    // again.
    if (!m_cellBitmap || m_cellBitmap->getWidth() != g)
    {
        delete m_cellBitmap;
        m_cellBitmap = new CBitmap;
        if (m_cellBitmap->create(g, g, false, false) && m_cellBitmap->lock())
        {
            for (int y = 0; y < g; ++y)
                for (int x = 0; x < g; ++x)
                {
                    m_cellBitmap->setColor(x, y, 0xFFFFFF);
                    m_cellBitmap->setAlpha(x, y, 255);
                }
            m_cellBitmap->unlock();
        }
        else
        {
            delete m_cellBitmap;
            m_cellBitmap = nullptr;
        }
    }
    graphics.pushFont();
    const std::string fontName =
        gDistanceSettings.m_font.empty() ? "modcollectorlabel" : gDistanceSettings.m_font;
    if (CTextState* font = gAssetManager.findFont(fontName))
        graphics.setFont(font);
    RECT rect;
    getControlRectOnDesktop(rect);
    for (CPointerInstance* pointer : pointerSnapshot())
    {
        // onMeasurePointer may change the pointers.
        if (!isLivePointer(pointer))
            continue;
        SPointerAreaInput in;
        in.type = EPointerShape(pointer->m_type);
        in.start = {pointer->m_startX, pointer->m_startY};
        in.end = {pointer->m_endX, pointer->m_endY};
        in.coneAngle = float(pointer->getConeAngle());
        in.labelOffset = {pointer->m_labelX, pointer->m_labelY};
        in.gridSize = g;
        in.gridType = int(m_image->getGridType());
        in.gridOffset = {m_image->getGridOffsetX(), m_image->getGridOffsetY()};
        in.viewOffset = m_view.origin();
        in.controlWidth = rectWidth(rect);
        in.controlHeight = rectHeight(rect);
        in.controlPosition = {rect.left, rect.top};
        in.zoom = m_view.zoom();
        const SPointerArea area = CImagePointerArea::compute(in);
        // The owner's colour keeps red in the low byte; pictures take it the other way round.
        const uint32_t abgr = getPointerColor(pointer->m_owner) & 0xFFFFFF;
        // Swaps the outer two bytes and keeps the middle one: 0x112233 becomes 0x332211.
        const uint32_t rgb = ((abgr & 0xFF) << 16) | (abgr & 0xFF00) | ((abgr >> 16) & 0xFF);
        const UiPoint origin = imageOrigin();
        if (m_cellBitmap)
        {
            for (const UiPoint& cell : area.cells)
            {
                // The cell's corner is in image pixels, so it is scaled by the zoom before the
                // image's origin is added.
                const UiPoint corner = CImagePointerArea::cellOrigin(cell, g, in.gridOffset);
                graphics.drawBitmapScaled(m_cellBitmap, int(corner.x * in.zoom) + origin.x,
                                          int(corner.y * in.zoom) + origin.y, in.zoom, 0x40000000 | rgb,
                                          &clip);
            }
        }
        if (!area.hasLabel)
            continue;
        const std::string label = pointerLabel(*pointer, area.length);
        if (!label.empty())
            graphics.drawTextOutlinedCentered(int(area.labelX), int(area.labelY), label, 0xFF000000 | rgb,
                                              &clip);
    }
    graphics.popFont();
}

// Works in two passes: the first lets scripts build the custom shapes that are out of date, the
// second draws the list as it stands afterwards.
void CImageControl::drawPointers(CGraphics& graphics, const RECT& clip, UiPoint origin)
{
    // A script building a custom shape may change the list: the pointers are walked by a snapshot.
    for (CPointerInstance* pointer : pointerSnapshot())
    {
        // The script run for an earlier pointer may have taken away this one or the whole image,
        // so both are asked anew on each round.
        if (!m_image || !isLivePointer(pointer))
            continue;
        if (pointer->m_shapeDirty && pointer->m_type == int32_t(EPointerType::Custom))
        {
            // Cleared before the script runs, so a failed build is not repeated on every draw, and
            // a change made during the call marks the shape for the next one.
            pointer->m_shapeDirty = false;
            buildCustomPointer(*pointer);
        }
    }
    if (!m_image)
        return;
    SPointerView view;
    view.originX = float(origin.x);
    view.originY = float(origin.y);
    view.zoom = m_view.zoom();
    view.clipLeft = clip.left;
    view.clipTop = clip.top;
    view.clipRight = clip.right;
    view.clipBottom = clip.bottom;
    view.hovered = m_hoveredPointer;
    for (const auto& pointer : m_image->pointers())
        pointer->draw(graphics, view);
}
