// What the chat asks of the registered die shapes: whether a name is one (a leading "-" is ignored) and
// its icon. The dice subsystem answers; app/ installs it.
#pragma once

#include "base/Seam.h"

#include <string>

class CBitmap;

class IDieShapeSource
{
public:
    virtual ~IDieShapeSource() = default;
    virtual bool hasDieShape(const std::string& name) = 0;
    // The shape's icon; none when the shape or its icon is missing.
    virtual CBitmap* dieShapeIcon(const std::string& name) = 0;
};

inline CSeam<IDieShapeSource>& dieShapeSeam()
{
    static CSeam<IDieShapeSource> seam;
    return seam;
}
