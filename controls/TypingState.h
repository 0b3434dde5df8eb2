// Whether the local user is typing in a network session: the main window's key handling knows, and text
// fields ask, since characters typed then add no undo steps. Installed from app/; none installed reads
// as not typing.
#pragma once

#include "base/Seam.h"

class ITypingState
{
public:
    virtual ~ITypingState() = default;
    virtual bool isUserTyping() const = 0;
};

CSeam<ITypingState>& typingStateSeam();
bool isUserTyping();
