#pragma once

#include "windows/DragDataSeam.h"

// A test's own drag-data maker in place of the one the program's services installed at the start of the
// test binary, and that one given back when the test ends, so that the tests after it drag as the program
// does.
inline DragDataMaker& dragDataMakerBeforeTest()
{
    static DragDataMaker before = nullptr;
    return before;
}

inline void useDragDataMakerForTest(DragDataMaker maker)
{
    dragDataMakerBeforeTest() = setDragDataMaker(maker);
}

inline void restoreDragDataMaker()
{
    setDragDataMaker(dragDataMakerBeforeTest());
}
