#include "app/TokenInstall.h"

#include "content/TokenPrototypeHolders.h"
#include "images/TokenContainer.h"
#include "images/TokenDragPicture.h"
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
        CTokenValue::replacePrototype(oldPrototype, newPrototype);
        for (CTokenFloater* floater : CTokenFloater::all())
        {
            if (floater->getPrototype() != oldPrototype)
                continue;
            if (newPrototype)
                floater->setPrototype(newPrototype);
            else
                floater->remove();
        }
        if (newPrototype)
            CTokenContainer::replacePrototypeInAll(oldPrototype, newPrototype);
    }
    void deleteTokenFloaters() override { CTokenFloater::destroyAll(); }
    void announceModuleTokens(const std::string& moduleName) override
    {
        CTokenContainer::announceModuleTokens(moduleName);
    }
};

CPlacedTokenHolders gPlacedTokenHolders;
CTokenDragPicture gTokenDragPicture;
} // namespace

void installTokenServices()
{
    tokenPrototypeHolders().install(&gPlacedTokenHolders);
    tokenDragPicture().install(&gTokenDragPicture);
    tokenPackageEvents().install(&gTokenManager);
    CTokenContainer::registerMessageHandlers();
}
