#include "app/TokenInstall.h"

#include "content/TokenPrototypeHolders.h"
#include "images/TokenContainer.h"
#include "images/TokenPackageEvents.h"

namespace
{
class CPlacedTokenHolders : public ITokenPrototypeHolders
{
public:
    void replaceTokenPrototype(CTokenPrototype* oldPrototype,
                               const std::shared_ptr<CTokenPrototype>& newPrototype) override
    {
        CTokenContainer::replacePrototypeInAll(oldPrototype, newPrototype);
    }
};

// Until the Token package exists no handler takes a token event.
class CNoTokenPackageEvents : public ITokenPackageEvents
{
public:
    bool fireTokenEvent(lua_State*, const char*, int) override { return false; }
};

CPlacedTokenHolders gPlacedTokenHolders;
CNoTokenPackageEvents gNoTokenPackageEvents;
} // namespace

void installTokenServices()
{
    tokenPrototypeHolders().install(&gPlacedTokenHolders);
    tokenPackageEvents().install(&gNoTokenPackageEvents);
    CTokenContainer::registerMessageHandlers();
}
