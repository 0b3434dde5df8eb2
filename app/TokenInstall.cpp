/*
 * Connects placed tokens to the program by installing handlers into four seams and registering the
 * containers' message handlers. A replaced prototype passes through token values, then floaters,
 * then containers. A script asking for a dragged token's face gets its script object.
 */
#include "app/TokenInstall.h"

#include "chat/TokenFaceSeam.h"
#include "content/TokenPrototypeHolders.h"
#include "images/TokenContainer.h"
#include "images/TokenDragPicture.h"
#include "images/TokenFloater.h"
#include "images/TokenInstance.h"
#include "images/TokenPackage.h"
#include "images/TokenValue.h"
#include "script/ScriptEngine.h"

#include <lua.hpp>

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
            // A null new prototype leaves the floater nothing to show, so it is removed instead of
            // switched.
            if (newPrototype)
                floater->setPrototype(newPrototype);
            else
                floater->remove();
        }
        CTokenContainer::replacePrototypeInAll(oldPrototype, newPrototype);
    }
    void announceModuleTokens(const std::string& moduleName) override
    {
        CTokenContainer::announceModuleTokens(moduleName);
    }
};

// The face a drag's "getTokenData" hands out for the placed token it moves.
class CTokenFaces : public ITokenFaces
{
public:
    bool pushTokenFace(lua_State* L, CTokenInstance* token) override
    {
        // pushScriptObject is given no Lua state, so a caller on any state but gScriptState is
        // refused.
        if (!token || L == nullptr || L != gScriptState)
            return false;
        const int top = lua_gettop(L);
        token->pushScriptObject();
        // Exactly one new value counts as success: from a height of 3 it must be 4, else the stack
        // is set back to 3.
        if (lua_gettop(L) == top + 1)
            return true;
        lua_settop(L, top);
        return false;
    }
};

CPlacedTokenHolders gPlacedTokenHolders;
CTokenDragPicture gTokenDragPicture;
CTokenFaces gTokenFaces;
} // namespace

void installTokenServices()
{
    tokenPrototypeHoldersSeam().install(&gPlacedTokenHolders);
    tokenDragPictureSeam().install(&gTokenDragPicture);
    tokenFaceSeam().install(&gTokenFaces);
    tokenPackageEventsSeam().install(&gTokenManager);
    CTokenContainer::registerMessageHandlers();
}
