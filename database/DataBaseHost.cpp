#include "database/DataBaseHost.h"

namespace
{
IDataBaseHost* gDataBaseHost = nullptr;
}

IDataBaseHost* setDataBaseHost(IDataBaseHost* host)
{
    IDataBaseHost* previous = gDataBaseHost;
    gDataBaseHost = host;
    return previous;
}

IDataBaseHost* dataBaseHost()
{
    return gDataBaseHost;
}
