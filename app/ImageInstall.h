// Installs the image values: value type 5, their message receivers, and the session's hand-over of
// downloaded pictures and layer snapshots and of the pointer state for a joining client.
#pragma once

void installImageServices();
