/*
 * Keeps the tool of an image control as a small state machine and translates between modes and the
 * names scripts use. setCursorMode is the one place that stores a mode; the request, toggle and
 * switch functions just compute the mode to pass to it. A drag starts with beginStroke or
 * beginRectangle and grows through addStrokePoint in the list its shape selects. The lists outlive
 * the end of the drag until they are cleared or a new stroke replaces them. Events are returned to
 * the caller, not fired here.
 */
#include "images/ImageTool.h"

#include <cstdlib>

namespace
{
// Indexed by the numeric value of the mode, so the order must follow the enum. Entry 0 is null for
// no tool, and kPointer (8) lies past the end, which leaves it without a script name.
constexpr const char* kModeNames[] = {nullptr, "mask",    "unmask", "draw",
                                      "erase", "setgrid", "select", "target"};

bool isDrawing(EImageCursorMode mode)
{
    return mode == EImageCursorMode::kDraw || mode == EImageCursorMode::kErase;
}

bool isMasking(EImageCursorMode mode)
{
    return mode == EImageCursorMode::kMask || mode == EImageCursorMode::kUnmask;
}
} // namespace

const char* CImageTool::modeName(EImageCursorMode mode)
{
    const int index = int(mode);
    return index > 0 && index < int(std::size(kModeNames)) ? kModeNames[index] : nullptr;
}

EImageCursorMode CImageTool::modeFromScript(const std::string* name, bool host)
{
    if (!name)
        return EImageCursorMode::kNone;
    for (int index = 1; index < int(std::size(kModeNames)); ++index)
    {
        if (*name != kModeNames[index])
            continue;
        const auto mode = EImageCursorMode(index);
        // A known name is not enough on a client: "mask", "unmask" and "setgrid" give none there,
        // while "draw" or "select" pass for everybody.
        const bool hostTool = isMasking(mode) || mode == EImageCursorMode::kSetGrid;
        return hostTool && !host ? EImageCursorMode::kNone : mode;
    }
    return EImageCursorMode::kNone;
}

const char* CImageTool::drawToolName(EImageCursorMode mode)
{
    if (mode == EImageCursorMode::kDraw)
        return "paint";
    return mode == EImageCursorMode::kErase ? "erase" : nullptr;
}

const char* CImageTool::maskToolName(EImageCursorMode mode)
{
    if (mode == EImageCursorMode::kMask)
        return "maskselection";
    return mode == EImageCursorMode::kUnmask ? "unmaskselection" : nullptr;
}

EImageCursorMode CImageTool::drawingToolRequest(const std::string* name, EImageCursorMode current)
{
    if (!name)
        return current;
    if (*name == "paint")
        return EImageCursorMode::kDraw;
    if (*name == "erase")
        return EImageCursorMode::kErase;
    // An unknown name switches off a drawing tool and leaves other tools alone: "x" while erasing
    // gives none, "x" while masking stays masking.
    return isDrawing(current) ? EImageCursorMode::kNone : current;
}

EImageCursorMode CImageTool::maskToolRequest(const std::string* name, EImageCursorMode current)
{
    if (!name)
        return current;
    if (*name == "maskselection")
        return EImageCursorMode::kMask;
    if (*name == "unmaskselection")
        return EImageCursorMode::kUnmask;
    return isMasking(current) ? EImageCursorMode::kNone : current;
}

int CImageTool::hoverCursor(EImageCursorMode mode, bool host, bool imageHasMask)
{
    switch (mode)
    {
    case EImageCursorMode::kSetGrid:
        return 165;
    case EImageCursorMode::kSelect:
        return 168;
    case EImageCursorMode::kTarget:
        return 169;
    case EImageCursorMode::kDraw:
        return 163;
    case EImageCursorMode::kErase:
        return 164;
    case EImageCursorMode::kUnmask:
        return host && imageHasMask ? 166 : 0;
    case EImageCursorMode::kMask:
        return host && imageHasMask ? 167 : 0;
    default:
        return 0;
    }
}

bool CImageTool::mayApply(EImageCursorMode mode, const SImageRights& rights)
{
    if (isMasking(mode) || mode == EImageCursorMode::kSetGrid)
        return rights.host;
    if (isDrawing(mode))
        return rights.host || !rights.drawingLocked;
    return true;
}

