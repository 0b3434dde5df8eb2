// The Token script package: scripts place tokens on images and find them by id, and the package's events
// let a ruleset handle the input and lifetime of every token in one place (a token's own handlers still
// come first for its input).
#pragma once

#include "images/TokenPackageEvents.h"
#include "script/ScriptBase.h"

class CTokenManager : public CScriptBase, public ITokenPackageEvents
{
public:
    CTokenManager();
    ~CTokenManager() override;

    void registerScriptMethods(lua_State* L) override;
    void unregisterScriptMethods(lua_State* L) override;
    void declareScriptEvents() override;
    // Creates the face and publishes it as the global package "Token".
    void publishScriptPackage();
    void withdrawScriptPackage();

    // Stack: argCount arguments, the token's face first. Raises Token.<eventName> with them.
    bool fireTokenEvent(lua_State* L, const char* eventName, int argCount) override;

    // The script functions of the package (for tests pinning names).
    static const SScriptMethod* tokenScriptMethods(int& count);
};

extern CTokenManager gTokenManager;
