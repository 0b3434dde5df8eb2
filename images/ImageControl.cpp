/*
 * Shows an image value in a window and turns mouse, touch and menu input into view changes,
 * strokes, grids and token selections. parseDefinition binds the value and registers the control
 * as its view; detachImage, nodeDeleted and valueReplaced undo that. A drag reaches handleDrag,
 * which offers it to the navigator, the grid box, a held link, panning and then the current tool.
 * Input comes in desktop coordinates and m_view converts it, so syncImageSize has to run first.
 * Pen ink goes into the drawing layer during the drag, and is then either sent by finishStroke or
 * taken back from a backup.
 */
#include "images/ImageControl.h"
#include "images/ImageControlInput.h"

#include "base/Log.h"
#include "content/AssetManager.h"
#include "database/DataBaseNode.h"
#include "images/ImageGridPlacement.h"
#include "images/ImageMenu.h"
#include "images/ImagePointerArea.h"
#include "images/ImageValue.h"
#include "images/PointerInstance.h"
#include "images/TokenContainer.h"
#include "images/TokenInstance.h"
#include "platform/Messages.h"
#include "platform/TabletManager.h"
#include "platform/TouchGestures.h"
#include "protocol/IdentityLookup.h"
#include "protocol/NetManager.h"
#include "protocol/NetUser.h"
#include "render/Bitmap.h"
#include "render/Graphics.h"
#include "script/ScriptEngine.h"
#include "windows/ControlFactorySeam.h"
#include "windows/Cursor.h"
#include "windows/MouseTargetHost.h"
#include "windows/RadialMenu.h"
#include "windows/WindowInstance.h"
#include "windows/WindowStack.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace imageinput;

namespace
{
// Control as a drag's message reports it or as the keyboard holds it now: the tool's outline colour and
// the stroke it sends both follow this one answer.
bool controlHeld(uint32_t keyFlags)
{
    return held(keyFlags, qmplat::kMkControl) || keyDown(qmplat::kVkControl);
}

// "%d,%d" with missing parts left as they were.
void readPair(const char* text, int& first, int& second)
{
    // A part that does not parse keeps its old value: "40" read over -1,-1 gives 40,-1, and no
    // text at all changes nothing.
    if (text)
        std::sscanf(text, "%d,%d", &first, &second);
}

// Null without an image, which fireTextEvent hands to the script as nil.
const char* gridTypeName(const CImageValue* image)
{
    if (!image)
        return nullptr;
    switch (image->getGridType())
    {
    case EGridType::Square:
        return "square";
    case EGridType::HexColumn:
        return "hexcolumn";
    case EGridType::HexRow:
        return "hexrow";
    }
    return nullptr;
}

SHexElement hexElementOf(int gridSize)
{
    const SHexDimensions hex = computeHexElementDimensions(gridSize);
    return {hex.a, hex.b};
}

// Line colours of the tool feedback (0xAABBGGRR: 0xFF is red, 0xFF0000 blue).
uint32_t modeColor(EImageCursorMode mode, bool control)
{
    // Control swaps the colours of hiding and revealing, just as finishStroke swaps what the
    // stroke does, so the outline shows the effect before the button is released.
    switch (mode)
    {
    case EImageCursorMode::kMask:
        return control ? 0xFF : 0xFF0000;
    case EImageCursorMode::kUnmask:
        return control ? 0xFF0000 : 0xFF;
    case EImageCursorMode::kErase:
        return 0xFF0000;
    default:
        return 0xFF;
    }
}
} // namespace

CImageControl::CImageControl(CWindowInstance* window) : CWindowControl(window) {}

// The image is detached first, while the token layer and the ink backup still exist, because
// detaching takes unsent ink out of the drawing.
CImageControl::~CImageControl()
{
    detachImage();
    releaseScriptObject();
    delete m_cellBitmap;
}

CWindowControl* CImageControl::create(CWindowInstance& window, CDataNode& definition, CDataBaseNode* node,
                                      int version)
{
    return createParsedControl<CImageControl>(window, definition, node, version);
}

// Registers only with the image's pointer container. The second registration, as a view of the
// image itself, is made by parseDefinition and valueReplaced. The image may be null; the token
// layer then has no container either.
void CImageControl::attachImage(CImageValue* image)
{
    m_image = image;
    if (m_image)
        m_image->CPointerContainer::addView(this);
    m_tokenLayer.setContainer(m_image);
}

// Undoes attachImage and the view registration, and may be called with no image attached.
// Afterwards m_image and the pointers into it are null, so later calls find nothing to work on.
void CImageControl::detachImage()
{
    m_tokenLayer.setContainer(nullptr);
    if (!m_image)
        return;
    // This must come before m_image is cleared, since takeBackInk reaches the drawing layer
    // through it. The redraw waits until this control is no longer a view, so that only the other
    // views are told.
    const bool inkTakenBack = abandonGesture();
    m_image->CPointerContainer::removeView(this);
    m_image->removeView(this);
    // Other windows on the image show the drawing without that ink.
    if (inkTakenBack)
        m_image->redrawViews();
    // An image that belongs to a node is only left, never deleted. One without a node is deleted
    // here if this control was found to own it when it was parsed.
    if (CDataBaseNode* node = m_image->getNode())
    {
        node->removeControl(this);
    }
    else if (m_ownsImage)
    {
        delete m_image;
    }
    m_image = nullptr;
    m_hoveredPointer = nullptr;
    m_editedPointer = nullptr;
}

// Returns 0 on success and -1 when the name, the image value or the view registration fails. The
// defaults are read after the image is attached, because they are written straight into it.
int CImageControl::parseDefinition(CDataNode& definition, CDataBaseNode* node, int version)
{
    if (!readName(definition, node))
        return -1;
    IDataBaseValue* value = bindDataSource(definition, node, kValueImage);
    auto* image = dynamic_cast<CImageValue*>(value);
    if (!image)
        return -1;
    // Ownership is settled once, at binding: a value without a node is the control's own and is
    // deleted by detachImage.
    m_ownsImage = image->getNode() == nullptr;
    attachImage(image);
    parseCommonAttributes(definition, version);

    if (CDataNodePtr indicators = definition.getChild("indicators"))
    {
        auto text = [&](const char* name) -> std::string
        {
            const char* found = indicators->getChildTextOrAttribute(name);
            return found ? found : "";
        };
        m_availabilityIconName = text("availability");
        m_lockIconName = text("locked");
        m_zoomIconName = text("zoom");
        m_linksIconName = text("shortcuts");
        m_loadingIconName = text("loading");
    }
    readDefaults(definition);
    readPinSettings(definition);
    if (CDataNodePtr types = definition.getChild("pointertypes"))
        readPointerTypes(*types);

    if (!m_image->addView(this))
        return -1;
    if (CNetManager::isClient())
        queryHostView();
    // The grid tool starts with the image's type, which the defaults above may have just set.
    m_gridToolType = int(m_image->getGridType());

    // Each row refers to the icon member itself, so the loop below fills the members. A missing
    // icon is logged but does not fail the control; indicator looks for it again when it is to be
    // drawn.
    const struct
    {
        const std::string& name;
        CBitmap*& icon;
        const char* what;
    } icons[] = {{m_loadingIconName, m_loadingIcon, "loading"},
                 {m_availabilityIconName, m_availabilityIcon, "sharing status"},
                 {m_lockIconName, m_lockIcon, "lock status"},
                 {m_zoomIconName, m_zoomIcon, "zoom status"},
                 {m_linksIconName, m_linksIcon, "shortcut status"}};
    for (const auto& entry : icons)
    {
        entry.icon = gAssetManager.findIcon(entry.name);
        if (!entry.icon)
            logDefinitionError(std::string("imagecontrol: Could not find ") + entry.what + " icon (" +
                               entry.name + ")");
    }
    findPinIcons();
    syncImageSize();
    return 0;
}

