// What the chat and the dice scene ask of the registered die shapes: whether a name is one (a leading
// "-" is ignored), its icon, whether a script gives its results, the desktop place of a built-in die and
// the final value of a result. app/ installs the answers.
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
    // The die type whose solid the shape uses (EDieType); -1 when no such shape is registered.
    virtual int dieShapeModel(const std::string& name) = 0;
    // A registered "die" that is not a custom die (one that may lie on the desktop).
    virtual bool isBuiltInDieShape(const std::string& name) = 0;
    // The shape has a script, whose "onValue" may make any number of a result.
    virtual bool dieShapeHasScript(const std::string& name) = 0;
    // The dice scene gave the shape a resting die: from now on it has a desktop position.
    virtual void enableDieShapePosition(const std::string& name) = 0;
    // The shape's desktop position (interface units); false without one.
    virtual bool dieShapePosition(const std::string& name, int& x, int& y) = 0;
    // A settled result as the shape's script makes it (its "onValue"); unchanged without a script.
    virtual int applyDieShapeOnValue(const std::string& name, int result) = 0;
};

inline CSeam<IDieShapeSource>& dieShapeSeam()
{
    static CSeam<IDieShapeSource> seam;
    return seam;
}
