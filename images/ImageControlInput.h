// What the map's mouse handlers read off a message: the move that drags, and the buttons and keys held
// with it.
#pragma once

#include "platform/Messages.h"
#include "windows/MouseTargetHost.h"

#include <cstdint>

namespace imageinput
{
constexpr int kDragMove = qmplat::kWmMouseMove;

inline bool held(uint32_t keyFlags, uint32_t flag)
{
    return (keyFlags & flag) != 0;
}

inline bool keyDown(uint32_t virtualKey)
{
    IInputHost* host = inputHostSeam().get();
    return host && host->isKeyDown(virtualKey);
}
} // namespace imageinput