// Writes the definition's defaults into the image. The drawing size can come from three places,
// and a later one overrides an earlier one part by part: "800,600" followed by "1000" gives 1000
// by 600. It is used only when both parts are above 0, so a lone "800" sets nothing.
void CImageControl::readDefaults(CDataNode& definition)
{
    SImagePoint drawingSize{-1, -1};
    auto drawingSizeFrom = [&](const char* text)
    {
        if (!text)
            return;
        int width = drawingSize.x, height = drawingSize.y;
        readPair(text, width, height);
        drawingSize = {width, height};
    };
    if (CDataNodePtr defaults = definition.getChild("default"))
    {
        drawingSizeFrom(defaults->getChildTextOrAttribute("drawingsize"));
        if (const char* type = defaults->getChildTextOrAttribute("gridtype"))
        {
            if (std::strcmp(type, "square") == 0)
                m_image->setGridType(EGridType::Square);
            else if (std::strcmp(type, "hexcolumn") == 0)
                m_image->setGridType(EGridType::HexColumn);
            else if (std::strcmp(type, "hexrow") == 0)
                m_image->setGridType(EGridType::HexRow);
        }
        const char* square = defaults->getChildTextOrAttribute("snapsquare");
        const char* hex = defaults->getChildTextOrAttribute("snaphex");
        // Both values are set even when the attributes are missing: the square value is then 3 and
        // the hex value 2. Only "center" makes the first one 2, and only "vertexandcenter" makes
        // the second one 3.
        m_image->setSnapValues(square && std::strcmp(square, "center") == 0 ? 2 : 3,
                               hex && std::strcmp(hex, "vertexandcenter") == 0 ? 3 : 2);
        if (const char* snap = defaults->getChildTextOrAttribute("snap"))
        {
            // The default applies only while the image has no snap setting, so a choice already
            // stored in it is kept. Any text other than "on" and "off" leaves it unset.
            if (m_image->getGridSnap() == int(EGridSnap::NotSet))
            {
                if (std::strcmp(snap, "on") == 0)
                    m_image->setGridSnapOn(true);
                else if (std::strcmp(snap, "off") == 0)
                    m_image->setGridSnapOn(false);
            }
        }
        // The size has to be set before the offset below, which is dropped while the grid size is
        // 0. Text that is no number gives 0.
        if (const char* size = defaults->getChildTextOrAttribute("gridsize"))
            m_image->setGridSize(std::atoi(size));
        if (const char* offset = defaults->getChildTextOrAttribute("gridoffset"))
        {
            int x = 0, y = 0;
            readPair(offset, x, y);
            if (m_image->getGridSize() != 0)
                m_image->setGridOffset(x, y);
        }
    }
    if (CDataNodePtr drawing = definition.getChild("drawing"))
        drawingSizeFrom(drawing->getChildTextOrAttribute("defaultsize"));
    drawingSizeFrom(definition.getChildText("drawingdefaultsize"));
    if (drawingSize.x > 0 && drawingSize.y > 0)
        m_image->setDefaultSize(drawingSize.x, drawingSize.y);
}

// Adds one entry for each child element, in the order of the definition. An element with an
// unknown name is added too, with the entry's default type, because onMenuCommand finds a type by
// its position in this list.
void CImageControl::readPointerTypes(CDataNode& types)
{
    for (CDataNodePtr child = types.firstChild(); child; child = types.nextChild())
    {
        if (!child->getElement())
            continue;
        SPointerTypeDefinition entry;
        const std::string name = child->getName();
        if (name == "arrow")
            entry.type = 1;
        else if (name == "circle")
            entry.type = 2;
        else if (name == "cone")
            entry.type = 3;
        else if (name == "rectangle" || name == "square")
            entry.type = 4;
        else if (name == "custom")
            entry.type = 5;
        // Only a cone reads "angle". The other types look up "name", but just the custom type
        // keeps what it finds.
        const char* parameter = child->getAttribute(entry.type == 3 ? "angle" : "name");
        if ((entry.type == 3 || entry.type == 5) && parameter)
            entry.parameter = parameter;
        if (const char* icon = child->getChildTextOrAttribute("icon"))
            entry.icon = icon;
        if (const char* label = child->getChildTextOrAttribute("label"))
            entry.label = label;
        m_pointerTypes.push_back(entry);
    }
}

bool CImageControl::isHost() const
{
    return !CNetManager::isClient();
}

UiPoint CImageControl::controlOrigin() const
{
    RECT rect;
    getControlRectOnDesktop(rect);
    return {rect.left, rect.top};
}

// The desktop position of image pixel 0,0. Drawing puts image pixel p at p * zoom + origin: with
// origin x 30 and zoom 2, pixel 100 is drawn at 230.
UiPoint CImageControl::imageOrigin() const
{
    const UiPoint control = controlOrigin();
    const UiPoint offset = m_view.origin();
    return {control.x + offset.x, control.y + offset.y};
}

// The view keeps its own copy of both sizes, so the methods that clamp, scroll or convert points
// call this first. Without an image the view keeps the last image size.
void CImageControl::syncImageSize()
{
    m_view.setControlSize(rectWidth(m_rect), rectHeight(m_rect));
    if (m_image)
    {
        const SImagePoint size = m_image->getSize();
        m_view.setImageSize(size.x, size.y);
    }
}

// Goes from the desktop to the control and from there through scroll and zoom to image pixels. The
// view's sizes must be current, which handleDrag sees to before it starts a tool.
UiPoint CImageControl::desktopToImage(UiPoint desktop) const
{
    return m_view.controlToImage(m_view.toControlPoint(desktop, controlOrigin()));
}

RECT CImageControl::getViewRect()
{
    syncImageSize();
    return m_view.viewRect();
}

// Returns what the view's clamp reports, and false without an image. onVisibilityChanged uses the
// answer to decide whether to run the zoom handling.
bool CImageControl::clampView()
{
    if (!m_image)
        return false;
    syncImageSize();
    return m_view.clamp();
}

void CImageControl::setViewpoint(int x, int y, int zoomPercent)
{
    if (!m_image)
        return;
    syncImageSize();
    m_view.setViewpoint(x, y, zoomPercent);
    onZoom();
    if (m_window)
        m_window->notifyUpdate();
}

void CImageControl::setViewpointCenter(int imageX, int imageY, int zoomPercent)
{
    if (!m_image)
        return;
    syncImageSize();
    m_view.setViewpointCenter(imageX, imageY, zoomPercent);
    onZoom();
    invalidateWindow();
}

// The step is in percent points of zoom and the point is in control coordinates, not desktop ones;
// callers convert it first.
void CImageControl::zoomBy(int step, UiPoint point)
{
    if (!m_image)
        return;
    syncImageSize();
    m_view.zoomBy(step, point);
    onZoom();
    invalidateWindow();
}

// ----- Notifications -----

void CImageControl::onImageRedraw()
{
    // The image may have another size by now, so the view is brought back into range before the
    // window is redrawn.
    clampView();
    if (m_window)
        m_window->notifyUpdate();
}

void CImageControl::onGridStateChanged()
{
    fireGridStateChanged();
}

void CImageControl::onDrawingSizeChanged()
{
    fireDrawingSizeChanged();
}

void CImageControl::onDrawingLocked()
{
    // Only the two pen modes write to the drawing layer. Masking, selecting and placing pointers
    // go on under a lock.
    if (m_tool.mode() != EImageCursorMode::kDraw && m_tool.mode() != EImageCursorMode::kErase)
        return;
    // The stroke the lock ends goes with the tool (setCursorMode).
    setCursorMode(EImageCursorMode::kNone);
}

void CImageControl::onValueChanged()
{
    invalidateWindow();
}

void CImageControl::onVisibilityChanged()
{
    if (clampView())
        onZoom();
    CWindowControl::onVisibilityChanged();
}

void CImageControl::onWindowShared()
{
    if (!m_image)
        return;
    const RECT rect = getViewRect();
    m_image->setClientViewRect(SImageRect{rect.left, rect.top, rect.right, rect.bottom});
}

CDataBaseNode* CImageControl::getDatabaseNode()
{
    return m_image ? m_image->getNode() : nullptr;
}

// Unhooks the control from the image and clears each pointer into it before the base class handles
// the deletion. Calls for other nodes go straight to the base class.
void CImageControl::nodeDeleted(CDataBaseNode* node)
{
    if (m_image && node == m_image->getNode())
    {
        node->removeObserver(this);
        m_tokenLayer.setContainer(nullptr);
        m_image->CPointerContainer::removeView(this);
        m_image->removeView(this);
        m_image = nullptr;
        m_hoveredPointer = nullptr;
        m_editedPointer = nullptr;
        setBoundNode(nullptr);
    }
    CWindowControl::nodeDeleted(node);
}

void CImageControl::valueReplaced(CDataBaseNode*, IDataBaseValue* oldValue, IDataBaseValue* newValue)
{
    // The node may report the replacement of some other value, which does not concern this
    // control.
    if (!m_image || oldValue != static_cast<IDataBaseValue*>(m_image))
        return;
    auto* image = dynamic_cast<CImageValue*>(newValue);
    // The gesture ends while the old image is still attached, because its unsent ink has to come
    // out of that image's drawing layer.
    abandonGesture();
    m_tokenLayer.setContainer(nullptr);
    m_image->CPointerContainer::removeView(this);
    m_image->removeView(this);
    // The image is cleared before the tool is reset, so script handlers that the reset calls see a
    // control without an image rather than the old one.
    m_image = nullptr;
    resetTool();
    // A new value that is no image arrives here as null. The control then stays alive without an
    // image.
    attachImage(image);
    if (m_image)
        m_image->addView(this);
    if (m_window)
        m_window->notifyUpdate();
}

// ----- Tools -----

void CImageControl::fireTextEvent(const char* name, const char* text)
{
    lua_State* L = gScriptState;
    // The function is pushed last, after the other two tests, so nothing is left on the Lua stack
    // when there is no state or no script object. The argument then goes on top of it.
    if (!L || !hasScriptObject() || !pushScriptFunction(name))
        return;
    // Null is passed as nil, for instance for the grid type of a control without an image or for a
    // draw state that a tool reset ends.
    if (text)
        lua_pushstring(L, text);
    else
        lua_pushnil(L);
    callEventFunction(1);
}

void CImageControl::fireCursorModeChanged()
{
    fireTextEvent("onCursorModeChanged", CImageTool::modeName(m_tool.mode()));
}

