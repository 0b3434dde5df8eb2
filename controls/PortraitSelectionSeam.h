// What the portrait selection control needs from the layers above it: the composition of a portrait with
// the ruleset's mask and base icons (the resource registry), and applying a file as an identity's
// portrait (the identity manager). app/ installs the implementation.
#pragma once

#include "base/Seam.h"

#include <memory>
#include <string>

struct lua_State;
class CBitmap;

class IPortraitSelectionHost
{
public:
    virtual ~IPortraitSelectionHost() = default;
    // A new picture: the image composed into the mask icon over the base icon; none when the mask icon is
    // not registered.
    virtual std::shared_ptr<CBitmap> composePortrait(const CBitmap& image, const std::string& maskIcon,
                                                     const std::string& baseIcon) = 0;
    // A script function's body: applies the file as the portrait of the identity that the call's
    // arguments choose. Returns its number of results, or kScriptFault after recording a script error
    // named after the function.
    virtual int scriptSetPortrait(lua_State* L, const char* function, const std::string& fileName) = 0;
};

CSeam<IPortraitSelectionHost>& portraitSelectionHostSeam();
