// Holders above the resource registry that keep token prototypes (tokens placed on images, token values,
// floaters on the desktop): when a new object is registered under a prototype's path they take it, and
// the registry's reset deletes the floaters. app/ installs the implementation.
#pragma once

#include "base/Seam.h"

#include <memory>

class CTokenPrototype;

class ITokenPrototypeHolders
{
public:
    virtual ~ITokenPrototypeHolders() = default;
    // newPrototype may be null (the path was unregistered): token values forget the old one and the
    // floaters showing it go; placed tokens keep their picture.
    virtual void replaceTokenPrototype(CTokenPrototype* oldPrototype,
                                       const std::shared_ptr<CTokenPrototype>& newPrototype) = 0;
    virtual void deleteTokenFloaters() = 0;
};

inline CSeam<ITokenPrototypeHolders>& tokenPrototypeHolders()
{
    static CSeam<ITokenPrototypeHolders> seam;
    return seam;
}
