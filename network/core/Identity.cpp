/*
 * Registers each new identity with its owner, if given, and holds the current identity and the
 * lookup seam.
 */
#include "network/core/Identity.h"

#include "network/core/IdentityLookup.h"
#include "network/core/NetUser.h"

CIdentity* gCurrentIdentity = nullptr;

CIdentity::CIdentity(CUser* owner) : m_owner(owner)
{
    if (m_owner)
        m_owner->adoptIdentity(this);
}

CIdentity::~CIdentity() = default;

CSeam<IIdentityLookup>& identityLookup()
{
    static CSeam<IIdentityLookup> seam;
    return seam;
}
