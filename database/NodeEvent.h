// The script events of database nodes.
#pragma once

// In the order nodes declare them, then the path-handler-only "onAdd".
enum ENodeEvent
{
    kEventOnUpdate,
    kEventOnDelete,
    kEventOnObserverUpdate,
    kEventOnChildAdded,
    kEventOnChildUpdate,
    kEventOnChildDeleted,
    kEventOnIntegrityChange,
    kEventOnCategoryChange,
    kEventOnChildCategoriesChange,
    kEventOnAdd,
    kNodeEventCount
};

// "onUpdate", "onDelete", ... "onAdd".
const char* nodeEventName(ENodeEvent event);
