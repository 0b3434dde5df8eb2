// The "User" script package: users, identities, local characters and portraits as ruleset scripts see
// them.
#include "base/Globals.h"
#include "base/Log.h"
#include "base/SafePath.h"
#include "base/Session.h"
#include "content/RulesetManager.h"
#include "database/DBPackageArgs.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseValue.h"
#include "io/DataFile.h"
#include "io/Registry.h"
#include "network/IdentityColourSeam.h"
#include "network/IdentityManager.h"
#include "protocol/Identity.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"
#include "render/Graphics.h"
#include "script/ScriptBinding.h"

#include <lua.hpp>

#include <algorithm>

namespace
{
// Tests the exact type, since lua_isstring would accept numbers too; a numeric argument therefore
// fails the checks built on this.
bool isString(lua_State* L, int index)
{
    return lua_type(L, index) == LUA_TSTRING;
}

// Turns a missing or non-string argument into an empty string, so a caller cannot tell these cases
// apart. The copy ends at the first zero byte.
std::string stringArg(lua_State* L, int index)
{
    return isString(L, index) ? std::string(lua_tostring(L, index)) : std::string();
}

// Leaves one new table on the stack, with keys from 1 in the vector's order, and returns 1 so that
// a caller can pass that on as its own result count. An empty vector gives an empty table, not
// nil.
int pushStringArray(lua_State* L, const std::vector<std::string>& values)
{
    lua_newtable(L);
    int key = 1;
    for (const std::string& value : values)
    {
        lua_pushlstring(L, value.data(), value.size());
        // Pops the string just pushed, which leaves the table on top for the next turn.
        lua_rawseti(L, -2, key++);
    }
    return 1;
}

// The set iterates in sorted order without duplicates, so scripts receive a sorted array.
int pushStringSet(lua_State* L, const std::set<std::string>& values)
{
    return pushStringArray(L, std::vector<std::string>(values.begin(), values.end()));
}

// Compares the owner's name exactly and keeps the manager's entry order; an owner without
// identities gives an empty list.
std::vector<std::string> idsOwnedBy(const std::string& owner)
{
    std::vector<std::string> ids;
    for (const CIdentityEntry& entry : gIdentityManager.entries())
    {
        if (entry.owner == owner)
            ids.push_back(entry.id);
    }
    return ids;
}

// Swaps the red and blue bytes and leaves alpha and green in place. Opaque red, stored as
// 0xFF0000FF, becomes 0xFFFF0000 and so the text "ffff0000".
std::string colourText(uint32_t colour)
{
    // Stored with red low; scripts read alpha, red, green, blue.
    const uint32_t argb = (colour & 0xFF00FF00) | ((colour & 0xFF) << 16) | ((colour >> 16) & 0xFF);
    char text[16];
    snprintf(text, sizeof text, "%x", argb);
    return text;
}

// Nothing is put between the two parts, so gDataDir must end with its own separator.
std::string portraitBase()
{
    return gDataDir + "portraits";
}

// The host reads its list of connections. A client works the names out from the owners of the
// known identities, so a user without an identity is missing there; the set keeps an owner of
// several identities from appearing twice. With neither role the table is empty.
int userGetActiveUsers(lua_State* L)
{
    std::vector<std::string> names;
    if (CNetManager::isHost())
    {
        CNetManager::getConnectedUserNames(names);
    }
    else if (CNetManager::isClient())
    {
        std::set<std::string> owners;
        for (const CIdentityEntry& entry : gIdentityManager.entries())
            owners.insert(entry.owner);
        names.assign(owners.begin(), owners.end());
    }
    return pushStringArray(L, names);
}

// Has no test for the net mode: it returns whatever identities the manager holds at the time.
int userGetAllActiveIdentities(lua_State* L)
{
    std::vector<std::string> ids;
    for (const CIdentityEntry& entry : gIdentityManager.entries())
        ids.push_back(entry.id);
    return pushStringArray(L, ids);
}

// On the host the script must name the user, and a missing name gives an empty table. A client's
// argument is ignored: it gets the identities of its own local user. Scripts also reach this
// function as getOwnedIdentities.
int userGetActiveIdentities(lua_State* L)
{
    if (CNetManager::isHost())
    {
        const std::string user = stringArg(L, 1);
        return pushStringArray(L, user.empty() ? std::vector<std::string>() : idsOwnedBy(user));
    }
    if (CNetManager::isClient())
        return pushStringArray(L, idsOwnedBy(gLocalUser.getName()));
    return pushStringArray(L, {});
}

// An unknown identity gives false, not a script failure. Only the host may ask about another user
// through the second argument; elsewhere the comparison is with the local user whatever is passed.
int userIsOwnedIdentity(lua_State* L)
{
    const CIdentityEntry* entry = gIdentityManager.findIdentity(stringArg(L, 1));
    std::string user = gLocalUser.getName();
    if (CNetManager::isHost() && scriptArgumentCount(L) >= 2)
        user = stringArg(L, 2);
    lua_pushboolean(L, entry != nullptr && entry->owner == user);
    return 1;
}

int userGetIdentityColor(lua_State* L)
{
    if (!isString(L, 1))
        return failScript("getIdentityColor: Invalid argument");
    const CIdentityEntry* entry = gIdentityManager.findIdentity(lua_tostring(L, 1));
    // An unknown identity reads as opaque white, so a script gets a usable colour for an identity
    // that has gone.
    const std::string text = entry ? colourText(entry->colour) : std::string("ffffffff");
    lua_pushstring(L, text.c_str());
    return 1;
}

// A host or local session sets its own colours under an empty owner and has them written to the
// registry. A client sets those of its current identity, and without one the call does nothing and
// reports no failure.
int userSetCurrentIdentityColors(lua_State* L)
{
    const bool hostOrLocal = CNetManager::isHost() || gSession.getNetMode() == kNetModeLocal;
    if (!hostOrLocal && !(CNetManager::isClient() && gCurrentIdentity))
        return 0;
    const char* text = nullptr;
    if (!checkScriptString(L, 1, text))
        return kScriptFault;
    const bool dark = lua_toboolean(L, 2);
    uint32_t colour = parseColor(text, true);
    // Below 0x1000000 the alpha byte is zero, so the colour is made opaque: 0x000000FF becomes
    // 0xFF0000FF.
    if (colour < 0x1000000)
        colour |= 0xFF000000;
    // May be null when no implementation is installed, so each use below is guarded; the identity
    // and registry updates still happen then.
    IIdentityColours* colours = identityColoursSeam().get();
    const std::string owner = hostOrLocal ? std::string() : gCurrentIdentity->getId();
    if (colours)
        colours->setPointerColour(colour, owner);
    if (!hostOrLocal)
        gIdentityManager.setIdentityColor(colour, owner);
    if (colours)
        colours->setDiceColour(colour, dark);
    // The top byte of the stored value carries the dark flag instead of alpha: 0 for dark, FF
    // otherwise. Colour 0xFF0000FF is kept as 0x000000FF when dark is true and as 0xFF0000FF when
    // it is false.
    if (hostOrLocal)
        writeUserRegistryDword("DiceColor", (colour & 0x00FFFFFF) | (dark ? 0 : 0xFF000000),
                               kDiceColorDefault);
    return 0;
}

// Returns two values, the pointer colour as text and the dark flag. Without a current identity,
// outside a host or local session, they are opaque white and true.
int userGetCurrentIdentityColors(lua_State* L)
{
    const bool hostOrLocal = CNetManager::isHost() || gSession.getNetMode() == kNetModeLocal;
    if (!gCurrentIdentity && !hostOrLocal)
    {
        lua_pushstring(L, "ffffffff");
        lua_pushboolean(L, 1);
        return 2;
    }
    // Has to match the owner used when setting: the identity's id for a client, an empty name for
    // a host or local session.
    const std::string name = CNetManager::isClient() && gCurrentIdentity ? gCurrentIdentity->getId() : "";
    IIdentityColours* colours = identityColoursSeam().get();
    const uint32_t colour = colours ? colours->pointerColour(name) : 0;
    char text[16];
    // Alpha is fixed at ff and the bytes are written from red, the lowest, to blue: 0xFF0000FF
    // gives "ffff0000". With no implementation installed the colour is 0, which gives "ff000000".
    snprintf(text, sizeof text, "ff%02x%02x%02x", colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
    lua_pushstring(L, text);
    lua_pushboolean(L, colours && colours->darkPips());
    return 2;
}

// Without arguments this is the local current identity; with a user name it is the active identity
// of that user. When there is none the function returns no value at all, not a pushed nil.
int userGetCurrentIdentity(lua_State* L)
{
    if (scriptArgumentCount(L) == 0)
    {
        if (!gCurrentIdentity)
            return 0;
        lua_pushstring(L, gCurrentIdentity->getId().c_str());
        return 1;
    }
    if (!isString(L, 1))
        return failScript("getCurrentIdentity: Invalid argument");
    const CIdentityEntry* entry = gIdentityManager.findActiveIdentityOfOwner(lua_tostring(L, 1));
    if (!entry)
        return 0;
    lua_pushstring(L, entry->id.c_str());
    return 1;
}

int userSetCurrentIdentity(lua_State* L)
{
    if (!CNetManager::isClient())
        return failScript("setCurrentIdentity: Only clients can call setCurrentIdentity");
    const std::string id = getScriptString(L, lastScriptArgument(L));
    const CIdentityEntry* entry = gIdentityManager.findIdentity(id);
    // An identity that is unknown or belongs to someone else gives false to the script, while
    // calling this without being a client is a script failure.
    if (!entry || entry->owner != gLocalUser.getName())
    {
        lua_pushboolean(L, 0);
        return 1;
    }
    const bool activated = gLocalUser.activateIdentity(id);
    // Must run before the message is built, because the message takes its id from gCurrentIdentity
    // as this call leaves it.
    if (gCurrentIdentity)
    {
        CNetMessage message("IDEAQ");
        message.writeString(gLocalUser.getName());
        message.writeString(gCurrentIdentity->getId());
        CNetManager::sendToHost(message);
        gIdentityManager.setActiveIdentity(id, gLocalUser.getName());
    }
    lua_pushboolean(L, activated);
    return 1;
}

// An unknown identity gives an explicit nil, so there is one result in either case.
int userGetIdentityOwner(lua_State* L)
{
    const CIdentityEntry* entry = gIdentityManager.findIdentity(getScriptString(L, 1));
    if (entry)
        lua_pushstring(L, entry->owner.c_str());
    else
        lua_pushnil(L);
    return 1;
}

// Without arguments it reads the current identity and pushes nil when there is none. With an id it
// looks in the manager's entries, and an unknown id gives no result.
int userGetIdentityLabel(lua_State* L)
{
    if (scriptArgumentCount(L) == 0)
    {
        if (gCurrentIdentity)
            lua_pushstring(L, gCurrentIdentity->getLabel().c_str());
        else
            lua_pushnil(L);
        return 1;
    }
    if (!isString(L, 1))
        return failScript("getIdentityLabel: Invalid argument");
    const CIdentityEntry* entry = gIdentityManager.findIdentity(lua_tostring(L, 1));
    if (!entry)
        return 0;
    // Pushed with its length, so a label containing a zero byte is not cut short.
    lua_pushlstring(L, entry->label.data(), entry->label.size());
    return 1;
}

int userGetUsername(lua_State* L)
{
    lua_pushstring(L, gLocalUser.getName().c_str());
    return 1;
}

int userGetCampaignName(lua_State* L)
{
    lua_pushstring(L, gSession.getCampaignName().c_str());
    return 1;
}

int userGetRulesetName(lua_State* L)
{
    lua_pushstring(L, gSession.getRulesetName().c_str());
    return 1;
}

int userIsHost(lua_State* L)
{
    lua_pushboolean(L, CNetManager::isHost());
    return 1;
}

// Depends on the session's net mode alone.
int userIsLocal(lua_State* L)
{
    lua_pushboolean(L, gSession.getNetMode() == kNetModeLocal);
    return 1;
}

// Rulesets from version 3000 on get the files of the one folder named by the argument, where a
// missing argument means an empty name. Older ones get the recursive listing from the portrait
// base, and their argument is ignored.
int userGetPortraitFileList(lua_State* L)
{
    std::set<std::string> files;
    if (gRulesetManager.getCurrentVersion() >= 3000)
    {
        // The listing call fills both sets; the folders are not wanted here and are dropped.
        std::set<std::string> folders;
        CIdentityManager::listPortraitFolder(portraitBase(), stringArg(L, 1), files, folders);
    }
    else
    {
        CIdentityManager::listPortraitFilesRecursive(portraitBase(), std::string(), files);
    }
    return pushStringSet(L, files);
}

// The counterpart of getPortraitFileList, keeping the folders and dropping the files. A ruleset
// older than version 3000 gets an empty table.
int userGetPortraitDirectoryList(lua_State* L)
{
    std::set<std::string> folders;
    if (gRulesetManager.getCurrentVersion() >= 3000)
    {
        std::set<std::string> files;
        CIdentityManager::listPortraitFolder(portraitBase(), stringArg(L, 1), files, folders);
    }
    return pushStringSet(L, folders);
}

int userRequestIdentity(lua_State* L)
{
    // The name and the database node may be nil, but the argument positions are fixed, so a script
    // has to pass nil explicitly to reach the callback in fifth place.
    if (scriptArgumentCount(L) < 5 || !(lua_isnil(L, 1) || isString(L, 1)) || !isString(L, 2) ||
        !isString(L, 3) || !(lua_isnil(L, 4) || isDataBaseNodeObject(L, 4)) || !lua_isfunction(L, 5))
        return failScript("requestIdentity: Invalid argument(s)");
    const std::string name = stringArg(L, 1);
    // Checked before the callback is stored, so a refused request leaves no stored callback
    // behind.
    if (gIdentityManager.hasPendingIdentityRequest(name))
        return failScript("requestIdentity: Specified identity already requested");
    CDataBaseNode* node = lua_isnil(L, 4) ? nullptr : toDataBaseNode(L, 4);
    const int callback = CIdentityManager::storeScriptCallback(L, 5);
    gIdentityManager.requestIdentity(name, lua_tostring(L, 2), lua_tostring(L, 3), node, callback);
    return 0;
}

// Fails the script unless the caller is a client and the identity exists and belongs to the local
// user. It then only sends the request to the host; the local entry is not touched here.
int userReleaseIdentity(lua_State* L)
{
    if (!CNetManager::isClient())
        return failScript("releaseIdentity: Only clients can call releaseIdentity");
    if (!isString(L, 1))
        return failScript("releaseIdentity: Invalid argument(s)");
    const std::string id = lua_tostring(L, 1);
    const CIdentityEntry* entry = gIdentityManager.findIdentity(id);
    if (!entry)
        return failScript("releaseIdentity: Identity name does not exist");
    if (entry->owner != gLocalUser.getName())
        return failScript("releaseIdentity: Identity name is not owned");
    CNetMessage message("LGOTQ");
    message.writeString(id);
    CNetManager::sendToHost(message);
    return 0;
}

// In a local session the character becomes a child of the ruleset's character list in the campaign
// database; otherwise it is a node outside that tree. Either way the node gets the local user as
// owner, is added to the local identities and is returned to the script.
int userCreateLocalIdentity(lua_State* L)
{
    CDataBaseNode* node = nullptr;
    if (gSession.getNetMode() == kNetModeLocal)
    {
        const std::string root = CIdentityManager::characterListRoot();
        // An empty root means there is no list to use, and then none is created either.
        CDataBaseNode* list = root.empty() ? nullptr : gCampaignRoot->findChild(root);
        if (!list && !root.empty())
            list = gCampaignRoot->createChild(root, kValueNone, kNotifyDefault);
        if (list)
        {
            const std::string id = gIdentityManager.makeLocalIdentityId(list);
            // A child that already has this id is used again; a new one is created only when the
            // lookup finds nothing.
            node = list->findChild(id);
            if (!node)
                node = list->createChild(id, kValueNone, kNotifyDefault);
        }
    }
    // Reached outside a local session, and also inside one when no character list could be had.
    if (!node)
        node = new CDataBaseNode();
    node->setOwner(CNetUser::getLocalUser(), true, true);
    gIdentityManager.addLocalIdentity(node);
    pushDataBaseNode(L, node);
    return 1;
}

// Builds an array of records with the fields id, session and databasenode. An empty id is left
// out, so a script reads it as nil.
int userGetLocalIdentities(lua_State* L)
{
    lua_newtable(L);
    int key = 1;
    for (const CLocalIdentity& local : gIdentityManager.localIdentities())
    {
        lua_newtable(L);
        if (!local.id.empty())
        {
            lua_pushstring(L, local.id.c_str());
            lua_setfield(L, -2, "id");
        }
        lua_pushstring(L, local.session.c_str());
        lua_setfield(L, -2, "session");
        pushDataBaseNode(L, local.node);
        lua_setfield(L, -2, "databasenode");
        // Stores the finished record in the outer array and pops it, which leaves the outer table
        // on top.
        lua_rawseti(L, -2, key++);
    }
    return 1;
}

int userGetRemoteIdentities(lua_State* L)
{
    if (scriptArgumentCount(L) < 3 || !isString(L, 1) || !isString(L, 2) || !lua_isfunction(L, 3))
        return failScript("getRemoteIdentities: Invalid argument(s)");
    // The arguments are checked first, so a malformed call fails in any mode. A well-formed call
    // outside a client session ends here quietly, before its callback is stored.
    if (gSession.getNetMode() != kNetModeClient || !CNetManager::hasSession())
        return 0;
    const int callback = CIdentityManager::storeScriptCallback(L, 3);
    gIdentityManager.requestRemoteIdentities(lua_tostring(L, 1), lua_tostring(L, 2), callback);
    return 0;
}

// Gives nil both for a node that is not a local identity and for a local identity without a
// portrait.
int userGetLocalIdentityPortrait(lua_State* L)
{
    if (!isDataBaseNodeObject(L, 1))
        return failScript("getLocalIdentityPortrait: Invalid argument");
    const CLocalIdentity* local = gIdentityManager.findLocalIdentity(toDataBaseNode(L, 1));
    if (!local || local->portrait.empty())
        lua_pushnil(L);
    else
        lua_pushstring(L, local->portrait.c_str());
    return 1;
}

int userSetLocalIdentityPortrait(lua_State* L)
{
    if (!isDataBaseNodeObject(L, 1))
        return failScript("setLocalIdentityPortrait: Invalid argument 1");
    if (!isString(L, 2))
        return failScript("setLocalIdentityPortrait: Invalid argument 2");
    CLocalIdentity* local = gIdentityManager.findLocalIdentity(toDataBaseNode(L, 1));
    if (!local)
        return 0;
    const std::string name = lua_tostring(L, 2);
    std::string entry, pack, normalised;
    // For a name that splits into an entry and a pack, the pack must normalise as a relative path;
    // for a plain name, the whole name must. An empty name is accepted and clears the portrait.
    // The normalised text serves only as the test: the name is stored as given.
    const bool safe = splitModulePath(name, entry, pack)
                          ? normaliseRelativePath(pack, normalised)
                          : name.empty() || normaliseRelativePath(name, normalised);
    // A refused name leaves the earlier portrait in place and writes a warning; the script itself
    // does not fail.
    if (!safe)
    {
        logMessage("Refused unsafe path (" + name + ")", kLogScript, kLogWarning);
        return 0;
    }
    local->portrait = name;
    return 0;
}

// Hands on the Lua state unchanged, so the arguments stay where the script put them, and returns
// the manager's result count.
int userSetPortrait(lua_State* L)
{
    return gIdentityManager.scriptSetPortrait(L, "setPortrait", std::string());
}

// Host only. Without arguments the same message goes to each connected user in turn; with a name
// it goes to that user, and a name that is not connected does nothing.
int userRingBell(lua_State* L)
{
    if (!CNetManager::isHost())
        return failScript("ringBell: No permission to call ringBell");
    CNetMessage message("BELLR");
    message.writeByte(0);
    if (scriptArgumentCount(L) == 0)
    {
        for (CNetUser* user : CNetManager::getConnectedUsers())
            CNetManager::sendToUser(message, user);
        return 0;
    }
    if (CNetUser* user = CNetManager::findConnectedUser(getScriptString(L, 1)))
        CNetManager::sendToUser(message, user);
    return 0;
}

// The argument is checked before the role, so a bad argument is the failure reported even when not
// hosting.
int userKick(lua_State* L)
{
    if (!isString(L, 1))
        return failScript("kick: Invalid parameter");
    if (!CNetManager::isHost())
        return failScript("kick: No network connection or not hosting");
    // The user named by the checked argument; anything after it (a reason) is not a second name.
    CNetManager::kickUser(getScriptString(L, 1));
    return 0;
}

// The names scripts see, each with the function behind it. A new function needs a row here to be
// registered; the count below follows from the array's size.
const SScriptMethod kUserFunctions[] = {
    {"getActiveUsers", scriptEntry<userGetActiveUsers>},
    {"getAllActiveIdentities", scriptEntry<userGetAllActiveIdentities>},
    {"getActiveIdentities", scriptEntry<userGetActiveIdentities>},
    {"isOwnedIdentity", scriptEntry<userIsOwnedIdentity>},
    {"getOwnedIdentities", scriptEntry<userGetActiveIdentities>},
    {"getIdentityColor", scriptEntry<userGetIdentityColor>},
    {"setCurrentIdentityColors", scriptEntry<userSetCurrentIdentityColors>},
    {"getCurrentIdentityColors", scriptEntry<userGetCurrentIdentityColors>},
    {"getCurrentIdentity", scriptEntry<userGetCurrentIdentity>},
    {"setCurrentIdentity", scriptEntry<userSetCurrentIdentity>},
    {"getIdentityOwner", scriptEntry<userGetIdentityOwner>},
    {"getIdentityLabel", scriptEntry<userGetIdentityLabel>},
    {"getUsername", scriptEntry<userGetUsername>},
    {"getCampaignName", scriptEntry<userGetCampaignName>},
    {"getRulesetName", scriptEntry<userGetRulesetName>},
    {"isHost", scriptEntry<userIsHost>},
    {"isLocal", scriptEntry<userIsLocal>},
    {"getPortraitFileList", scriptEntry<userGetPortraitFileList>},
    {"getPortraitDirectoryList", scriptEntry<userGetPortraitDirectoryList>},
    {"requestIdentity", scriptEntry<userRequestIdentity>},
    {"releaseIdentity", scriptEntry<userReleaseIdentity>},
    {"createLocalIdentity", scriptEntry<userCreateLocalIdentity>},
    {"getLocalIdentities", scriptEntry<userGetLocalIdentities>},
    {"getRemoteIdentities", scriptEntry<userGetRemoteIdentities>},
    {"getLocalIdentityPortrait", scriptEntry<userGetLocalIdentityPortrait>},
    {"setLocalIdentityPortrait", scriptEntry<userSetLocalIdentityPortrait>},
    {"setPortrait", scriptEntry<userSetPortrait>},
    {"ringBell", scriptEntry<userRingBell>},
    {"kick", scriptEntry<userKick>},
};
constexpr int kUserFunctionCount = sizeof(kUserFunctions) / sizeof(kUserFunctions[0]);
} // namespace

// Returns a pointer to the constant table, which lives as long as the program, so the caller must
// not free it.
const SScriptMethod* CIdentityManager::scriptMethods(int& count)
{
    count = kUserFunctionCount;
    return kUserFunctions;
}

void CIdentityManager::registerScriptMethods(lua_State* L)
{
    int count = 0;
    const SScriptMethod* methods = scriptMethods(count);
    registerMethodClosures(L, this, methods, count);
}

// Walks the same table as the registration, so the names taken away are the ones that were added.
void CIdentityManager::unregisterScriptMethods(lua_State* L)
{
    int count = 0;
    const SScriptMethod* methods = scriptMethods(count);
    unregisterMethodClosures(L, methods, count);
}
