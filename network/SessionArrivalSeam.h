// What a user's arrival in the session asks of the chat beside the network: the host hands the newcomer the
// table's present state that the users already there received as it changed. app/ installs it.
#pragma once

#include "base/Seam.h"

class CNetUser;

class ISessionArrival
{
public:
    virtual ~ISessionArrival() = default;
    // Host: the user has just received the campaign's data.
    virtual void sendTableStateTo(CNetUser& user) = 0;
};

inline CSeam<ISessionArrival>& sessionArrivalSeam()
{
    static CSeam<ISessionArrival> seam;
    return seam;
}