void CImageControl::fireGridStateChanged()
{
    fireTextEvent("onGridStateChanged", gridTypeName(m_image));
}

void CImageControl::fireDrawingSizeChanged()
{
    lua_State* L = gScriptState;
    if (L && hasScriptObject() && pushScriptFunction("onDrawingSizeChanged"))
        callEventFunction(0);
}

// Changes the tool in a fixed order: a drag that the new mode cannot continue is ended first, then
// the tool switches, then the script events fire, and the cursor is set last. The drag has to end
// before the switch, because the tests look at the old mode and its lists.
void CImageControl::setCursorMode(EImageCursorMode mode)
{
    // A placement the mode no longer allows is over: its pointer, never sent, leaves this screen as a
    // cancelled placement's does, and the rest of the drag does nothing with the new tool.
    if (mode != EImageCursorMode::kPointer && m_placingId)
    {
        dropPlacedPointer();
        // handleDrag reads this flag and ignores the rest of the drag up to the release of the
        // button.
        m_strokeEndedByTool = true;
    }
    // A pen stroke the change ends (a script's, the drawing lock's) is never sent: its ink goes as a
    // cancelled stroke's does, and the rest of the drag draws nothing with the new tool.
    if (mode != m_tool.mode() && m_tool.isDragging() &&
        (m_tool.mode() == EImageCursorMode::kDraw || m_tool.mode() == EImageCursorMode::kErase))
    {
        takeBackInk();
        m_tool.endDrag();
        m_tool.clearLists();
        m_strokeEndedByTool = true;
    }
    const bool hasGrid = m_image && m_image->getGridSize() != 0;
    const SCursorModeChange change = m_tool.setCursorMode(mode, hasGrid);
    if (change.changed)
    {
        // Any of the handlers fired here may close the window and destroy this control. After them
        // no member may be used until the scope has confirmed that the control still exists.
        CEventScope scope(this);
        fireCursorModeChanged();
        // The image is tested again because the handler fired just before may have removed it.
        if (change.clearGrid && m_image)
        {
            m_image->setGridSize(0);
            fireGridStateChanged();
        }
        if (change.fireDrawState)
            fireTextEvent("onDrawStateChanged", change.drawState);
        if (change.fireMaskState)
            fireTextEvent("onMaskingStateChanged", change.maskState);
        if (!scope.survives())
            return;
    }
    // Worked out only after the events, since a handler may have changed the tool or the image.
    // Without an image the cursor is 0, and the choice below falls back to the class cursor or the
    // arrow.
    setHoverCursor(m_image ? CImageTool::hoverCursor(m_tool.mode(), isHost(), m_image->hasMask()) : 0);
    // The new tool shows at once, not at the next mouse move.
    mouseCursor().setCursor(m_hoverCursor        ? m_hoverCursor
                            : m_classHoverCursor ? m_classHoverCursor
                                                 : kCursorArrow);
    invalidateWindow();
}

// Ends a pointer placement or pen stroke in progress without sending it. Returns true only when
// ink had gone into the drawing layer, which tells detachImage that other views need a redraw. A
// rectangle or outline being drawn for a mask or selection is left alone.
bool CImageControl::abandonGesture()
{
    dropPlacedPointer();
    if (!m_tool.isDragging() ||
        (m_tool.mode() != EImageCursorMode::kDraw && m_tool.mode() != EImageCursorMode::kErase))
        return false;
    // This has to be read before takeBackInk, which empties the backup.
    const bool inked = !m_inkBackup.empty();
    takeBackInk();
    m_tool.endDrag();
    m_tool.clearLists();
    return inked;
}

// Puts the tool, pan, navigator and held link back to rest. Unlike setCursorMode it leaves the
// cursor and the redraw to its callers, and it fires events only when the tool reports a change.
void CImageControl::resetTool()
{
    abandonGesture();
    // What a stroke in progress kept of the drawing belongs to it alone.
    m_inkBackup.clear();
    m_inkedStrokePoints = 0;
    m_placingId.reset();
    m_navigatorShown = false;
    m_heldLink.reset();
    m_view.setPanning(false);
    m_tool.clearLists();
    const SCursorModeChange change = m_tool.reset(m_image && m_image->getGridSize() != 0);
    if (change.changed)
    {
        fireCursorModeChanged();
        if (change.fireDrawState)
            fireTextEvent("onDrawStateChanged", nullptr);
        if (change.fireMaskState)
            fireTextEvent("onMaskingStateChanged", nullptr);
    }
}

// Marks each pointer's shape as outdated and asks for a redraw, instead of rebuilding the shapes
// here.
void CImageControl::resetPointers()
{
    if (!m_image)
        return;
    for (const auto& pointer : m_image->pointers())
        pointer->m_shapeDirty = true;
    invalidateWindow();
}

// Grows the drawing area; the offset is where the old picture's corner lies in the new area. A
// size below the present one is raised to it, so the area never shrinks, and the offset is limited
// to the space gained.
void CImageControl::setDrawingSize(int width, int height, int offsetX, int offsetY)
{
    if (!m_image)
        return;
    const SImagePoint size = m_image->getSize();
    width = std::max(width, size.x);
    height = std::max(height, size.y);
    offsetX = std::clamp(offsetX, 0, width - size.x);
    offsetY = std::clamp(offsetY, 0, height - size.y);
    // The last two values are what is added on the right and at the bottom. Growing 1000 by 800 to
    // 1000 by 1200 with offset 0,400 passes 0, 400, 0, 0: the whole gain of 400 lies on top.
    m_image->resizeDrawing(offsetX, offsetY, width - size.x - offsetX, height - size.y - offsetY);
    // Growth to the right or down moves no existing pixel, so pointers, tokens and scroll need a
    // shift only when there is an offset.
    if (offsetX > 0 || offsetY > 0)
    {
        for (const auto& pointer : m_image->pointers())
        {
            pointer->m_startX += offsetX;
            pointer->m_startY += offsetY;
            pointer->m_endX += offsetX;
            pointer->m_endY += offsetY;
            pointer->m_shapeDirty = true;
            // Each pointer is sent with its new coordinates, since the shift above was made in
            // this control's copy alone.
            m_image->sendPointer(*pointer, nullptr);
        }
        // Tokens keep their place on the picture; placing one runs scripts, so the list is copied.
        std::vector<std::pair<CTokenInstance*, std::weak_ptr<int>>> tokens;
        for (CTokenInstance* token : m_image->getTokens())
            tokens.emplace_back(token, token->lifeToken());
        // A script run by one move may delete tokens later in the list. The weak pointer tells
        // whether a token still exists before it is used.
        for (const auto& [token, life] : tokens)
            if (!life.expired())
                token->setPosition(token->getDestinationX() + offsetX, token->getDestinationY() + offsetY,
                                   false);
        // The same scripts may also have taken the image away from this control.
        if (!m_image)
            return;
        // The old picture now begins at the offset, so the scroll goes the other way by the same
        // amount to make up for it. The clamp then brings the result into the range of the larger
        // area.
        m_view.setScroll(m_view.scrollX() - offsetX, m_view.scrollY() - offsetY);
        clampView();
    }
}

// ----- Mouse -----

EMouseResult CImageControl::onWheel(int code, uint32_t keyFlags, int notches, UiPoint point)
{
    const EMouseResult base = CWindowControl::onWheel(code, keyFlags, notches, point);
    if (base == EMouseResult::Handled)
        return base;
    if (!m_image)
        return EMouseResult::NotHandled;
    // While the navigator covers the map the wheel does nothing, but it counts as handled.
    if (m_navigatorShown)
        return EMouseResult::Handled;
    UiPoint control;
    desktopToControl(point, control);
    // One notch is 10 percent points, so three notches forward ask for 30 more.
    zoomBy(notches * 10, control);
    return EMouseResult::Handled;
}

namespace
{
// A pinch's finger distance and the zoom when it began (one pinch at a time in the whole program).
uint64_t gPinchDistance = 0;
int gPinchZoomPercent = 0;
} // namespace

// Handles pinches and pans; other gestures are reported as not handled. A pinch is measured from
// its beginning, while a pan is held in the view until the end message commits it.
EMouseResult CImageControl::onGesture(const SGestureInfo& info, UiPoint point)
{
    if (!m_image)
        return EMouseResult::NotHandled;
    if (m_navigatorShown)
        return EMouseResult::Handled;
    syncImageSize();
    UiPoint control;
    desktopToControl(point, control);
    if (info.id == qmplat::kGestureZoom)
    {
        if (info.flags & qmplat::kGestureFlagBegin)
        {
            gPinchDistance = info.arguments;
            gPinchZoomPercent = m_view.zoomPercent();
            return EMouseResult::NotHandled;
        }
        // The distance is 0 until a pinch has begun, and without a starting distance there is
        // nothing to compare with.
        if (gPinchDistance == 0)
            return EMouseResult::NotHandled;
        // One percent point of zoom per pixel the fingers moved apart or together.
        const int64_t spread = int64_t(info.arguments) - int64_t(gPinchDistance);
        // Begun at 100 percent with the fingers 200 apart, a distance of 250 asks for 150 percent;
        // if the view is at 130, the step is 20. Aiming from the start means that errors of single
        // steps do not add up. The clamp makes the 64-bit result fit an int.
        zoomBy(int(std::clamp<int64_t>(gPinchZoomPercent + spread - m_view.zoomPercent(), -100000, 100000)),
               control);
        return EMouseResult::Handled;
    }
    if (info.id != qmplat::kGesturePan)
        return EMouseResult::NotHandled;
    // A begin message without an argument starts no pan. The moves after it are then ignored,
    // because isPanning stays false.
    if ((info.flags & qmplat::kGestureFlagBegin) && info.arguments != 0)
    {
        m_view.beginPan(control);
    }
    else if (info.flags & qmplat::kGestureFlagEnd)
    {
        m_view.commitPan();
    }
    else if (m_view.isPanning())
    {
        UiPoint current;
        screenToControl({info.x, info.y}, current);
        m_view.updatePan(control, current);
    }
    invalidateWindow();
    return EMouseResult::Handled;
}

