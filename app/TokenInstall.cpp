#include "app/TokenInstall.h"

#include "content/TokenPrototypeHolders.h"
#include "images/TokenContainer.h"
#include "images/TokenFloater.h"
#include "images/TokenPackage.h"
#include "images/TokenValue.h"

namespace
{
class CPlacedTokenHolders : public ITokenPrototypeHolders
{
public:
    void replaceTokenPrototype(CTokenPrototype* oldPrototype,
                               const std::shared_ptr<CTokenPrototype>& newPrototype) override
    {
        if (!newPrototype)
            return;
        CTokenContainer::replacePrototypeInAll(oldPrototype, newPrototype);
        CTokenValue::replacePrototype(oldPrototype, newPrototype);
        for (CTokenFloater* floater : CTokenFloater::all())
            if (floater->getPrototype() == oldPrototype)
                floater->setPrototype(newPrototype);
    }
};

CPlacedTokenHolders gPlacedTokenHolders;
} // namespace

void installTokenServices()
{
    tokenPrototypeHolders().install(&gPlacedTokenHolders);
    tokenPackageEvents().install(&gTokenManager);
    CTokenContainer::registerMessageHandlers();
}
