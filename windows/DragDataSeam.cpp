#include "windows/DragDataSeam.h"

namespace
{
DragDataMaker gDragDataMaker = nullptr;
}

void setDragDataMaker(DragDataMaker maker)
{
    gDragDataMaker = maker;
}

std::unique_ptr<IDragDropData> makeDragData()
{
    return gDragDataMaker ? gDragDataMaker() : nullptr;
}

std::unique_ptr<IDragDropData>& pendingDragData()
{
    static std::unique_ptr<IDragDropData> pending;
    return pending;
}
