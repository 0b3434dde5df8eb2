#include "app/TokenInstall.h"

#include "content/TokenPrototypeHolders.h"
#include "images/TokenContainer.h"
#include "images/TokenPackage.h"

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

CPlacedTokenHolders gPlacedTokenHolders;
} // namespace

void installTokenServices()
{
    tokenPrototypeHolders().install(&gPlacedTokenHolders);
    tokenPackageEvents().install(&gTokenManager);
    CTokenContainer::registerMessageHandlers();
}
