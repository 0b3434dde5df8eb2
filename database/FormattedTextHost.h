// What formatted text asks of the window layer: the data source of a window class, put in front of link
// records that are relative to it. app/ installs the implementation.
#pragma once

#include "base/Seam.h"

#include <string>

class IFormattedTextHost
{
public:
    virtual ~IFormattedTextHost() = default;
    // The data source name of the window class; false when no such window class exists.
    virtual bool windowClassSource(const std::string& className, std::string& source) = 0;
};
CSeam<IFormattedTextHost>& formattedTextHostSeam();
