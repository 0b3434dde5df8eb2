// What the main window's input handling hands to the network: the per-frame network step and the local
// user's activity state (0 active, 1 typing, 2 idle). The network subsystem installs these entries.
#pragma once

#include <functional>

struct SUserStateSeam
{
    std::function<void()> networkUpdate;
    // CIdentityManager::setUserState for the local user.
    std::function<void(int state)> setLocalUserState;
};

inline SUserStateSeam& userStateSeam()
{
    static SUserStateSeam seam;
    return seam;
}
