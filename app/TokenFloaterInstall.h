// Installs the token pictures that float on the desktop: the frame draws them, a token drag dropped on
// the empty desktop leaves one there, and the command-line switch "r" makes tokens take hits anywhere in
// their rectangle.
#pragma once

#include "windows/MouseTarget.h"

class IDragDropData;

void installTokenFloaters();
// A token drag with a picture dropped on the empty desktop: a floater there, and a token dragged from a
// map leaves its map. False when the drag is not such a token drag.
bool dropTokenOnDesktop(UiPoint point, IDragDropData* data);