SCursorModeChange CImageTool::setCursorMode(EImageCursorMode mode, bool imageHasGrid)
{
    SCursorModeChange change;
    if (mode == m_mode)
        return change;
    const EImageCursorMode old = m_mode;
    m_mode = mode;
    change.changed = true;
    switch (mode)
    {
    case EImageCursorMode::kMask:
    case EImageCursorMode::kUnmask:
    case EImageCursorMode::kSetGrid:
    case EImageCursorMode::kSelect:
    case EImageCursorMode::kTarget:
        m_shape = EImageToolShape::kRectangle;
        m_selection = RECT();
        break;
    case EImageCursorMode::kDraw:
        m_shape = EImageToolShape::kFreehand;
        break;
    case EImageCursorMode::kErase:
        m_shape = EImageToolShape::kPolygon;
        break;
    // None and pointer placement keep the shape and selection of the mode before.
    default:
        break;
    }
    change.clearGrid = mode == EImageCursorMode::kSetGrid && imageHasGrid;
    // The old mode counts as well as the new one, so leaving a tool is told too: draw to none
    // fires with a null text, and draw to mask fires both events.
    if (isDrawing(mode) || isDrawing(old))
    {
        change.fireDrawState = true;
        change.drawState = drawToolName(mode);
    }
    if (isMasking(mode) || isMasking(old))
    {
        change.fireMaskState = true;
        change.maskState = maskToolName(mode);
    }
    if (old == EImageCursorMode::kPointer)
        m_quickPointer = false;
    return change;
}

EImageCursorMode CImageTool::toggled(EImageCursorMode on) const
{
    // Draw and erase share one switch, as do mask and unmask below: asking for draw while erasing
    // turns the tool off instead of changing it.
    if (on == EImageCursorMode::kDraw)
        return isDrawing(m_mode) ? EImageCursorMode::kNone : on;
    if (on == EImageCursorMode::kUnmask)
        return isMasking(m_mode) ? EImageCursorMode::kNone : on;
    return m_mode == on ? EImageCursorMode::kNone : on;
}

EImageCursorMode CImageTool::drawEraseSwitched() const
{
    if (m_mode == EImageCursorMode::kDraw)
        return EImageCursorMode::kErase;
    return m_mode == EImageCursorMode::kErase ? EImageCursorMode::kDraw : m_mode;
}

void CImageTool::beginStroke(UiPoint imagePoint, uint8_t pressure)
{
    m_dragging = true;
    m_anchor = imagePoint;
    if (m_shape == EImageToolShape::kFreehand)
    {
        m_strokePoints.assign(1, imagePoint);
        m_strokePressures.assign(1, pressure);
    }
    else if (m_shape == EImageToolShape::kPolygon)
    {
        m_outlinePoints.assign(1, imagePoint);
    }
}

void CImageTool::addStrokePoint(UiPoint imagePoint, uint8_t pressure, bool shiftHeld)
{
    if (!m_dragging)
        return;
    const bool freehand = m_shape == EImageToolShape::kFreehand;
    // A full list returns before the axis lock and the anchor are touched, so both stay with the
    // last point that was stored.
    if ((freehand ? m_strokePoints.size() : m_outlinePoints.size()) >= kMaxPoints)
        return;
    if (!shiftHeld)
    {
        m_axisLock = 0;
    }
    else if (isDrawing(m_mode) && m_axisLock == 0)
    {
        const int dx = imagePoint.x - m_anchor.x;
        const int dy = imagePoint.y - m_anchor.y;
        // The first real movement picks the axis: (3, -7) gives 1 and holds x, (7, 3) gives 2 and
        // holds y, and a tie such as (5, 5) also gives 2. Without movement the choice stays open
        // for the next point.
        if (dx != 0 || dy != 0)
            m_axisLock = std::abs(dx) < std::abs(dy) ? 1 : 2;
    }
    if (m_axisLock == 1)
        imagePoint.x = m_anchor.x;
    else if (m_axisLock == 2)
        imagePoint.y = m_anchor.y;
    if (freehand)
    {
        m_strokePoints.push_back(imagePoint);
        m_strokePressures.push_back(pressure);
    }
    else
    {
        m_outlinePoints.push_back(imagePoint);
    }
    // Taken after the lock was applied, so the held coordinate passes unchanged from point to
    // point.
    m_anchor = imagePoint;
}

void CImageTool::beginRectangle(UiPoint imagePoint)
{
    m_dragging = true;
    m_anchor = imagePoint;
}

void CImageTool::clearLists()
{
    m_strokePoints.clear();
    m_strokePressures.clear();
    m_outlinePoints.clear();
}

SCursorModeChange CImageTool::reset(bool imageHasGrid)
{
    m_dragging = false;
    m_axisLock = 0;
    m_outlinePoints.clear();
    return setCursorMode(EImageCursorMode::kNone, imageHasGrid);
}

std::vector<UiPoint> CImageTool::selectionPolygon() const
{
    const RECT& r = m_selection;
    // Right and bottom are exclusive in the rectangle, hence the minus one: (10, 20, 30, 40) gives
    // the corners (10, 20), (29, 20), (29, 39) and (10, 39).
    return {{r.left, r.top}, {r.right - 1, r.top}, {r.right - 1, r.bottom - 1}, {r.left, r.bottom - 1}};
}
