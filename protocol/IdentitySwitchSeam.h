// What follows when the user starts speaking as another identity; app/ installs it (the hot-key bar keeps
// its keys per identity).
#pragma once

#include "base/Seam.h"

#include <string>

class IIdentitySwitch
{
public:
    virtual ~IIdentitySwitch() = default;
    // Ids of the identity left and the new one (empty: none); called only when they differ.
    virtual void currentIdentityChanged(const std::string& previousId, const std::string& currentId) = 0;
};

inline CSeam<IIdentitySwitch>& identitySwitchSeam()
{
    static CSeam<IIdentitySwitch> seam;
    return seam;
}