EMouseResult CImageControl::onMouseButton(int code, uint32_t keyFlags, UiPoint point)
{
    const EMouseResult base = CWindowControl::onMouseButton(code, keyFlags, point);
    // Only NoHandler lets the map act on the button. Any other answer of the base class is final.
    if (base != EMouseResult::NoHandler)
        return base;
    if (code == int(qmplat::kWmRButtonDown) || code == int(qmplat::kWmRButtonUp))
        return EMouseResult::NoHandler;
    if (!m_image)
        return EMouseResult::NotHandled;
    if (m_navigatorShown)
    {
        if (code == int(qmplat::kWmLButtonDown))
        {
            syncImageSize();
            RECT preview, frame, rect;
            getControlRectOnDesktop(rect);
            CBitmap* picture = m_image->getBaseBitmap();
            const float scale = m_view.navigatorLayout(
                picture ? picture->getWidth() : 0, picture ? picture->getHeight() : 0, rect, preview, frame);
            // A press moves the view to the place pressed in the small picture. The layout is
            // worked out again from the current rectangle, so it matches what draw shows.
            m_view.moveNavigatorView(point, preview, scale);
            invalidateWindow();
        }
        else if (code == int(qmplat::kWmLButtonUp))
        {
            m_navigatorShown = false;
            m_view.setPanning(false);
            invalidateWindow();
        }
        return EMouseResult::Handled;
    }
    // The grid box is drawn by the drag handling alone, so single button messages are taken here
    // and nothing else reacts to them.
    if (m_tool.mode() == EImageCursorMode::kSetGrid)
        return EMouseResult::Handled;
    if (held(keyFlags, qmplat::kMkLButton) && held(keyFlags, qmplat::kMkRButton))
    {
        // Both buttons again take the quick pointer away.
        deleteQuickPointer();
        return EMouseResult::Handled;
    }
    if (code == int(qmplat::kWmMButtonDown))
    {
        // A middle press ends a tool's drag in the same way as a lost mouse capture. The held link
        // is dropped first so that it cannot go on moving.
        m_heldLink.reset();
        if (m_tool.isDragging() && m_tool.mode() != EImageCursorMode::kNone)
            onCaptureCancelled(keyFlags);
        return EMouseResult::NotHandled;
    }
    if (onLinkButton(code, keyFlags, point))
        return EMouseResult::Handled;
    return EMouseResult::NotHandled;
}

// Ends whatever the mouse was doing without completing it. Apart from the quick pointer, which
// goes first, one branch runs: the tool's drag, a pointer being placed or edited, the grid box, or
// the navigator and panning. When none of them applies, the window gets the call.
void CImageControl::onCaptureCancelled(uint32_t keyFlags)
{
    // The base class may lead to the destruction of this control, so a reference is taken first
    // and tested before any member is used.
    const CMouseTargetRef self = ref();
    CWindowControl::onCaptureCancelled(keyFlags);
    if (!self.get())
        return;
    const int buttons = (held(keyFlags, qmplat::kMkLButton) ? 1 : 0) +
                        (held(keyFlags, qmplat::kMkMButton) ? 1 : 0) +
                        (held(keyFlags, qmplat::kMkRButton) ? 1 : 0);
    // A quick pointer began with both buttons: cancelling it takes it away as both buttons do.
    const bool quickPointer = m_tool.mode() == EImageCursorMode::kPointer && m_tool.isQuickPointer();
    if ((buttons >= 2 || quickPointer) && m_image)
        deleteQuickPointer();
    if (m_tool.isDragging())
    {
        // The stroke is abandoned, its ink with it: the next drag starts a new one.
        takeBackInk();
        resetTool();
        invalidateWindow();
    }
    else if (m_placingId || quickPointer || m_editing)
    {
        // A pointer placed or moved by this drag was never sent: it leaves this screen too, and a placing
        // mode ends as the drag does.
        cancelPointerDrag();
        if (m_tool.mode() == EImageCursorMode::kPointer)
            resetTool();
        invalidateWindow();
    }
    else if (m_gridBoxShown || m_tool.mode() == EImageCursorMode::kSetGrid)
    {
        // The placement box shown so far goes, and the placing mode ends as the drag does: the next plain
        // drag must not set a grid.
        m_gridBoxShown = false;
        if (m_tool.mode() == EImageCursorMode::kSetGrid)
            resetTool();
        invalidateWindow();
    }
    else if (m_navigatorShown || m_view.isPanning())
    {
        // A pan ends where the pointer left the map, as after its release; the navigator closes.
        if (m_navigatorShown)
            m_view.setPanning(false);
        else
            m_view.commitPan();
        m_navigatorShown = false;
        invalidateWindow();
    }
    else if (m_window)
    {
        m_window->onCaptureCancelled(keyFlags);
    }
}

EMouseResult CImageControl::onDragStart(int code, uint32_t keyFlags, UiPoint press, UiPoint press2)
{
    // The flag belongs to the drag before. Left set, it would make handleDrag ignore the start of
    // this one.
    m_strokeEndedByTool = false;
    const EMouseResult base = CWindowControl::onDragStart(code, keyFlags, press, press2);
    if (base == EMouseResult::Handled)
        return base;
    // The distance already moved when the drag is recognised is handled as a first move, so a
    // stroke begins at the press and loses nothing.
    handleDrag(kDragMove, keyFlags, press, press2);
    return EMouseResult::Handled;
}

void CImageControl::onDrag(int code, uint32_t keyFlags, UiPoint press, UiPoint current)
{
    CWindowControl::onDrag(code, keyFlags, press, current);
    handleDrag(code, keyFlags, press, current);
}

// Gives a drag message to one receiver, and the order of the tests is the precedence: navigator,
// grid box, held link, running pan, new pan, then the tool. Points arrive in desktop coordinates.
// A release comes through here too, with the button's message as code.
void CImageControl::handleDrag(int code, uint32_t keyFlags, UiPoint press, UiPoint current)
{
    // Kept for drawToolFeedback, which runs later without a message and needs the Control state
    // for the outline's colour.
    m_dragKeyFlags = keyFlags;
    if (!m_image)
        return;
    syncImageSize();
    const UiPoint origin = controlOrigin();
    if (m_navigatorShown)
    {
        // The navigator handles drags as repeated presses: each move is passed on as a press at
        // the current point, and the release closes it.
        if (code == kDragMove)
            onMouseButton(int(qmplat::kWmLButtonDown), keyFlags, current);
        else if (code == int(qmplat::kWmLButtonUp))
            onMouseButton(int(qmplat::kWmLButtonUp), keyFlags, current);
        return;
    }
    if (m_tool.mode() == EImageCursorMode::kSetGrid)
    {
        if (code == kDragMove || code == int(qmplat::kWmLButtonUp))
        {
            const UiPoint a = m_view.toControlPoint(press, origin);
            const UiPoint b = m_view.toControlPoint(current, origin);
            // Scroll and zoom go in with the two control points, and the box comes out in image
            // pixels. That is why drawGridBox multiplies it by the zoom again.
            m_gridBox = CImageGridPlacement::dragBox(
                a, b, m_gridToolType, {m_view.scrollX(), m_view.scrollY()}, m_view.zoom(), &hexElementOf);
            m_gridBoxShown = true;
            invalidateWindow();
        }
        // A client sees the box while dragging, but only the host turns it into a grid.
        if (code == int(qmplat::kWmLButtonUp) && isHost())
            finishGridPlacement();
        return;
    }
    if (dragHeldLink(code, press, current))
        return;
    if (m_view.isPanning())
    {
        // The middle button's release makes the pan final. Other messages only update the
        // provisional position, measured from the press and not from the last move.
        if (code == int(qmplat::kWmMButtonUp))
            m_view.commitPan();
        else
            m_view.updatePan({press.x - origin.x, press.y - origin.y},
                             {current.x - origin.x, current.y - origin.y});
        invalidateWindow();
        return;
    }
    const uint32_t buttons = keyFlags & (qmplat::kMkLButton | qmplat::kMkRButton | qmplat::kMkMButton);
    // Only the middle button held alone starts a pan. This message just begins it; the next one
    // moves the view.
    if (code == kDragMove && buttons == qmplat::kMkMButton)
    {
        m_view.beginPan({press.x - origin.x, press.y - origin.y});
        return;
    }
    const bool otherButtons = held(keyFlags, qmplat::kMkRButton) || held(keyFlags, qmplat::kMkMButton);
    const EImageCursorMode mode = m_tool.mode();
    const bool toolDrag = (code == kDragMove || code == int(qmplat::kWmLButtonUp)) && !otherButtons;
    // The tool has already ended this drag's stroke or placement. Moves keep the flag set and the
    // left release clears it, so the new tool cannot start in the middle of an old drag.
    if (m_strokeEndedByTool && (code == kDragMove || code == int(qmplat::kWmLButtonUp)))
    {
        m_strokeEndedByTool = code == kDragMove;
        return;
    }
    // With the right or middle button also held the mode counts as none, so the drag goes to the
    // pointer handling instead of the tool.
    switch (toolDrag ? mode : EImageCursorMode::kNone)
    {
    case EImageCursorMode::kMask:
    case EImageCursorMode::kUnmask:
    case EImageCursorMode::kSelect:
    case EImageCursorMode::kTarget:
    case EImageCursorMode::kDraw:
    case EImageCursorMode::kErase:
        // A tool the user may not use on this image changes nothing (a client's mask on the host's map).
        if (!CImageTool::mayApply(mode, SImageRights{isHost(), m_image->getDrawingLock()}))
            return;
        if (mode == EImageCursorMode::kDraw || mode == EImageCursorMode::kErase)
        {
            dragStroke(code, keyFlags, press, current);
            return;
        }
        // Shift is looked at only before the drag has begun, so pressing it later does not change
        // the shape half way. After a mask stroke finishStroke sets the shape back to a rectangle.
        if (held(keyFlags, qmplat::kMkShift) && !m_tool.isDragging() &&
            m_tool.shape() == EImageToolShape::kRectangle)
            m_tool.setShape(EImageToolShape::kPolygon);
        if (m_tool.shape() == EImageToolShape::kRectangle)
            dragRectangle(code, keyFlags, press, current);
        else
            dragStroke(code, keyFlags, press, current);
        return;
    default:
        handlePointerDrag(code, keyFlags, press, current);
        return;
    }
}

