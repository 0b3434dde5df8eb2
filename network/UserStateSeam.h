// What the main window's input handling hands to the network: the per-frame network step and the local
// user's activity state. app/ installs the implementation.
#pragma once

#include "base/Seam.h"

// The local user's activity as peers see it.
enum class EUserState
{
    Active = 0,
    Typing = 1,
    Idle = 2,
};

class IUserState
{
public:
    virtual ~IUserState() = default;
    virtual void networkUpdate() = 0;
    // CIdentityManager::setUserState for the local user.
    virtual void setLocalUserState(EUserState state) = 0;
};

inline CSeam<IUserState>& userStateSeam()
{
    static CSeam<IUserState> seam;
    return seam;
}
