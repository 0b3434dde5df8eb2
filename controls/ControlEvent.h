// How the concrete controls fire their own events: the function the control's scripts define under the
// event's name, then the handlers scripts assigned to it. Script errors in either are logged.
#pragma once

class CWindowControl;

// With one number argument when given; true when a handler answered true. The control may be gone
// afterwards: callers that go on hold an event scope.
bool fireControlEvent(CWindowControl& control, const char* name, const double* argument = nullptr);