void CImageControl::dragStroke(int code, uint32_t keyFlags, UiPoint press, UiPoint current)
{
    // A pen near the tablet inks with its pressure; the mouse with full strength.
    const uint8_t pressure = uint8_t(std::clamp(qmplat::gTabletManager.strokeIntensity(), 0, 255));
    // The stroke starts at the press and not at the current point. The ink count and backup are
    // reset with it, so both describe this stroke alone.
    if (!m_tool.isDragging())
    {
        m_tool.beginStroke(desktopToImage(press), pressure);
        m_inkedStrokePoints = 0;
        m_inkBackup.clear();
    }
    if (code == kDragMove)
    {
        m_tool.addStrokePoint(desktopToImage(current), pressure, held(keyFlags, qmplat::kMkShift));
        inkNewStrokeSegments();
    }
    else
    {
        finishStroke(keyFlags);
    }
    invalidateWindow();
}

// Draws the segments added since the last call into the drawing layer, creating the layer when
// there is none. Does nothing when the tool has no stroke points or the layer cannot be had.
void CImageControl::inkNewStrokeSegments()
{
    const auto& points = m_tool.strokePoints();
    if (points.empty())
        return;
    if (!m_image->getDrawingBitmap())
        m_image->createDrawingLayer();
    CBitmap* drawing = m_image->getDrawingBitmap();
    if (!drawing)
        return;
    // The segments drawn so far stay in the layer: inking one again would darken and widen it there and
    // nowhere else, since the finished stroke inks each segment once on the host and the other players.
    const auto& pressures = m_tool.strokePressures();
    // Segment index joins points index - 1 and index, so a new stroke begins at 1 even though
    // nothing is inked yet. With 3 points inked, a fourth one draws just the segment from point 2
    // to point 3.
    for (size_t index = std::max<size_t>(m_inkedStrokePoints, 1); index < points.size(); ++index)
    {
        // A segment takes the pressure of the point it starts from, and full strength when there
        // is none.
        const int value = index - 1 < pressures.size() ? pressures[index - 1] : 255;
        // What the segment covers is kept first (the line reaches one pixel right and below its ends).
        const UiPoint a = points[index - 1], b = points[index];
        // The two ends may come in either order, hence the minimum and maximum. A segment from x
        // 10 to x 20 keeps the columns from 9 up to 23. This has to happen before the line is
        // drawn, or the backup would hold the ink itself.
        m_inkBackup.keep(*drawing, RECT{std::min(a.x, b.x) - 1, std::min(a.y, b.y) - 1,
                                        std::max(a.x, b.x) + 3, std::max(a.y, b.y) + 3});
        drawAntialiasedLine(points[index - 1].x, points[index - 1].y, points[index].x, points[index].y, value,
                            *drawing, ELinePlot::Ink);
    }
    // Remembered as a number of points, so the next call starts with the segment that leaves the
    // last of them.
    m_inkedStrokePoints = points.size();
}

// Puts back what the unsent stroke covered and forgets the backup. The count returns to 0, so the
// whole stroke is inked again if the drag goes on. Without a drawing layer only the bookkeeping is
// cleared.
void CImageControl::takeBackInk()
{
    CBitmap* drawing = m_image ? m_image->getDrawingBitmap() : nullptr;
    if (drawing && !m_inkBackup.empty())
        m_inkBackup.restore(*drawing);
    m_inkBackup.clear();
    m_inkedStrokePoints = 0;
}

// Works as a pair with reinkUnsentInk: the layer can be changed between the two without this
// stroke in it. The points stay in the tool and only their pixels go, so the drag continues
// afterwards.
void CImageControl::liftUnsentInk()
{
    if (m_tool.isDragging())
        takeBackInk();
}

void CImageControl::reinkUnsentInk()
{
    // The segments inked so far go on again, over the layer as it now is, their blocks kept afresh.
    if (m_tool.isDragging() && m_image)
        inkNewStrokeSegments();
}

// Begins the rectangle with the first message and replaces the selection on each later one. Any
// message other than a move finishes it.
void CImageControl::dragRectangle(int code, uint32_t keyFlags, UiPoint press, UiPoint current)
{
    if (!m_tool.isDragging())
        m_tool.beginRectangle(desktopToImage(press));
    // The corners are sorted before the conversion, so a drag up or to the left gives a proper
    // rectangle. A press at 50,80 dragged to 20,100 converts 20,80 and 50,100.
    const UiPoint a = desktopToImage({std::min(press.x, current.x), std::min(press.y, current.y)});
    const UiPoint b = desktopToImage({std::max(press.x, current.x), std::max(press.y, current.y)});
    m_tool.setSelection(RECT{a.x, a.y, b.x, b.y});
    if (code != kDragMove)
        finishStroke(keyFlags);
    invalidateWindow();
}

// Turns the box into grid type, size and offset and leaves the placing mode. Type and size are set
// before the offset, and the script hears of the grid once all three are in place.
void CImageControl::finishGridPlacement()
{
    const SGridPlacement grid = CImageGridPlacement::finish(m_gridBox, m_gridToolType, &hexElementOf);
    m_gridBoxShown = false;
    m_image->setGridType(EGridType(m_gridToolType));
    m_image->setGridSize(grid.size);
    m_image->setGridOffset(grid.offsetX, grid.offsetY);
    setCursorMode(EImageCursorMode::kNone);
    const RECT view = getViewRect();
    // The view rectangle is taken after the mode change and passed on with the new grid already
    // set.
    m_image->setClientViewRect(SImageRect{view.left, view.top, view.right, view.bottom});
    if (!m_image->isClientViewOn())
        m_image->notifyImageChanged();
    fireGridStateChanged();
    invalidateWindow();
}

