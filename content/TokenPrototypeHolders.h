// Holders above the resource registry that keep token prototypes (tokens placed on images): when a new
// object is registered under a prototype's path they take it. app/ installs the implementation.
#pragma once

#include "base/Seam.h"

#include <memory>

class CTokenPrototype;

class ITokenPrototypeHolders
{
public:
    virtual ~ITokenPrototypeHolders() = default;
    // newPrototype may be null (the path was unregistered): holders keep what they have.
    virtual void replaceTokenPrototype(CTokenPrototype* oldPrototype,
                                       const std::shared_ptr<CTokenPrototype>& newPrototype) = 0;
};

inline CSeam<ITokenPrototypeHolders>& tokenPrototypeHolders()
{
    static CSeam<ITokenPrototypeHolders> seam;
    return seam;
}
