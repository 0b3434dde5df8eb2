/*
 * Registers each new identity with its owner and holds the shared current identity and lookup
 * seam.
 */
#include "protocol/Identity.h"

#include "protocol/IdentityLookup.h"
#include "protocol/NetUser.h"

CIdentity* gCurrentIdentity = nullptr;

CIdentity::CIdentity(CUser* owner) : m_owner(owner)
{
    if (m_owner)
        m_owner->adoptIdentity(this);
}

CIdentity::~CIdentity() = default;

CSeam<IIdentityLookup>& identityLookupSeam()
{
    // Built on first call, so static initialisation order cannot matter.
    static CSeam<IIdentityLookup> seam;
    return seam;
}