// Ends the drag and uses its outline according to the mode. Mask and pen modes send a stroke and
// keep the tool for the next one; selecting and targeting act on tokens and then switch the tool
// off.
void CImageControl::finishStroke(uint32_t keyFlags)
{
    m_tool.endDrag();
    // The backup is dropped and not restored: the ink stays in the layer because the stroke is now
    // being sent.
    m_inkBackup.clear();
    const EImageCursorMode mode = m_tool.mode();
    const bool rectangle = m_tool.shape() == EImageToolShape::kRectangle;
    // The points must come from the list that the shape filled: the corners of the rectangle, the
    // outline of a polygon or the pen's path.
    std::vector<UiPoint> points;
    if (rectangle)
        points = m_tool.selectionPolygon();
    else if (m_tool.shape() == EImageToolShape::kPolygon)
        points = m_tool.outlinePoints();
    else
        points = m_tool.strokePoints();
    // The mode sent is 1 for hiding and 0 for revealing. The mask tool gives 1, or 0 with Control;
    // the unmask tool gives 0, or 1 with Control. On the drawing layer 1 erases and 0 draws.
    const bool masking = mode == EImageCursorMode::kMask || mode == EImageCursorMode::kUnmask;
    if (masking || mode == EImageCursorMode::kDraw || mode == EImageCursorMode::kErase)
    {
        CImageStroke stroke;
        stroke.m_layer = int32_t(masking ? EImageLayer::Mask : EImageLayer::Drawing);
        const bool freehand = m_tool.shape() == EImageToolShape::kFreehand;
        stroke.m_shape = int32_t(freehand ? EStrokeShape::Freehand : EStrokeShape::Polygon);
        // Control turns hiding into revealing and back, as the outline's colour showed while it was drawn.
        if (masking)
            stroke.m_mode = (mode == EImageCursorMode::kMask) != controlHeld(keyFlags) ? 1 : 0;
        else
            stroke.m_mode = mode == EImageCursorMode::kErase ? 1 : 0;
        for (const UiPoint& point : points)
            stroke.m_points.push_back({point.x, point.y});
        // Only a freehand stroke carries weights, taken from the pressures collected along with
        // its points.
        if (freehand)
        {
            for (uint8_t pressure : m_tool.strokePressures())
                stroke.m_weights.push_back(pressure);
        }
        // A stroke without points is not sent, but the lists and the mask shape are still reset.
        if (!stroke.m_points.empty())
            m_image->sendStroke(stroke, false);
        m_tool.clearLists();
        if (masking)
            m_tool.setShape(EImageToolShape::kRectangle);
        return;
    }
    // The outline selects the tokens inside it, or targets them in the target mode or with Control.
    std::vector<SPoint> polygon;
    for (const UiPoint& point : points)
        polygon.push_back({point.x, point.y});
    if (mode == EImageCursorMode::kTarget || controlHeld(keyFlags))
        m_tokenLayer.targetTokensInShape(polygon);
    else
        m_tokenLayer.selectTokensInShape(polygon);
    // The lists are cleared before the mode changes, because the change fires script events and
    // these should not find an old outline.
    m_tool.clearLists();
    setCursorMode(EImageCursorMode::kNone);
}

void CImageControl::onHover(bool entered, UiPoint point)
{
    if (!entered || !m_image)
    {
        setHoverCursor(0);
    }
    else
    {
        // The cursor of a link under the mouse wins over the tool's cursor; 0 means there is no
        // link.
        const int cursor = linkHoverCursor(point);
        setHoverCursor(cursor ? cursor
                              : CImageTool::hoverCursor(m_tool.mode(), isHost(), m_image->hasMask()));
        updateHoveredPointer(point);
    }
    CWindowControl::onHover(entered, point);
}

void CImageControl::onHoverUpdate(UiPoint point)
{
    if (m_image)
    {
        const int cursor = linkHoverCursor(point);
        setHoverCursor(cursor ? cursor
                              : CImageTool::hoverCursor(m_tool.mode(), isHost(), m_image->hasMask()));
        updateHoveredPointer(point);
    }
    CWindowControl::onHoverUpdate(point);
}

// ----- Scrolling and saved views -----

void CImageControl::getScrollState(int& contentWidth, int& x, int& visibleWidth, int& contentHeight, int& y,
                                   int& visibleHeight)
{
    // The state stays all zero without an image and while the navigator is open, so there is
    // nothing to scroll then.
    int state[6] = {};
    if (m_image && !m_navigatorShown)
    {
        syncImageSize();
        m_view.scrollState(state);
    }
    contentWidth = state[0];
    x = state[1];
    visibleWidth = state[2];
    contentHeight = state[3];
    y = state[4];
    visibleHeight = state[5];
}

// The two values are added to the pan and are not absolute positions, despite the method's name.
// They become part of the scroll when commitScroll is called.
bool CImageControl::setScrollPosition(int dx, int dy)
{
    if (!m_image)
        return false;
    syncImageSize();
    m_view.addPan(dx, dy);
    onScroll();
    invalidateWindow();
    return true;
}

void CImageControl::commitScroll()
{
    // The panning state is saved and put back around the commit, so a pan whose button is still
    // held goes on after the scroll is taken over.
    const bool panning = m_view.isPanning();
    m_view.commitPan();
    m_view.setPanning(panning);
}

// Uses the overlay picture and falls back to the base picture, as draw does. The size is cut to
// whole pixels: 101 pixels at zoom 1.5 give 151. With neither picture loaded it is 0 by 0.
void CImageControl::getContentSize(int& width, int& height, int)
{
    width = 0;
    height = 0;
    CBitmap* picture = m_image ? m_image->getOverlayBitmap() : nullptr;
    if (!picture && m_image)
        picture = m_image->getBaseBitmap();
    if (picture)
    {
        width = int(m_view.zoom() * float(picture->getWidth()));
        height = int(m_view.zoom() * float(picture->getHeight()));
    }
}

// The view is looked up by window and control name, the same pair saveViewState stores it under.
// When nothing is found the view stays as it is.
void CImageControl::restoreViewState()
{
    SImageView saved;
    if (m_window && gWindowStack.restoreImageView(m_window, getName(), saved))
        m_view.restore(saved.x, saved.y, saved.zoom);
}

void CImageControl::saveViewState()
{
    if (m_window)
        gWindowStack.storeImageView(m_window, getName(),
                                    SImageView{m_view.scrollX(), m_view.scrollY(), m_view.zoom()});
}

// ----- Menu -----

SImageMenuState CImageControl::menuState(bool windowShareInSlot6) const
{
    // The fields that do not need an image are filled first, so a control without one still
    // returns its tool, host and pointer type state.
    SImageMenuState state;
    state.host = isHost();
    state.mode = m_tool.mode();
    state.windowShareInSlot6 = windowShareInSlot6;
    state.linksShown = m_linksShown;
    state.gridToolType = m_gridToolType;
    for (const SPointerTypeDefinition& type : m_pointerTypes)
        state.pointerTypes.push_back({type.icon, type.label});
    if (!m_image)
        return state;
    state.drawingLocked = m_image->getDrawingLock();
    // A layer counts as present when only its name is known, so the menu is right even while no
    // bitmap is there. The base picture is treated in the same way.
    state.hasDrawingLayer = m_image->getDrawingBitmap() != nullptr || !m_image->getDrawingName().empty();
    CBitmap* base = m_image->getBaseBitmap();
    state.hasBasePicture = base != nullptr || !m_image->getBaseName().empty();
    // Compares the zoomed size with the control: a picture 600 wide at zoom 1.5 is 900 and exceeds
    // a control 800 wide. One direction is enough, and without a bitmap the answer is false.
    state.pictureExceedsView = base && (int(base->getWidth() * m_view.zoom()) > rectWidth(m_rect) ||
                                        int(base->getHeight() * m_view.zoom()) > rectHeight(m_rect));
    state.hasMask = m_image->hasMask();
    state.hasGrid = m_image->getGridSize() != 0;
    state.gridType = int(m_image->getGridType());
    state.snapMode = m_image->getGridSnap();
    state.clientViewOn = m_image->isClientViewOn();
    state.hasPointers = !m_image->pointers().empty();
    state.pointerHovered = m_hoveredPointer != nullptr;
    return state;
}

CRadialMenu* CImageControl::openRadialMenu()
{
    // A menu for a link takes the place of the control's normal menu.
    if (CRadialMenu* menu = openLinkMenu())
        return menu;
    return CWindowControl::openRadialMenu();
}

CRadialMenu* CImageControl::addRadialMenuItems(CRadialMenu* menu)
{
    menu = CWindowControl::addRadialMenuItems(menu);
    if (!menu || !m_image)
        return menu;
    // Slot 6 is read before the map's entries are applied, because it tells menuState whether the
    // base class has put the share entry there.
    const bool shareInSlot6 = menu->getSlotValue(6) == kImageMenuShare;
    CImageMenu::apply(*menu, CImageMenu::mainEntries(menuState(shareInSlot6)), mouseTargetItemData(this));
    return menu;
}

