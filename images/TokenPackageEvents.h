// The events of the Token script package that tokens fire alongside their own: app/ installs the package's
// implementation. The arguments lie on the script stack; the answer is whether a handler took the input.
#pragma once

#include "base/Seam.h"

struct lua_State;

class ITokenPackageEvents
{
public:
    virtual ~ITokenPackageEvents() = default;
    // Stack: argCount arguments (the token first). The stack is left as it was.
    virtual bool fireTokenEvent(lua_State* L, const char* eventName, int argCount) = 0;
};

inline CSeam<ITokenPackageEvents>& tokenPackageEventsSeam()
{
    static CSeam<ITokenPackageEvents> seam;
    return seam;
}
