// The script face of a placed token, which the drag data's script face hands out. The token subsystem
// lies above the chat; app/ installs the answer.
#pragma once

#include "base/Seam.h"

class CTokenInstance;
struct lua_State;

class ITokenFaces
{
public:
    virtual ~ITokenFaces() = default;
    // Pushes the token's script face; false (nothing pushed) when it has none.
    virtual bool pushTokenFace(lua_State* L, CTokenInstance* token) = 0;
};

inline CSeam<ITokenFaces>& tokenFaceSeam()
{
    static CSeam<ITokenFaces> seam;
    return seam;
}
