// Errors the X server reports about the program's requests. Xlib's own handler prints them and ends the
// process; ours keeps them for the main loop to log, since an error about a window the program has just
// destroyed (SDL wakes a waiting main loop with an event sent to one of its windows, from whichever thread
// queues an event) is no reason to lose the session.
#pragma once

#include <string>
#include <vector>

namespace qmplat
{
// Installs the handler on the X11 video driver; on other drivers nothing happens.
void installWindowSystemErrorHandler();
// The errors reported since the last call, one text each (at most a handful; the rest are counted).
std::vector<std::string> takeWindowSystemErrors();

// The connection to the display is gone (its server ended, the link to it broke). Xlib ends the process
// once its handler returns, so the handler never returns: on the main thread it calls the installed
// handler, which saves what it can without the display and ends the process (if it returns, the process
// ends with status 1); on another thread it waits for the main thread to meet the loss and end it.
using DisplayLostHandler = void (*)(const char* cause);
void setDisplayLostHandler(DisplayLostHandler handler);
// True once the display is gone: nothing may be asked of it any more.
bool isDisplayLost();
} // namespace qmplat
