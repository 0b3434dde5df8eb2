// Holders above the resource registry that keep token prototypes (tokens placed on images, token values,
// floaters on the desktop): when a new object is registered under a prototype's path they take it, and
// when a module is loaded its placed tokens are announced to the scripts. app/ installs the
// implementation.
#pragma once

#include "base/Seam.h"

#include <memory>
#include <string>

class CTokenPrototype;

class ITokenPrototypeHolders
{
public:
    virtual ~ITokenPrototypeHolders() = default;
    // newPrototype may be null (the path was unregistered): token values forget the old one and the
    // floaters showing it go; placed tokens keep their picture.
    virtual void replaceTokenPrototype(CTokenPrototype* oldPrototype,
                                       const std::shared_ptr<CTokenPrototype>& newPrototype) = 0;
    // Every token placed in a container of the module's data is announced as added.
    virtual void announceModuleTokens(const std::string& moduleName) = 0;
};

inline CSeam<ITokenPrototypeHolders>& tokenPrototypeHoldersSeam()
{
    static CSeam<ITokenPrototypeHolders> seam;
    return seam;
}