void CImageControl::onMenuCommand(int itemId)
{
    // A client's command for a host-only item goes to the base class and never reaches the cases
    // below, which change the image without asking again. The same holds for a control without an
    // image.
    if (!m_image || (CImageMenu::isHostOnly(itemId) && !isHost()))
    {
        CWindowControl::onMenuCommand(itemId);
        return;
    }
    if (onLinkMenuCommand(itemId))
        return;
    switch (itemId)
    {
    case kImageMenuPreload:
        if (CDataBaseNode* node = m_image->getNode())
            node->sendToUser(nullptr, false);
        break;
    case kImageMenuDrawing:
        setCursorMode(m_tool.toggled(EImageCursorMode::kDraw));
        break;
    case kImageMenuClearDrawing:
        m_image->deleteDrawingLayer();
        break;
    case kImageMenuEnableMask:
        // The mask is created before the tool changes, because setCursorMode takes the hover
        // cursor from whether the image has a mask.
        m_image->createMaskLayer();
        invalidateWindow();
        setCursorMode(EImageCursorMode::kUnmask);
        break;
    case kImageMenuDeleteMask:
        m_image->deleteMaskLayer();
        invalidateWindow();
        setCursorMode(EImageCursorMode::kNone);
        break;
    case kImageMenuGrid:
        // The entry is a switch: an existing grid is removed at once, while without one the
        // placing mode starts and finishGridPlacement sets the grid later.
        if (m_image->getGridSize() != 0)
        {
            m_image->setGridSize(0);
            fireGridStateChanged();
        }
        else
        {
            setCursorMode(EImageCursorMode::kSetGrid);
        }
        break;
    case kImageMenuMaskMode:
        setCursorMode(m_tool.toggled(EImageCursorMode::kUnmask));
        break;
    case kImageMenuLinks:
        m_linksShown = !m_linksShown;
        invalidateWindow();
        break;
    case kImageMenuNavigator:
        m_navigatorShown = !m_navigatorShown;
        // A pan left over from before must not go on in the navigator, or in the map after it
        // closes.
        m_view.setPanning(false);
        invalidateWindow();
        break;
    case kImageMenuDrawingLock:
        m_image->setDrawingLock(!m_image->getDrawingLock());
        break;
    case kImageMenuDrawErase:
        setCursorMode(m_tool.drawEraseSwitched());
        break;
    case kImageMenuClientViewLock:
    {
        const RECT rect = getViewRect();
        m_image->toggleClientView(SImageRect{rect.left, rect.top, rect.right, rect.bottom});
        break;
    }
    case kImageMenuClientViewSync:
        // The view rectangle is refreshed only while the client view is on. The query is answered
        // in either case.
        if (m_image->isClientViewOn())
        {
            const RECT rect = getViewRect();
            m_image->setClientViewRect(SImageRect{rect.left, rect.top, rect.right, rect.bottom});
        }
        answerValueQuery(nullptr);
        break;
    case kImageMenuExpandUp:
    case kImageMenuExpandRight:
    case kImageMenuExpandDown:
    case kImageMenuExpandLeft:
    {
        // Each direction adds half the present size. At 1000 by 800, left gives 1500 by 800 with
        // offset 500,0, while right gives the same size with offset 0,0. Only up and left need an
        // offset, since the old picture moves there.
        const SImagePoint size = m_image->getSize();
        const int w = size.x, h = size.y;
        if (itemId == kImageMenuExpandUp)
            setDrawingSize(w, h + h / 2, 0, h / 2);
        else if (itemId == kImageMenuExpandRight)
            setDrawingSize(w + w / 2, h, 0, 0);
        else if (itemId == kImageMenuExpandDown)
            setDrawingSize(w, h + h / 2, 0, 0);
        else
            setDrawingSize(w + w / 2, h, w / 2, 0);
        break;
    }
    case kImageMenuGridSquare:
    case kImageMenuGridHex:
        m_image->setGridType(itemId == kImageMenuGridSquare ? EGridType::Square : EGridType::HexColumn);
        // The tool type follows the choice, so the next grid placed by hand has the same shape: 0
        // for square and 1 for hex columns. Hex rows cannot be chosen here.
        m_gridToolType = itemId == kImageMenuGridSquare ? 0 : 1;
        fireGridStateChanged();
        break;
    case kImageMenuSnap:
    {
        const int snap = m_image->getGridSnap();
        // Snap values 2 and 3 count as on and are switched off; any other value, the unset one
        // included, is switched on.
        m_image->setGridSnapOn(!(snap == 2 || snap == 3));
        break;
    }
    case kImageMenuSelectMode:
        setCursorMode(m_tool.toggled(EImageCursorMode::kSelect));
        break;
    case kImageMenuTargetMode:
        setCursorMode(m_tool.toggled(EImageCursorMode::kTarget));
        break;
    case kImageMenuRemovePointers:
        m_image->clear(false);
        invalidateWindow();
        break;
    case kImageMenuRemovePointer:
        if (m_hoveredPointer)
        {
            // The owner is copied and not referred to, because the pointer that holds the text is
            // the one being deleted.
            const std::string owner = m_hoveredPointer->m_owner;
            const int32_t id = m_hoveredPointer->m_id;
            m_image->deletePointer(owner, id, false);
            invalidateWindow();
        }
        break;
    default:
        if (itemId >= kImageMenuPointerFirst && itemId <= kImageMenuPointerLast)
        {
            const int index = itemId - kImageMenuPointerFirst;
            if (m_pointerTypes.empty())
            {
                // Used when the definition lists no pointer types. The slot's position picks the
                // type, with the numbers readPointerTypes gives: the first slot is 1, an arrow,
                // and the second 4, a rectangle.
                constexpr int kBuiltIn[] = {1, 4, 2, 3, 0};
                m_pointerType = kBuiltIn[index];
                m_customTypeName.clear();
            }
            else if (index < int(m_pointerTypes.size()))
            {
                m_pointerType = m_pointerTypes[index].type;
                m_customTypeName = m_pointerTypes[index].parameter;
            }
            setCursorMode(EImageCursorMode::kPointer);
            break;
        }
        CWindowControl::onMenuCommand(itemId);
        break;
    }
}

// ----- Drawing -----

CBitmap* CImageControl::indicator(CBitmap*& icon, const std::string& name)
{
    // The icon is looked up again at each call until it is found, so one that becomes available
    // later still appears. The result goes into the caller's member and is not looked up again
    // after that.
    if (!icon && !name.empty())
        icon = gAssetManager.findIcon(name);
    return icon;
}

// Paints from back to front: frames, picture and drawing, tool feedback, client view frame,
// indicators, areas, pointers, pins and tokens. What comes later covers what came before, so this
// order also decides what stays visible.
void CImageControl::draw(CGraphics& graphics, const RECT* clipIn)
{
    // The stroke's axis lock lasts only while Shift is down, and it is released here even if no
    // mouse message reports the key.
    if (!keyDown(qmplat::kVkShift))
        m_tool.clearAxisLock();
    drawFrames(graphics, clipIn);
    if (!m_image)
        return;
    syncImageSize();
    RECT rect;
    getControlRectOnDesktop(rect);
    // The clip is the overlap of the control and the area to redraw, so a scrolled or magnified
    // map never paints outside its control.
    RECT clip = rect;
    if (clipIn)
    {
        clip.left = std::max(clip.left, clipIn->left);
        clip.top = std::max(clip.top, clipIn->top);
        clip.right = std::min(clip.right, clipIn->right);
        clip.bottom = std::min(clip.bottom, clipIn->bottom);
    }
    const UiPoint origin = imageOrigin();
    const float zoom = m_view.zoom();

    if (m_image->isBaseDownloadPending())
    {
        if (CBitmap* loading = indicator(m_loadingIcon, m_loadingIconName))
            graphics.drawBitmap(loading, (rect.left + rect.right - loading->getWidth()) / 2,
                                (rect.top + rect.bottom - loading->getHeight()) / 2, 0xFFFFFFFF, &clip);
    }
    // The overlay picture takes the place of the base picture when there is one; the two are never
    // drawn together.
    CBitmap* picture = m_image->getOverlayBitmap();
    if (!picture)
        picture = m_image->getBaseBitmap();
    if (picture || m_image->getDrawingBitmap())
    {
        // Magnified, the map shows its pixels sharp rather than blurred.
        const bool wasSharp = graphics.isScaledSharp();
        if (zoom >= 1.0f)
            graphics.setScaledSharp(true);
        if (picture)
            graphics.drawBitmapScaled(picture, origin.x, origin.y, zoom, 0xFFFFFFFF, &clip);
        // The freehand stroke in progress is in the drawing already: its segments went in as they came.
        if (CBitmap* drawing = m_image->getDrawingBitmap())
            graphics.drawBitmapScaled(drawing, origin.x, origin.y, zoom, 0xFFFFFFFF, &clip);
        // The graphics object is shared with other controls, so the setting found at the start is
        // put back.
        graphics.setScaledSharp(wasSharp);
        drawToolFeedback(graphics, clip, origin);
    }
    if (m_navigatorShown)
    {
        // The map is darkened by a half transparent black, and the small picture and its frame go
        // on top. The return below leaves out indicators, pointers, pins and tokens while the
        // navigator is open.
        graphics.drawRectangle(clip.left, clip.top, clip.right, clip.bottom, 0x7F000000, true);
        CBitmap* base = m_image->getBaseBitmap();
        RECT preview, frame;
        const float scale = m_view.navigatorLayout(base ? base->getWidth() : 0, base ? base->getHeight() : 0,
                                                   rect, preview, frame);
        if (base)
            graphics.drawBitmapScaled(base, preview.left, preview.top, scale, 0xFFFFFFFF, &clip);
        graphics.drawRectangle(frame.left, frame.top, frame.right, frame.bottom,
                               m_view.isPanning() ? 0xFF0000FF : 0x7F0000FF, false);
        return;
    }
    if (isHost() && m_image->isClientViewOn())
    {
        const SImageRect& view = m_image->getClientView();
        // The frame lies one pixel outside the shared area, and each of the three rings one pixel
        // further out, so the area itself stays uncovered. With left 100, zoom 2 and origin 30 the
        // rings are at 229, 228 and 227.
        RECT frame{int(view.left * zoom) + origin.x - 1, int(view.top * zoom) + origin.y - 1,
                   int(view.right * zoom) + origin.x + 1, int(view.bottom * zoom) + origin.y + 1};
        for (int ring = 0; ring < 3; ++ring)
            graphics.drawRectangle(frame.left - ring, frame.top - ring, frame.right + ring,
                                   frame.bottom + ring, 0x4F000000, false);
    }
    drawIndicators(graphics, clip);
    if (m_image->getGridSize() != 0)
        drawPointerAreas(graphics, clip);
    // The underlays are given only the grid size and not its type, and they are drawn for square
    // grids alone.
    if (m_image->getGridSize() != 0 && m_image->getGridType() == EGridType::Square)
        m_tokenLayer.drawUnderlays(graphics, clip, m_image->getGridSize(), origin.x, origin.y);
    drawPointers(graphics, clip, origin);
    drawLinkPins(graphics, clip, origin);
    m_tokenLayer.drawTokens(graphics, &clip);
}

