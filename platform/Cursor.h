// Mouse cursor shapes, mouse capture and pointer moves on SDL. The program's own cursors (arrow 155, hand
// 156, drag 157) are drawn here from small pictures of our own; the sizing cursors are SDL's system ones.
#pragma once

#include <cstdint>

namespace qmplat
{
// Shows the cursor of that number (155, 156, 157, or one of the sizing ids 32642-32645); false when no
// video system is running (the shape is then only remembered).
bool setCursorShape(int shape);
int currentCursorShape();
// Frees the cursors made so far (before the video system shuts down).
void freeCursors();
void captureMouse(bool capture);
// Moves the pointer by screen pixels within the focused window.
void movePointerBy(int dx, int dy);
} // namespace qmplat
