#include "windows/KeyboardFocus.h"

#include "windows/MouseTargetHost.h"

// Ends the local user's typing state as for a key that ends typing (app/WindowProc.cpp).
void updateTypingState(uint32_t keyCode);

namespace
{
IKeyboardFocusTarget* gFocusTarget = nullptr;
IKeyboardFocusTarget* gChatEntryBox = nullptr;
} // namespace

IKeyboardFocusTarget::~IKeyboardFocusTarget()
{
    // A dying chat entry box is forgotten first, so that it never hands the focus back to itself.
    if (gChatEntryBox == this)
        gChatEntryBox = nullptr;
    if (gFocusTarget == this)
    {
        gFocusTarget = nullptr;
        focusChatEntryBox();
    }
}

IKeyboardFocusTarget* IKeyboardFocusTarget::takeFocus()
{
    return setKeyboardFocusTarget(this);
}

bool IKeyboardFocusTarget::hasFocus() const
{
    return gFocusTarget == this;
}

IKeyboardFocusTarget* setKeyboardFocusTarget(IKeyboardFocusTarget* target)
{
    if (target == gFocusTarget)
        return target;
    hostInvalidateAll();
    updateTypingState(0);
    IKeyboardFocusTarget* previous = gFocusTarget;
    gFocusTarget = target;
    if (previous)
        previous->onFocusLost();
    if (target && gFocusTarget == target)
        target->onFocusGained();
    return previous;
}

IKeyboardFocusTarget* getKeyboardFocusTarget()
{
    return gFocusTarget;
}

void clearKeyboardFocus()
{
    setKeyboardFocusTarget(nullptr);
}

void focusChatEntryBox()
{
    setKeyboardFocusTarget(gChatEntryBox);
}

void setChatEntryBoxFocusTarget(IKeyboardFocusTarget* chatEntryBox)
{
    gChatEntryBox = chatEntryBox;
}

IKeyboardFocusTarget* getChatEntryBoxFocusTarget()
{
    return gChatEntryBox;
}
