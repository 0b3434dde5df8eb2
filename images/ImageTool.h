// The tool state of an image control: the cursor mode with its script names and events, what a drag
// collects (freehand stroke with pressures, outline, rectangle), Shift's axis lock, and which tools the
// local user may apply to an image.
#pragma once

#include "base/Rect.h"
#include "windows/MouseTarget.h"

#include <cstdint>
#include <string>
#include <vector>

enum class EImageCursorMode : int32_t
{
    kNone = 0,
    kMask = 1,
    kUnmask = 2,
    kDraw = 3,
    kErase = 4,
    kSetGrid = 5,
    kSelect = 6,
    kTarget = 7,
    kPointer = 8,
};

enum class EImageToolShape : int32_t
{
    kFreehand = 0,
    kPolygon = 1,
    kRectangle = 2,
};

// What a change of cursor mode asks the control to tell: each text is null for a nil argument.
struct SCursorModeChange
{
    bool changed = false;
    bool clearGrid = false;
    bool fireDrawState = false;
    const char* drawState = nullptr;
    bool fireMaskState = false;
    const char* maskState = nullptr;
};

// The image facts that decide what the local user may do to it.
struct SImageRights
{
    bool host = false;
    bool drawingLocked = false;
};

class CImageTool
{
public:
    // Strokes and outlines stop collecting at this many points; the drag goes on.
    static constexpr size_t kMaxPoints = 4000;

    // Script name of a mode; null for none and pointer placement.
    static const char* modeName(EImageCursorMode mode);
    // The mode a script's setCursorMode asks for: a client gets none for the host's tools and for
    // anything unknown.
    static EImageCursorMode modeFromScript(const std::string* name, bool host);
    static const char* drawToolName(EImageCursorMode mode);
    static const char* maskToolName(EImageCursorMode mode);
    // The mode after a script's setDrawingTool (or setMaskTool with mask names); the current mode when
    // the argument changes nothing. name is null for an argument that is neither string nor number.
    static EImageCursorMode drawingToolRequest(const std::string* name, EImageCursorMode current);
    static EImageCursorMode maskToolRequest(const std::string* name, EImageCursorMode current);
    // Cursor resource shown over the image in a mode; 0 for the control's own.
    static int hoverCursor(EImageCursorMode mode, bool host, bool imageHasMask);
    // Whether the local user's tool may change the image: mask and grid tools on the host only, drawing
    // and erasing on the host or while the drawing layer is unlocked.
    static bool mayApply(EImageCursorMode mode, const SImageRights& rights);

    EImageCursorMode mode() const { return m_mode; }
    EImageToolShape shape() const { return m_shape; }
    void setShape(EImageToolShape shape) { m_shape = shape; }
    bool isDragging() const { return m_dragging; }
    int axisLock() const { return m_axisLock; }
    void clearAxisLock() { m_axisLock = 0; }
    bool isQuickPointer() const { return m_quickPointer; }
    void setQuickPointer(bool quick) { m_quickPointer = quick; }

    // Stores the mode and sets the shape it starts with; the events to fire come back.
    SCursorModeChange setCursorMode(EImageCursorMode mode, bool imageHasGrid);
    // Menu commands that switch tools.
    EImageCursorMode toggled(EImageCursorMode on) const;
    EImageCursorMode drawEraseSwitched() const;

    // A drag's first point (already an image point): the anchor, and the point in the shape's list.
    void beginStroke(UiPoint imagePoint, uint8_t pressure);
    // A move: the axis lock for Shift in the drawing modes, then the point is appended.
    void addStrokePoint(UiPoint imagePoint, uint8_t pressure, bool shiftHeld);
    void beginRectangle(UiPoint imagePoint);
    void setSelection(const RECT& selection) { m_selection = selection; }
    // Ends the drag: lists kept for the caller to send, then clearLists.
    void endDrag() { m_dragging = false; }
    void clearLists();
    // Drags off, lists cleared, mode none (through setCursorMode).
    SCursorModeChange reset(bool imageHasGrid);

    const std::vector<UiPoint>& strokePoints() const { return m_strokePoints; }
    const std::vector<uint8_t>& strokePressures() const { return m_strokePressures; }
    const std::vector<UiPoint>& outlinePoints() const { return m_outlinePoints; }
    const RECT& selection() const { return m_selection; }
    UiPoint anchor() const { return m_anchor; }
    // The polygon of the selection rectangle, as selection and targeting take it.
    std::vector<UiPoint> selectionPolygon() const;

private:
    EImageCursorMode m_mode = EImageCursorMode::kNone;
    EImageToolShape m_shape = EImageToolShape::kFreehand;
    bool m_dragging = false;
    int m_axisLock = 0;
    bool m_quickPointer = false;
    UiPoint m_anchor;
    RECT m_selection;
    std::vector<UiPoint> m_strokePoints;
    std::vector<uint8_t> m_strokePressures;
    std::vector<UiPoint> m_outlinePoints;
};
