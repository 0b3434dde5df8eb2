// Keyboard input goes to one target at a time: a window control, the hot-key bar or, by default, the chat
// entry box. This unit keeps that target and moves the focus between targets.
#pragma once

#include <cstdint>

// The way the focus moves along a window's tab order. kKeyboard is the Tab key itself: forward unless
// Shift is held, and the control's "onTab" handler may take it.
enum class ETabDirection : int32_t
{
    kKeyboard = -1,
    kBackward = 0,
    kForward = 1,
};

class IKeyboardFocusTarget
{
public:
    IKeyboardFocusTarget() = default;
    // A target destroyed while it holds the focus passes it to the chat entry box.
    virtual ~IKeyboardFocusTarget();
    IKeyboardFocusTarget(const IKeyboardFocusTarget&) = delete;
    IKeyboardFocusTarget& operator=(const IKeyboardFocusTarget&) = delete;

    virtual void onFocusLost() {}
    virtual void onFocusGained() {}
    // Message 256 (key down, key = virtual key) or 258 (character); non-zero when handled.
    virtual int onKey(uint32_t message, uint32_t key, uint32_t scanCode) = 0;

    IKeyboardFocusTarget* takeFocus();
    bool hasFocus() const;
};

IKeyboardFocusTarget* setKeyboardFocusTarget(IKeyboardFocusTarget* target);
IKeyboardFocusTarget* getKeyboardFocusTarget();
void clearKeyboardFocus();
void focusChatEntryBox();

// The one chat entry box (set by that control when it is created, cleared first in its destructor).
void setChatEntryBoxFocusTarget(IKeyboardFocusTarget* chatEntryBox);
IKeyboardFocusTarget* getChatEntryBoxFocusTarget();
