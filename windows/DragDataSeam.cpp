/*
 * Makes drag data through an installed maker function, giving null while none is set, and holds
 * the one pending drag.
 */
#include "windows/DragDataSeam.h"

#include <utility>

namespace
{
DragDataMaker gDragDataMaker = nullptr;
}

DragDataMaker setDragDataMaker(DragDataMaker maker)
{
    return std::exchange(gDragDataMaker, maker);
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
