#include "controls/PortraitSelectionSeam.h"

namespace
{
IPortraitSelectionHost* gPortraitSelectionHost = nullptr;
}

void setPortraitSelectionHost(IPortraitSelectionHost* host)
{
    gPortraitSelectionHost = host;
}

IPortraitSelectionHost* portraitSelectionHost()
{
    return gPortraitSelectionHost;
}
