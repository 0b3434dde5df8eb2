/*
 * Keeps the mouse state in UI units and owns the data of a running drag. While something is
 * dragged, each position change recomputes the label area and invalidates the old and new
 * rectangles so the host repaints both. Dice in the drag data go to the dice tray through a seam
 * instead of being measured as a label. Clearing or releasing a drag invalidates the last label
 * area before forgetting it.
 */
#include "windows/Cursor.h"

#include "base/Globals.h"
#include "platform/Cursor.h"
#include "platform/Messages.h"
#include "windows/DiceInputSeam.h"
#include "windows/DragDataSeam.h"
#include "windows/MouseTargetHost.h"

#include <cstdlib>

CSeam<ICursorOwner>& cursorOwnerSeam()
{
    static CSeam<ICursorOwner> seam;
    return seam;
}

CMouseCursor& mouseCursor()
{
    static CMouseCursor cursor;
    return cursor;
}

CMouseCursor::CMouseCursor() : CScriptBase("Input")
{
    setScriptOwner(this);
}

CMouseCursor::~CMouseCursor()
{
    destroyScriptObject();
}

void CMouseCursor::setPosition(int pixelX, int pixelY)
{
    m_position = {int16_t(uiUnitsInPixels(pixelX)), int16_t(uiUnitsInPixels(pixelY))};
    if (m_dragData && !m_dragData->isType("none"))
    {
        // The type is reset before the label is measured, since measuring depends on what the data
        // reports about itself.
        m_dragData->resetType();
        updateDragLabelArea();
    }
}

void CMouseCursor::onMouseMove(uint32_t keyData)
{
    setPosition(qmplat::pointParamX(keyData), qmplat::pointParamY(keyData));
}

void CMouseCursor::setPressPosition(uint32_t keyData)
{
    m_pressPosition = {uiUnitsInPixels(qmplat::pointParamX(keyData)),
                       uiUnitsInPixels(qmplat::pointParamY(keyData))};
}

bool CMouseCursor::isDragThresholdExceeded() const
{
    // Ten UI units along either axis are enough, and a running drag always passes. Pressed at
    // (100, 100), the mouse at (109, 109) is still a click, while (110, 100) exceeds the
    // threshold.
    return m_dragging || std::abs(m_position.x - m_pressPosition.x) >= 10 ||
           std::abs(m_position.y - m_pressPosition.y) >= 10;
}

void CMouseCursor::setDragData(std::unique_ptr<IDragDropData> data)
{
    // Handing back the data already held keeps it (the second owner lets go instead of deleting it).
    if (data.get() == m_dragData.get())
        (void)data.release();
    else
        m_dragData = std::move(data);
    if (m_dragData && m_dragData->hasDice())
        m_dragData->forEachDie([this](const std::string& name, uint32_t colour)
                               { addDragDie(name, colour); });
    hostInvalidateAll();
    if (m_dragData && !m_dragData->isType("none"))
        setCursor(kCursorDrag);
}

void CMouseCursor::clearDragData()
{
    // The old rectangle must be invalidated before it is emptied on the next line.
    if (!isRectEmpty(m_dragLabelArea))
        hostInvalidateRect(m_dragLabelArea);
    m_dragLabelArea = {};
    m_dragData.reset();
    setCursor(kCursorArrow);
    hostInvalidateAll();
}

void CMouseCursor::releaseDragForToken(CTokenInstance* tokenInstance)
{
    // A true answer ends the whole drag; on false the data and its label stay.
    if (m_dragData && m_dragData->removeTokenInstance(tokenInstance))
    {
        // The drag label goes with the data; the cursor keeps its shape.
        if (!isRectEmpty(m_dragLabelArea))
            hostInvalidateRect(m_dragLabelArea);
        m_dragLabelArea = {};
        m_dragData.reset();
    }
}

void CMouseCursor::replaceTokenPrototype(CTokenPrototype* oldPrototype,
                                         const std::shared_ptr<CTokenPrototype>& newPrototype)
{
    if (m_dragData)
        m_dragData->replaceTokenPrototype(oldPrototype, newPrototype);
}

void CMouseCursor::addDragDie(const std::string& dieName, uint32_t colour)
{
    diceInputSeam()->addDieAtPoint(m_position, dieName, colour);
    cursorOwnerSeam()->setDiceInHand(true);
}

void CMouseCursor::setCursor(int resourceId)
{
    m_shape = resourceId;
    // m_shape is a copy for getCursorShape, so shapes should be changed through these two setters
    // to keep it in step with the platform.
    qmplat::setCursorShape(resourceId);
}

void CMouseCursor::setSystemCursor(int systemCursorId)
{
    m_shape = systemCursorId;
    qmplat::setCursorShape(systemCursorId);
}

void CMouseCursor::updateDragLabelArea()
{
    // Dice follow the mouse in the tray; other drags show a label whose size the drag label measures.
    RECT area;
    if (m_dragData->hasDice())
    {
        diceInputSeam()->setTrayDragPoint(m_position);
    }
    else
    {
        area = measureDragLabel();
    }
    if (!isRectEmpty(m_dragLabelArea))
        hostInvalidateRect(m_dragLabelArea);
    if (!isRectEmpty(area))
    {
        // The grown rectangle is what gets stored, so the next move invalidates the margin too. A
        // 32 by 32 icon at (200, 100) measures (184, 84, 216, 116) and is kept as (134, 34, 266,
        // 166).
        area = {area.left - 50, area.top - 50, area.right + 50, area.bottom + 50};
        hostInvalidateRect(area);
    }
    m_dragLabelArea = area;
}