// ----- Tokens -----

IMouseTarget* CImageControl::hitTest(int x, int y)
{
    IMouseTarget* hit = CWindowControl::hitTest(x, y);
    // A hit on anything else, or none, is passed on unchanged. Tokens are looked for only when the
    // base class has found this control itself.
    if (hit != this)
        return hit;
    // Without tokens the map is not a target at all (an image without a token container).
    if (!m_tokenLayer.getContainer())
        return nullptr;
    RECT desktop;
    getControlRectOnDesktop(desktop);
    // The point comes in the coordinates of m_rect, while tokens are hit on the desktop. With
    // m_rect.left 10 and a desktop left of 210, x 15 becomes 215. A token found here receives the
    // mouse instead of the map.
    if (CTokenInstance* token =
            m_tokenLayer.hitToken(x + desktop.left - m_rect.left, y + desktop.top - m_rect.top))
        return token;
    return this;
}

EMouseResult CImageControl::onDrop(int code, uint32_t keyFlags, UiPoint point, IDragDropData* data)
{
    const EMouseResult result = CWindowControl::onDrop(code, keyFlags, point, data);
    if (result != EMouseResult::NoHandler)
        return result;
    if (!m_image)
        return EMouseResult::NotHandled;
    // A drop on the map never falls through to what lies under it, also while the navigator covers it.
    if (!data || m_navigatorShown)
        return EMouseResult::Handled;
    // The token layer has the first try. The drop becomes a shortcut only when the layer does not
    // take it, so one drop never does both.
    if (m_tokenLayer.dropAt(data, point.x, point.y) || dropShortcut(keyFlags, point, data))
        return EMouseResult::Handled;
    return result;
}

// Draws the tool's shape over the map: the grid box while one is placed, otherwise the outline
// collected so far and the rectangle being dragged. The points are image pixels and are scaled
// here, so the outline stays on its place when the view is zoomed.
void CImageControl::drawToolFeedback(CGraphics& graphics, const RECT& clip, UiPoint origin)
{
    const EImageCursorMode mode = m_tool.mode();
    if (mode == EImageCursorMode::kSetGrid && m_gridBoxShown)
    {
        drawGridBox(graphics, clip, origin);
        return;
    }
    if (mode == EImageCursorMode::kNone || mode == EImageCursorMode::kSetGrid ||
        mode == EImageCursorMode::kPointer)
        return;
    const float zoom = m_view.zoom();
    // The colour follows the last drag message or the key held now, so pressing Control without
    // moving the mouse also changes it at the next redraw.
    const uint32_t color = modeColor(mode, controlHeld(m_dragKeyFlags));
    const auto& outline = m_tool.outlinePoints();
    auto screen = [&](const UiPoint& p) {
        return UiPoint{int(p.x * zoom) + origin.x, int(p.y * zoom) + origin.y};
    };
    for (size_t index = 1; index < outline.size(); ++index)
    {
        const UiPoint a = screen(outline[index - 1]), b = screen(outline[index]);
        graphics.drawLine(a.x, a.y, b.x, b.y, color, 1.0f, &clip);
    }
    // A faint line joins the last point to the first and shows where the outline will be closed.
    // It needs at least two points.
    if (outline.size() > 1)
    {
        const UiPoint a = screen(outline.back()), b = screen(outline.front());
        graphics.drawLine(a.x, a.y, b.x, b.y, 0x4FFFFFFF, 1.0f, &clip);
    }
    if (m_tool.isDragging() && m_tool.shape() == EImageToolShape::kRectangle)
    {
        const RECT& s = m_tool.selection();
        // The left and top edges are rounded down and the right and bottom edges up, so that the
        // frame encloses the whole selection. At zoom 0.5, edges at 21 and 41 give 10.5 and 20.5
        // and are drawn at 10 and 21.
        const int left = int(std::floor(s.left * zoom)) + origin.x,
                  top = int(std::floor(s.top * zoom)) + origin.y;
        const int right = int(std::ceil(s.right * zoom)) + origin.x,
                  bottom = int(std::ceil(s.bottom * zoom)) + origin.y;
        graphics.drawLine(left, top, right, top, color, 1.0f, &clip);
        graphics.drawLine(right, top, right, bottom, color, 1.0f, &clip);
        graphics.drawLine(right, bottom, left, bottom, color, 1.0f, &clip);
        graphics.drawLine(left, bottom, left, top, color, 1.0f, &clip);
    }
}

// Draws the grid cell being placed and writes its size in the middle. A square is the box itself,
// while a hexagon is built from the box's width and reaches beyond the box.
void CImageControl::drawGridBox(CGraphics& graphics, const RECT& clip, UiPoint origin)
{
    const float z = m_view.zoom();
    const RECT& box = m_gridBox;
    const SHexDimensions hex = computeHexElementDimensions(box.right - box.left);
    const float l = box.left * z + origin.x, t = box.top * z + origin.y;
    const float a = hex.a * z, b = hex.b * z;
    // Image pixels of the shape's middle, where its size is written.
    float middleX = (box.left + box.right) / 2.0f, middleY = (box.top + box.bottom) / 2.0f;
    if (m_gridToolType == 0)
    {
        graphics.drawRectangle(int(l), int(t), int(box.right * z) + origin.x, int(box.bottom * z) + origin.y,
                               0xFF00, false);
    }
    else
    {
        // Rows (2) stand on a point, columns (1) lie on a flat side.
        const float rows[12] = {l,         t,         l + b, t - a,     l + 2 * b, t,
                                l + 2 * b, t + 2 * a, l + b, t + 3 * a, l,         t + 2 * a};
        const float columns[12] = {l - a,     t + b, l,         t,         l + 2 * a, t,
                                   l + 3 * a, t + b, l + 2 * a, t + 2 * b, l,         t + 2 * b};
        const float* corners = m_gridToolType == 2 ? rows : columns;
        SPoint points[7];
        // Seven points are needed for six corners: index 6 wraps round to corner 0 and closes the
        // line.
        for (int index = 0; index < 7; ++index)
            points[index] = {int(corners[(index % 6) * 2]), int(corners[(index % 6) * 2 + 1])};
        graphics.drawPolyline(points, 7, 0xFF00, 1.0f, &clip);
        // The middle of the hexagon is not that of the box. For columns the corners run from l - a
        // to l + 3a and from t to t + 2b, so the centre is at l + a, t + b. For rows the two
        // measures change places.
        middleX = box.left + float(m_gridToolType == 2 ? hex.b : hex.a);
        middleY = box.top + float(m_gridToolType == 2 ? hex.a : hex.b);
    }
    const int size = std::max(std::abs(box.right - box.left), std::abs(box.bottom - box.top));
    // The size is left out where the cell covers 15 screen pixels or less: a cell of 30 at zoom
    // 0.5 gets no text, one of 40 does.
    if (size * z <= 15)
        return;
    graphics.pushFont();
    if (CTextState* font = gAssetManager.findFont("modcollectorlabel"))
        graphics.setFont(font);
    const std::string text = std::to_string(size);
    int width = 0, height = 0;
    graphics.measureText(text, width, height);
    // Half the measured text size is taken off so that the number is centred. It is drawn twice,
    // first one pixel lower and to the right in half transparent black as a shadow.
    const int x = int(middleX * z) + origin.x - width / 2, y = int(middleY * z) + origin.y - height / 2;
    graphics.drawText(x + 1, y + 1, text, 0x7F000000, &clip);
    graphics.drawText(x, y, text, 0xFF00CC00, &clip);
    graphics.popFont();
}

void CImageControl::drawIndicators(CGraphics& graphics, const RECT& clip)
{
    RECT rect;
    getControlRectOnDesktop(rect);
    int right = rect.right;
    // Icons are placed from the right edge to the left, and a missing one takes no room. With the
    // edge at 500 and icons 16 wide the first is at 484 and the second at 468, whichever states
    // are active.
    auto place = [&](CBitmap* icon)
    {
        if (!icon)
            return;
        right -= icon->getWidth();
        graphics.drawBitmap(icon, right, rect.top, 0xFFFFFFFF, &clip);
    };
    if (m_image->getEveryoneHasImage())
        place(indicator(m_availabilityIcon, m_availabilityIconName));
    if (m_image->getDrawingLock())
        place(indicator(m_lockIcon, m_lockIconName));
    if (m_view.zoomPercent() != 100)
        place(indicator(m_zoomIcon, m_zoomIconName));
    // Holding Control brings up the link icon as well, even when links are switched off. Clients
    // never see it.
    if (isHost() && (m_linksShown || keyDown(qmplat::kVkControl)))
        place(indicator(m_linksIcon, m_linksIconName));
}
