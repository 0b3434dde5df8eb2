// The cursor's drag label and its script package "Input".
#include "chat/DragDataSeam.h"
#include "windows/Cursor.h"

UiRect CMouseCursor::measureDragLabel() const
{
    return {};
}

void CMouseCursor::drawDragLabel(CGraphics&)
{
}

void CMouseCursor::fireModifierEvent(int, bool)
{
}

void CMouseCursor::publishScriptPackage()
{
}

void CMouseCursor::shutdownScript()
{
    m_dragData.reset();
}
