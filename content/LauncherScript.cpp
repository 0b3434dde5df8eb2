/*
 * Gives scripts the "Launcher" package for starting host, client and local sessions and for
 * campaigns, settings, join history, content lists and the cache. The functions listed in
 * kLauncherFunctions keep what outlives a call in gLauncherScript and reach the network, shell and
 * content managers through three seams, which must be installed first. Host and local starts
 * finish in one call that asks for a reload. A join is stepped by poll(), which moves the shared
 * launch state from Connecting through Downloading and Downloaded to Session. A one-time callback
 * is taken out of its member before it runs, so it may start the next attempt.
 */
#include "content/LauncherScript.h"

#include "base/FolderLock.h"
#include "base/Globals.h"
#include "base/Log.h"
#include "base/Util.h"
#include "base/Version.h"
#include "content/AssetManager.h"
#include "content/LauncherAppSeam.h"
#include "content/LauncherContentSeam.h"
#include "content/LauncherNetworkSeam.h"
#include "content/RulesetManager.h"
#include "content/UserNameRule.h"
#include "controls/FormattedTextControl.h"
#include "database/CampaignDatabase.h"
#include "io/AtomicFile.h"
#include "io/DataFile.h"
#include "io/DataNode.h"
#include "io/FileUtil.h"
#include "io/Registry.h"
#include "io/SettingsStore.h"
#include "platform/Clock.h"
#include "platform/Dialog.h"
#include "platform/Shell.h"
#include "platform/TextCodec.h"
#include "protocol/NetManager.h"
#include "script/ScriptBinding.h"
#include "script/ScriptEngine.h"

#include <lua.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string_view>

CLauncherScript gLauncherScript;

namespace
{
// The registry slots "0" to "9" that hold the join history; entries past the tenth are not saved.
constexpr size_t kMaxHistory = 10;
// Limit in bytes on how much of a web service's reply is used.
constexpr size_t kMaxReplyText = 255;
const char* const kHistoryKey = "History";
const char* const kCaption = "Quillmoor";
// The results a join fails with when this data folder's cache cannot take the host's campaign: another
// program holds it, or nothing can be written there. No answer of the host, so none of the login results,
// but negative as every refusal is.
constexpr int kCacheHeldResult = -20;
constexpr int kCacheUnwritableResult = -21;

// Path relative to the data folder. The name is encoded because a campaign may be called something
// that cannot be a folder name; the file name is appended as it is.
std::string campaignFile(const std::string& campaign, const char* file)
{
    return "campaigns/" + encodeFileName(campaign) + "/" + file;
}

// Stack: a table. The values that are strings or numbers, as texts, in traversal order.
std::vector<std::string> collectTexts(lua_State* L, int index)
{
    std::vector<std::string> texts;
    // A nil key starts the traversal. It also shifts the stack by one, so index must be an
    // absolute position, as the callers' 3 and 4 are; a negative one would point at the wrong
    // value.
    lua_pushnil(L);
    while (lua_next(L, index) != 0)
    {
        if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER)
        {
            size_t length = 0;
            // Turns a number into a string in place. That is harmless for a value; done to a key
            // it would confuse lua_next.
            const char* text = lua_tolstring(L, -1, &length);
            texts.emplace_back(text, length);
        }
        // Drops the value and leaves the key, from which lua_next finds the next pair.
        lua_pop(L, 1);
    }
    return texts;
}

// Empty for a value that is neither string nor number. A number on the stack is itself converted
// to a string, so a key under traversal must be copied before it is passed here.
std::string stackText(lua_State* L, int index)
{
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    return text ? std::string(text, length) : std::string();
}

// The properties of "campaign.xml": each child element's own text, or its "name" attribute without one.
// Pushes the table; pushes nil when the file does not parse; pushes nothing (0) when it cannot be read.
int pushCampaignProperties(lua_State* L, const std::string& relativePath)
{
    CDataFilePtr file = openDiskDataFile(relativePath, false);
    if (!file)
        return 0;
    // Values come back as they were written: blanks and tabs included.
    CDataNodePtr root = parseXmlText(file->getText(), relativePath, nullptr, EXmlParseFlags::KeepWhiteSpace);
    if (!root)
    {
        // The nil tells a file that does not parse apart from one that cannot be read, where the
        // stack stays as it was. Callers that go on using the stack must pop in the first case and
        // not in the second.
        lua_pushnil(L);
        return 1;
    }
    lua_newtable(L);
    // The root keeps the position of the walk, so nothing in the loop may start another walk over
    // the same root.
    for (CDataNodePtr child = root->firstChild(); child; child = root->nextChild())
    {
        const char* name = child->getName();
        if (name == nullptr || *name == '\0')
            continue;
        const char* text = child->getText();
        // Both forms give the same property: an element "ruleset" with the text "abc" and an empty
        // one with name="abc" each set ruleset to "abc". With neither, the value is an empty
        // string.
        if (text == nullptr || *text == '\0')
            text = child->getAttribute("name");
        lua_pushstring(L, text ? text : "");
        // Pops the text. When two elements share a name, the later one replaces the earlier.
        lua_setfield(L, -2, name);
    }
    return 1;
}

// --- Sessions --------------------------------------------------------------------------------------

int launcherStartHost(lua_State* L)
{
    // Arguments: campaign, ruleset, user name, then optionally the table of extensions, the
    // password and the flag for playing alone. Returns true, or false and the text for the user.
    const char* campaign = nullptr;
    const char* ruleset = nullptr;
    const char* userName = nullptr;
    if (!checkScriptString(L, 1, campaign) || !checkScriptString(L, 2, ruleset) ||
        !checkScriptString(L, 3, userName))
        return kScriptFault;
    const int count = scriptArgumentCount(L);
    // The table may be left out only at the end of the call: a script that gives a password as the
    // fifth argument must give a table as the fourth.
    if (count > 3 && !lua_istable(L, 4))
        return failArgError(4, "table expected");
    const char* password = "";
    if (!optScriptString(L, 5, "", password))
        return kScriptFault;
    // A sixth argument true hosts the campaign to be played alone: every login is refused as such.
    const bool alone = lua_toboolean(L, 6) != 0;

    ILauncherNetwork& network = *launcherNetworkSeam().get();
    // The campaign and then the game port come first: a campaign that another program holds, or a host
    // that cannot listen on the port, opens nothing, and the launcher is told why (false and the text)
    // rather than opening a table that nobody can join or whose saves overwrite each other.
    std::string whyNot;
    if (!network.claimCampaign(campaign, whyNot))
    {
        lua_pushboolean(L, 0);
        lua_pushlstring(L, whyNot.data(), whyNot.size());
        return 2;
    }
    // Stands when startSession fails, since that call gives no reason of its own; startHosting
    // puts a more exact text in its place.
    whyNot = "The session could not be started.";
    // Set before the listener starts, so that the flag already holds when the first login can
    // arrive. The failure branch takes it back.
    gSession.setPlayedAlone(alone);
    // Hosting is tried only on a session that started. Either failure ends the session, which also
    // lets go of the campaign claimed above.
    if (!network.startSession(kNetModeHost) || !network.startHosting(whyNot))
    {
        network.endSession();
        gSession.setPlayedAlone(false);
        logMessage("Host session not started: " + whyNot, kLogNetwork, kLogNotice);
        lua_pushboolean(L, 0);
        lua_pushlstring(L, whyNot.data(), whyNot.size());
        return 2;
    }
    gLauncherScript.setLaunchState(ELaunchState::Session);
    gSession.setCampaign(campaign, encodeFileName(campaign));
    gRulesetManager.setSessionRulesetName(ruleset);
    network.setSessionPassword(password);
    network.openCampaign(campaign, ruleset);
    // Without the table the loading list stays as it was; an empty table replaces it with an empty
    // list.
    if (count > 3)
        launcherContentSeam()->setLoadingList(collectTexts(L, 4));
    // The name that getLastCampaign gives back on the next start. It is written only once hosting
    // has succeeded.
    writeUserRegistryString("LastSession", "", campaign);
    network.setLocalUserName(userName);
    // Only a request: the main loop does the reload later, and by then the campaign, ruleset and
    // loading list set above must be in place.
    launcherAppSeam()->requestReload(true, true);
    lua_pushboolean(L, 1);
    return 1;
}

// Arguments: address, alias, user name, result callback, progress callback and an optional
// password. The result callback reports failure only, with false, the text, a negative code and
// the address tried; after a successful login it is dropped uncalled, and the progress callback
// carries on. A join thus ends for the script either in the first callback or through the second.
int launcherStartClient(lua_State* L)
{
    const char* address = nullptr;
    const char* alias = nullptr;
    const char* userName = nullptr;
    if (!checkScriptString(L, 1, address))
        return kScriptFault;
    // Without an alias the address itself takes its place, so the alias is what the join history
    // later shows in both cases.
    if (!optScriptString(L, 2, address, alias))
        return kScriptFault;
    if (!checkScriptString(L, 3, userName))
        return kScriptFault;
    // The stored result callback marks a login still under way. It goes when the login succeeds or
    // fails or the join is cancelled.
    if (gLauncherScript.m_resultCallback)
        return failScript("startClient: client connection already requested");
    if (!lua_isfunction(L, 4))
        return failArgError(4, "startClient: Invalid parameter 4");
    if (!lua_isfunction(L, 5))
        return failArgError(5, "startClient: Invalid parameter 5");
    const char* password = "";
    if (!optScriptString(L, 6, "", password))
        return kScriptFault;

    // A joining player receives the host's files into the data folder's cache: when nothing can be
    // written there, the join could only wait for ever. Said at once, with the folder, and nothing starts.
    const std::string cache = gDataDir + "cache/";
    const std::string cannotWrite = folderWriteError(cache);
    if (!cannotWrite.empty())
    {
        const std::string text = "the folder " + qmplat::pathForDisplay(cache) +
                                 " of your data folder cannot be written (" + cannotWrite +
                                 "), so the host's files cannot be received. Make it a folder you can "
                                 "write to and press Join again.";
        // The player's own setup, told on the launcher: a notice, not a fault of the program.
        logMessage("Client unable to join host - the cache folder " + cache + " cannot be written (" +
                       cannotWrite + ")",
                   kLogNetwork, kLogNotice);
        // The function and then its four arguments, in the same order as in failJoin, so that a
        // script needs one handler for both. Here the callback runs before startClient returns.
        lua_pushvalue(L, 4);
        lua_pushboolean(L, 0);
        lua_pushlstring(L, text.data(), text.size());
        lua_pushnumber(L, kCacheUnwritableResult);
        lua_pushstring(L, address);
        callScriptProtected(L, 4, 0);
        return 0;
    }

    ILauncherNetwork& network = *launcherNetworkSeam().get();
    if (!network.startSession(kNetModeClientJoin))
        return 0;
    network.setLocalUserName(userName);
    // "host:port" joins that port; a bare host the game port.
    std::string host;
    int port = gGamePort;
    splitHostPort(address, host, port);
    network.connectToHost(alias, host, port, password, userName);
    // Holds the host and port really used, so a failure names the port even where the user typed
    // none: a bare "host" is reported together with the game port.
    gLauncherScript.m_joinTried = formatHostPort(host, port);
    gLauncherScript.m_joinAddress = alias;
    gLauncherScript.m_joinUserName = userName;
    // Stored only after startSession, which releases the launcher's earlier requests and with them
    // their callbacks; stored before it, these two would be lost.
    gLauncherScript.storeCallback(gLauncherScript.m_resultCallback, L, 4);
    gLauncherScript.storeCallback(gLauncherScript.m_progressCallback, L, 5);
    // From here on poll() steps the connection; nothing more of the join happens in this call.
    gLauncherScript.setLaunchState(ELaunchState::Connecting);
    return 0;
}

// The first argument is a campaign cached from a host when the second is true, and a ruleset's
// name otherwise. Returns true, or false and the text for the user.
int launcherStartLocal(lua_State* L)
{
    const char* name = nullptr;
    if (!checkScriptString(L, 1, name))
        return kScriptFault;
    bool cached = lua_toboolean(L, 2) != 0;
    const int count = scriptArgumentCount(L);
    if (count > 2 && !lua_istable(L, 3))
        return failArgError(3, "table expected");

    std::string whyNot;
    // Only a cached campaign is claimed, first the campaign and then its cache; the second claim
    // is not tried when the first fails. A bare ruleset has no campaign that another program could
    // hold.
    if (cached && (!launcherNetworkSeam()->claimCampaign(name, whyNot) ||
                   !launcherNetworkSeam()->claimCampaignCache(name, whyNot)))
    {
        // Nothing stays held of a session that does not open.
        launcherNetworkSeam()->endSession();
        lua_pushboolean(L, 0);
        lua_pushlstring(L, whyNot.data(), whyNot.size());
        return 2;
    }
    gLauncherScript.setLaunchState(ELaunchState::Session);
    if (cached)
    {
        // This map is filled by getLocalCampaignList, so a script must have called that first. For
        // a campaign missing from the map the ruleset name is left empty.
        auto found = gLauncherScript.m_cachedCampaignRulesets.find(name);
        gSession.setCampaign(name, encodeFileName(name));
        gRulesetManager.setSessionRulesetName(
            found == gLauncherScript.m_cachedCampaignRulesets.end() ? std::string() : found->second);
        // A cached campaign takes its extensions from what the host announced; the table in the
        // third argument counts only for a plain ruleset.
        launcherContentSeam()->readCachedExtensionState(name);
    }
    else
    {
        // A session on a ruleset alone has no campaign, and clearing the name keeps one from an
        // earlier session from being recorded below.
        gSession.setCampaign("", "");
        gRulesetManager.setSessionRulesetName(name);
        if (count > 2)
            launcherContentSeam()->setLoadingList(collectTexts(L, 3));
    }
    launcherNetworkSeam()->setLocalUserName("");
    // Read back from the session, so both kinds of start are recorded alike: a ruleset session
    // leaves "LastLocalSession" empty, which tells the two apart when getLastLocalCampaign reads
    // them.
    writeUserRegistryString("LastLocalSession", "", gSession.getCampaignName());
    writeUserRegistryString("LastLocalRuleset", "", gSession.getRulesetName());
    launcherNetworkSeam()->startSession(kNetModeLocal);
    launcherAppSeam()->requestReload(true, true);
    logMessage("Local session started", kLogNetwork, kLogNotice);
    lua_pushboolean(L, 1);
    return 1;
}

// Drops the join and also an alias request under way, of whatever kind. No callback is called: the
// script that cancels already knows. The state returns to Idle so that poll() stops stepping the
// connection.
int launcherCancelClient(lua_State*)
{
    gLauncherScript.forgetCallback(gLauncherScript.m_aliasCallback);
    gLauncherScript.m_aliasRequest.reset();
    gLauncherScript.forgetCallback(gLauncherScript.m_resultCallback);
    gLauncherScript.forgetCallback(gLauncherScript.m_progressCallback);
    logMessage("Client connection cancelled", kLogNetwork, kLogNotice);
    launcherNetworkSeam()->endSession();
    gLauncherScript.setLaunchState(ELaunchState::Idle);
    return 0;
}

// --- Campaigns, settings and history -----------------------------------------------------------------

int launcherGetCampaignList(lua_State* L)
{
    // The result is a table from campaign name to its table of properties. This table stays at the
    // bottom of the stack for the whole function, so each turn of the loop must leave the stack as
    // it found it.
    lua_newtable(L);
    std::error_code error;
    // With the error code a missing "campaigns" folder raises nothing and simply gives the empty
    // table.
    std::filesystem::directory_iterator entries(gDataDir + "campaigns", error);
    if (error)
        return 1;
    // Sorted, because a directory is listed in no fixed order. This matters where two folders
    // decode to the same campaign name: the later one in this order wins.
    std::set<std::string> folders;
    for (const auto& entry : entries)
    {
        std::error_code statusError;
        // Looks at the entry itself and does not follow links, so a link to a folder is left out.
        if (entry.symlink_status(statusError).type() != std::filesystem::file_type::directory)
            continue;
        std::string folder = entry.path().filename().string();
        if (!folder.empty() && folder[0] != '.')
            folders.insert(folder);
    }
    for (const std::string& folder : folders)
    {
        // With 0 nothing was pushed and there is nothing to pop; a nil was pushed and must go
        // before the next folder.
        if (pushCampaignProperties(L, "campaigns/" + folder + "/campaign.xml") == 0)
            continue;
        if (lua_isnil(L, -1))
        {
            lua_pop(L, 1);
            continue;
        }
        lua_setfield(L, -2, decodeFileName(folder).c_str());
    }
    return 1;
}

int launcherLoadCampaignProperties(lua_State* L)
{
    const char* name = nullptr;
    if (!checkScriptString(L, 1, name))
        return kScriptFault;
    // Passes the count on as the number of results: the table, a nil for a file that does not
    // parse, or nothing at all for one that cannot be read.
    return pushCampaignProperties(L, campaignFile(name, "campaign.xml"));
}

int launcherSaveCampaignProperties(lua_State* L)
{
    const char* name = nullptr;
    if (!checkScriptString(L, 1, name))
        return kScriptFault;
    if (!lua_istable(L, 2))
        return failArgError(2, "table expected");
    // Checked before anything is written, so a refused save leaves the campaign's file and folder
    // untouched.
    lua_getfield(L, 2, "ruleset");
    bool hasRuleset = lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER;
    lua_pop(L, 1);
    if (!hasRuleset)
        return failScript("saveCampaignProperties: can not save campaign with no ruleset");

    std::map<std::string, std::string> properties;
    lua_pushnil(L);
    while (lua_next(L, 2) != 0)
    {
        int keyType = lua_type(L, -2);
        int valueType = lua_type(L, -1);
        // Other keys and values, such as booleans and nested tables, are left out without an
        // error. The file holds flat texts only.
        if ((keyType == LUA_TSTRING || keyType == LUA_TNUMBER) &&
            (valueType == LUA_TSTRING || valueType == LUA_TNUMBER))
        {
            // A copy of the key is turned into text: lua_next needs the key itself unchanged.
            lua_pushvalue(L, -2);
            std::string key = stackText(L, -1);
            lua_pop(L, 1);
            // Here the value may be converted in place, since lua_next needs only the key. A
            // numeric key 1 and a string key "1" give the same name, and the one met last stays.
            properties[key] = stackText(L, -1);
        }
        lua_pop(L, 1);
    }
    std::string folder = gDataDir + "campaigns/" + encodeFileName(name) + "/";
    std::error_code ignored;
    // Makes the whole path at once, so the campaign's own folder exists before "campaign.xml" is
    // written into it. For folders already there this does nothing.
    std::filesystem::create_directories(folder + "images", ignored);
    writeKeyValueXmlFile(folder + "campaign.xml", properties);
    return 0;
}

// Besides answering the script, this rebuilds the map in which startLocal looks up a cached
// campaign's ruleset. It is cleared first, so that a cache deleted meanwhile does not linger.
int launcherGetLocalCampaignList(lua_State* L)
{
    // The cache's folders are the campaigns' names encoded for the disk; scripts see and pass the names.
    gLauncherScript.m_cachedCampaignRulesets.clear();
    for (const auto& [folder, ruleset] : launcherContentSeam()->scanCachedCampaigns())
        gLauncherScript.m_cachedCampaignRulesets[decodeFileName(folder)] = ruleset;
    lua_newtable(L);
    for (const auto& [campaign, ruleset] : gLauncherScript.m_cachedCampaignRulesets)
    {
        lua_pushstring(L, ruleset.c_str());
        lua_setfield(L, -2, campaign.c_str());
    }
    return 1;
}

// Pushes one array with the names in sorted order, as the set gives them. The index is raised
// before use because Lua arrays start at 1.
void pushExtensionState(lua_State* L, const std::string& campaign)
{
    std::set<std::string> names = launcherContentSeam()->readExtensionState(campaign);
    lua_createtable(L, static_cast<int>(names.size()), 0);
    int index = 0;
    for (const std::string& name : names)
    {
        lua_pushstring(L, name.c_str());
        lua_rawseti(L, -2, ++index);
    }
}

int launcherGetCampaignExtensions(lua_State* L)
{
    const char* name = nullptr;
    if (!checkScriptString(L, 1, name))
        return kScriptFault;
    pushExtensionState(L, name);
    return 1;
}

// Gives the same array as getCampaignExtensions, but a missing or nil name returns nothing here
// where the other raises a script error.
int launcherGetExtensionState(lua_State* L)
{
    if (lua_isnoneornil(L, 1))
        return 0;
    const char* name = nullptr;
    if (!checkScriptString(L, 1, name))
        return kScriptFault;
    pushExtensionState(L, name);
    return 1;
}

// Empty when no campaign was hosted yet, as the registry default says.
int launcherGetLastCampaign(lua_State* L)
{
    lua_pushstring(L, readUserRegistryString("LastSession", "").c_str());
    return 1;
}

// Why the last game ended without the user asking, once; else, for as long as it lasts, that nothing can
// be saved in the data folder; an empty text otherwise.
int launcherGetSessionEndReason(lua_State* L)
{
    // Taking the reason also clears it, so a second call falls through to the test of the data
    // folder, which repeats for as long as the folder cannot be written.
    std::string reason = gSession.takeEndedBecause();
    if (reason.empty() && !gDataDirWritable)
        reason = "Your data folder " + qmplat::pathForDisplay(gDataDir) +
                 " cannot be written: nothing can be saved or installed.";
    lua_pushlstring(L, reason.data(), reason.size());
    return 1;
}

// The ruleset comes first and the campaign second. An empty campaign means that the last local
// session ran on a ruleset alone.
int launcherGetLastLocalCampaign(lua_State* L)
{
    lua_pushstring(L, readUserRegistryString("LastLocalRuleset", "").c_str());
    lua_pushstring(L, readUserRegistryString("LastLocalSession", "").c_str());
    return 2;
}

int launcherGetDefaultUsername(lua_State* L)
{
    // Without a name of their own everyone would be "GM", and the first player to join a host would clash
    // with it: the system user's login name differs from machine to machine.
    std::string name = readUserRegistryString("LastUsername", "");
    if (name.empty())
        name = systemLoginName();
    // The last resort, for a system that gives no login name.
    lua_pushstring(L, name.empty() ? "GM" : name.c_str());
    return 1;
}

int launcherSetDefaultUsername(lua_State* L)
{
    const char* name = nullptr;
    if (!checkScriptString(L, 1, name))
        return kScriptFault;
    writeUserRegistryString("LastUsername", "", name);
    return 0;
}

// nil when a host would take the name as far as the name alone goes; else the sentence that says why not.
int launcherCheckUserName(lua_State* L)
{
    const char* name = nullptr;
    if (!checkScriptString(L, 1, name))
        return kScriptFault;
    const std::string why = whyUserNameRefused(name);
    if (why.empty())
        lua_pushnil(L);
    else
        lua_pushstring(L, why.c_str());
    return 1;
}

// The registry holds the opposite of what scripts see: with "DisableSessionKey" at 0 or missing,
// the second result is true. The setter below turns the flag round in the same way and writes 1
// for false.
int launcherGetDefaultAlias(lua_State* L)
{
    lua_pushstring(L, readUserRegistryString("SessionKey", "").c_str());
    lua_pushboolean(L, readUserRegistryDword("DisableSessionKey", 0) == 0);
    return 2;
}

int launcherSetDefaultAlias(lua_State* L)
{
    const char* alias = nullptr;
    if (!checkScriptString(L, 1, alias))
        return kScriptFault;
    bool enabled = lua_toboolean(L, 2) != 0;
    writeUserRegistryString("SessionKey", "", alias);
    writeUserRegistryDword("DisableSessionKey", enabled ? 0 : 1, 0);
    return 0;
}

// The most recent join is entry 1. The pairs in memory hold the address first and the user name
// second.
int launcherGetConnectionHistory(lua_State* L)
{
    const auto& history = gLauncherScript.getConnectionHistory();
    lua_createtable(L, static_cast<int>(history.size()), 0);
    int index = 0;
    for (const auto& [address, userName] : history)
    {
        lua_createtable(L, 0, 2);
        lua_pushlstring(L, userName.data(), userName.size());
        lua_setfield(L, -2, "username");
        lua_pushlstring(L, address.data(), address.size());
        lua_setfield(L, -2, "address");
        lua_rawseti(L, -2, ++index);
    }
    return 1;
}

// Scripts pass the user name and then the address; the method called at the end takes them the
// other way round.
int launcherRemoveConnectionHistoryEntry(lua_State* L)
{
    if (!lua_isstring(L, 1) || lua_objlen(L, 1) == 0)
        return failScript("removeConnectionHistoryEntry: Invalid parameter 1");
    if (!lua_isstring(L, 2) || lua_objlen(L, 2) == 0)
        return failScript("removeConnectionHistoryEntry: Invalid parameter 2");
    std::string userName = stackText(L, 1);
    std::string address = stackText(L, 2);
    gLauncherScript.removeConnectionHistoryEntry(address, userName);
    return 0;
}

// --- Network requests --------------------------------------------------------------------------------

int startAlias(lua_State* L, EAliasRequest kind, int callbackIndex)
{
    // The arguments depend on the kind: a new alias takes the callback alone, a translation the
    // alias before it, and a refresh the alias and a text before it. That is why the three callers
    // pass 1, 2 and 3 as the callback's position.
    const char* alias = "";
    const char* text = "";
    if (kind != EAliasRequest::Request && !checkScriptString(L, 1, alias))
        return kScriptFault;
    if (kind == EAliasRequest::Refresh && !checkScriptString(L, 2, text))
        return kScriptFault;
    if (!lua_isfunction(L, callbackIndex))
        return failArgError(callbackIndex, "expected a callback function");
    // Takes the place of the callback of an alias request still running, which is then dropped
    // uncalled. Only one alias request runs at a time.
    gLauncherScript.storeCallback(gLauncherScript.m_aliasCallback, L, callbackIndex);
    gLauncherScript.m_aliasRequest.reset();
    // Kept because pollAliasRequest must know, when the answer comes, whether the script expects a
    // text or a boolean.
    gLauncherScript.m_aliasKind = static_cast<int>(kind);
    gLauncherScript.m_aliasRequest = launcherNetworkSeam()->startAliasRequest(kind, alias, text);
    // Indexed by the kind's number, so the order must follow the enumerators: Request 0, Translate
    // 1, Refresh 2.
    static const char* const kLogLines[] = {"Requesting new alias", "Resolving alias", "Refreshing alias"};
    logMessage(kLogLines[static_cast<int>(kind)], kLogRuntime, kLogNotice);
    return 0;
}

int launcherStartAliasRequest(lua_State* L)
{
    return startAlias(L, EAliasRequest::Request, 1);
}

int launcherStartAliasTranslation(lua_State* L)
{
    return startAlias(L, EAliasRequest::Translate, 2);
}

int launcherStartAliasRefresh(lua_State* L)
{
    return startAlias(L, EAliasRequest::Refresh, 3);
}

// While one query runs, a further call does nothing and its callback is not kept. The callback
// later gets the address as text, or nil on failure.
int launcherGetExternalIp(lua_State* L)
{
    if (gLauncherScript.m_externalIpRequest)
        return 0;
    if (!lua_isfunction(L, 1))
        return failArgError(1, "callback function expected");
    gLauncherScript.storeCallback(gLauncherScript.m_externalIpCallback, L, 1);
    gLauncherScript.m_externalIpRequest = launcherNetworkSeam()->startServiceRequest("/fetchip.php");
    logMessage("Fetching external IP", kLogRuntime, kLogNotice);
    return 0;
}

// Tells the callback whether this computer can be reached from outside. Success is either an "OK"
// from the web service or a connection arriving on the game port. A call during a running test is
// ignored; any of the three members tested here shows one.
int launcherRunConnectionTest(lua_State* L)
{
    if (gLauncherScript.m_connectionTestRequest || gLauncherScript.m_connectionTestListener ||
        gLauncherScript.m_connectionTestMapping)
        return 0;
    if (!lua_isfunction(L, 1))
        return failArgError(1, "callback function expected");
    gLauncherScript.storeCallback(gLauncherScript.m_connectionTestCallback, L, 1);
    ILauncherNetwork& network = *launcherNetworkSeam().get();
    // First measures the wait for the router; startConnectionTestRequest sets it again for the
    // test proper.
    gLauncherScript.m_connectionTestStart = qmplat::tickCount();
    // The service connects back at once, so its request waits until the router has answered.
    if (network.hasWebServices() && network.addPortMapping())
    {
        gLauncherScript.m_connectionTestMapping = true;
        // Two flags with different lives: m_connectionTestMapping ends with the router's answer or
        // the wait for it, while m_connectionTestMapped stays until endConnectionTest has undone
        // the mapping.
        gLauncherScript.m_connectionTestMapped = true;
        if (!gLauncherScript.m_connectionTestListener)
            gLauncherScript.m_connectionTestListener = network.listenOnGamePort();
        return 0;
    }
    // No web services or no router to ask: the request goes out at once, and pollConnectionTest
    // skips the wait.
    gLauncherScript.startConnectionTestRequest(false);
    return 0;
}

int launcherGetLocalIp(lua_State* L)
{
    std::string address;
    if (!launcherNetworkSeam()->getLocalAddress(address))
        lua_pushnil(L);
    else
        lua_pushstring(L, address.c_str());
    return 1;
}

// --- Content queries and services --------------------------------------------------------------------

int launcherGetVersion(lua_State* L)
{
    // The product's version, as the launcher shows it ("v." and the number).
    lua_pushstring(L, (std::string("v.") + kProductVersion).c_str());
    return 1;
}

int launcherGetRulesetList(lua_State* L)
{
    std::vector<SLauncherRuleset> rulesets = launcherContentSeam()->getRulesets();
    lua_createtable(L, static_cast<int>(rulesets.size()), 0);
    int index = 0;
    for (const SLauncherRuleset& ruleset : rulesets)
    {
        lua_pushstring(L, ruleset.name.c_str());
        lua_rawseti(L, -2, ++index);
    }
    return 1;
}

// Looks the name up exactly. The list is a copy made for this call, so moving the record out of it
// takes nothing from the ruleset manager. On false, out is untouched.
bool findRuleset(const std::string& name, SLauncherRuleset& out)
{
    for (SLauncherRuleset& ruleset : launcherContentSeam()->getRulesets())
    {
        if (ruleset.name == name)
        {
            out = std::move(ruleset);
            return true;
        }
    }
    return false;
}

// The release is one number, major * 1000 + minor, so 4.1 comes back as 4001. An unknown ruleset
// gives 0.
int launcherGetRulesetVersion(lua_State* L)
{
    const char* name = nullptr;
    if (!checkScriptString(L, 1, name))
        return kScriptFault;
    SLauncherRuleset ruleset;
    lua_pushnumber(L, findRuleset(name, ruleset) ? ruleset.release : 0);
    return 1;
}

int launcherGetRulesetDetails(lua_State* L)
{
    const char* name = nullptr;
    if (!checkScriptString(L, 1, name))
        return kScriptFault;
    SLauncherRuleset ruleset;
    if (!findRuleset(name, ruleset))
    {
        lua_pushnil(L);
        return 1;
    }
    lua_createtable(L, 0, 3);
    lua_pushstring(L, ruleset.description.c_str());
    lua_setfield(L, -2, "description");
    lua_pushstring(L, ruleset.author.c_str());
    lua_setfield(L, -2, "author");
    lua_pushstring(L, ruleset.website.c_str());
    lua_setfield(L, -2, "website");
    return 1;
}

// Maps each replaced ruleset to the one that replaces it: when "B" replaces "A", the table has A =
// "B". If two rulesets replace the same one, the later in the list wins.
int launcherGetRulesetConversions(lua_State* L)
{
    lua_newtable(L);
    for (const SLauncherRuleset& ruleset : launcherContentSeam()->getRulesets())
    {
        for (const std::string& replaced : ruleset.replaces)
        {
            lua_pushstring(L, ruleset.name.c_str());
            lua_setfield(L, -2, replaced.c_str());
        }
    }
    return 1;
}

// Ends in a slash, so a file name can be appended: "/var/tmp" becomes "/var/tmp/". An empty result
// means that the path is too long, and the caller must stop.
std::string temporaryFolder()
{
    const char* folder = std::getenv("TMPDIR");
    std::string path = folder != nullptr && *folder != '\0' ? folder : "/tmp";
    if (path.size() > 1024)
        return "";
    // The path cannot be empty here, because an empty TMPDIR was already replaced by "/tmp";
    // back() relies on that.
    if (path.back() != '/')
        path += '/';
    return path;
}

int launcherDisplayRulesetLicense(lua_State* L)
{
    const char* name = nullptr;
    if (!checkScriptString(L, 1, name))
        return kScriptFault;
    std::string bytes;
    if (!launcherContentSeam()->openRulesetFile(name, "license.html", bytes))
        return 0;
    std::string folder = temporaryFolder();
    if (folder.empty())
        return 0;
    // The page is written out because the desktop opens a file on disk, while a ruleset's file
    // comes as bytes. The name is the same for every ruleset, so a new page replaces the last one.
    std::string path = folder + "license.html";
    if (!writeFileAtomically(path, bytes.data(), bytes.size()))
    {
        logMessage("Unable to save file (" + path + ")", kLogRuntime, kLogError);
        return 0;
    }
    qmplat::allowOpeningOwnFile(path);
    launcherAppSeam()->openDocument(path);
    return 0;
}

void pushDependencies(lua_State* L, const std::map<std::string, std::pair<double, double>>& dependencies,
                      const char* minName, const char* maxName)
{
    // Leaves one table on the stack: each dependency's name with its lower and upper bound. The
    // bounds' names are the caller's, since rulesets are bounded by release and extensions by
    // version.
    lua_newtable(L);
    for (const auto& [name, range] : dependencies)
    {
        lua_createtable(L, 0, 2);
        lua_pushnumber(L, range.first);
        lua_setfield(L, -2, minName);
        lua_pushnumber(L, range.second);
        lua_setfield(L, -2, maxName);
        lua_setfield(L, -2, name.c_str());
    }
}

// The table goes by the extension's key, not by its display name. Author, description and both
// dependency tables are missing when they are empty, so scripts must expect nil there; the
// exclusion groups are there even when empty.
int launcherGetExtensionList(lua_State* L)
{
    lua_newtable(L);
    for (const SLauncherExtension& extension : launcherContentSeam()->getExtensions())
    {
        lua_newtable(L);
        lua_pushstring(L, extension.name.c_str());
        lua_setfield(L, -2, "name");
        if (!extension.author.empty())
        {
            lua_pushstring(L, extension.author.c_str());
            lua_setfield(L, -2, "author");
        }
        if (!extension.description.empty())
        {
            lua_pushstring(L, extension.description.c_str());
            lua_setfield(L, -2, "description");
        }
        lua_pushnumber(L, extension.version);
        lua_setfield(L, -2, "version");
        if (!extension.rulesetDependencies.empty())
        {
            pushDependencies(L, extension.rulesetDependencies, "minrelease", "maxrelease");
            lua_setfield(L, -2, "rulesetdependencies");
        }
        lua_pushnumber(L, extension.loadOrder);
        lua_setfield(L, -2, "loadorder");
        if (!extension.extensionDependencies.empty())
        {
            pushDependencies(L, extension.extensionDependencies, "minversion", "maxversion");
            lua_setfield(L, -2, "extensiondependencies");
        }
        lua_newtable(L);
        for (const std::string& group : extension.exclusionGroups)
        {
            // Each group is stored under its own name, so a script can test for membership by one
            // lookup.
            lua_pushstring(L, group.c_str());
            lua_setfield(L, -2, group.c_str());
        }
        lua_setfield(L, -2, "exclusiongroups");
        lua_setfield(L, -2, extension.key.c_str());
    }
    return 1;
}

int launcherInputPatchNotes(lua_State* L)
{
    // The type name is asked only of a userdata, and checked before the object is used: the cast
    // below takes the pointer for a window control on the strength of it.
    const char* typeName = lua_type(L, 1) == LUA_TUSERDATA ? getUserdataTypeName(L, 1) : nullptr;
    if (typeName == nullptr || std::string(typeName) != "formattedtextcontrol" ||
        getUserdataObject(L, 1) == nullptr)
        return failArgError(1, "inputPatchNotes: Invalid parameter 1");
    CDataFilePtr file = openDiskDataFile(gProgramDir + "patchnotes.xml", true);
    if (!file)
        return 0;
    CDataNodePtr root = parseXmlText(file->getText(), "patchnotes.xml");
    // The first cast only gets back to the common control class; the dynamic one confirms the real
    // type and gives null otherwise.
    auto* control =
        dynamic_cast<CFormattedTextControl*>(static_cast<CWindowControl*>(getUserdataObject(L, 1)));
    if (root && control)
        control->showXml(*root);
    return 0;
}

int launcherProposeLoadResources(lua_State* L)
{
    const char* frame1 = nullptr;
    const char* frame2 = nullptr;
    const char* font = nullptr;
    if (!checkScriptString(L, 1, frame1) || !checkScriptString(L, 2, frame2) ||
        !checkScriptString(L, 3, font))
        return kScriptFault;
    if (!lua_istable(L, 4))
        return failArgError(4, "table expected");
    gAssetManager.keepLoadResources(frame1, frame2, font, collectTexts(L, 4));
    return 0;
}

int launcherOpenBrowser(lua_State* L)
{
    const char* link = nullptr;
    if (!checkScriptString(L, 1, link))
        return kScriptFault;
    // Only web links and existing folders are handed to the desktop: the text comes from scripts.
    if (qmplat::openWithDesktop(link) == qmplat::EDesktopOpen::Refused)
        logMessage(std::string("Refused to open (") + link + ")", kLogRuntime, kLogWarning);
    return 0;
}

int launcherRestoreWindow(lua_State*)
{
    launcherAppSeam()->restoreMainWindow();
    return 0;
}

int launcherExit(lua_State*)
{
    launcherAppSeam()->closeMainWindow();
    return 0;
}

// The program ends only when the updater really started, and then at once, without the normal
// shutdown. Otherwise the launcher stays open as if nothing had been asked.
int runUpdaterMode(bool settingsMode)
{
    if (launcherAppSeam()->runUpdater(settingsMode))
        launcherAppSeam()->exitProcess();
    return 0;
}

int launcherShowSettings(lua_State*)
{
    return runUpdaterMode(true);
}

int launcherStartUpdate(lua_State*)
{
    return runUpdaterMode(false);
}

// Deletes the data folder's cache but for what another program of this data folder is using: the cache of
// a campaign it plays or joins (held with the folder lock) and a file it is downloading. False when a
// deletion failed (said in a box); kept names the campaigns left.
bool clearCacheExceptHeld(const std::string& cache, std::vector<std::string>& kept)
{
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<std::string> deletable;
    // Lives to the end of the function, past both ways of deleting. Clearing it earlier would let
    // another program take a folder that is about to be deleted.
    std::vector<std::unique_ptr<CFolderLock>> taken;
    bool held = false;
    for (fs::directory_iterator it(cache, error), end; !error && it != end; it.increment(error))
    {
        const std::string path = it->path().string();
        std::error_code statusError;
        if (it->symlink_status(statusError).type() == fs::file_type::directory)
        {
            // Held until the deletion is done, so that no program takes the folder meanwhile.
            auto lock = std::make_unique<CFolderLock>();
            // Only a lock that opens and is then refused marks the folder as in use. The folder's
            // name is decoded, because the user is shown campaign names.
            if (lock->open(path) && !lock->tryExclusive())
            {
                kept.push_back(decodeFileName(it->path().filename().string()));
                continue;
            }
            taken.push_back(std::move(lock));
        }
        else if (CAtomicFile::isBeingWritten(path))
        {
            // A file being downloaded has no campaign name to show, so it is not put in kept. It
            // still rules out deleting the folder as a whole.
            held = true;
            continue;
        }
        deletable.push_back(path);
    }
    // Nothing in use (or no cache at all, which the deletion reports): the whole folder goes.
    if (kept.empty() && !held)
        return deleteFolderRecursive(cache, true);
    // Something is in use, so the entries collected above go one by one and the cache folder
    // itself stays.
    for (const std::string& path : deletable)
    {
        // Links are not followed: a link to a folder takes the other branch, where only the link
        // is removed.
        if (fs::symlink_status(path, error).type() == fs::file_type::directory)
        {
            if (!deleteFolderRecursive(path, true))
                return false;
        }
        else if (!fs::remove(path, error))
        {
            qmplat::showMessageBox(
                nullptr, "Error during recursive delete\r\nFile: " + path + "\r\nError: " + error.message(),
                kCaption, qmplat::kMbOk);
            return false;
        }
    }
    // Gives the message a steady order, whatever order the directory was listed in.
    std::sort(kept.begin(), kept.end());
    return true;
}

int launcherClearCache(lua_State*)
{
    if (qmplat::showMessageBox(nullptr,
                               "Are you sure that you want to delete the Quillmoor player data cache?",
                               kCaption, qmplat::kMbYesNo) != qmplat::kIdYes)
        return 0;
    std::vector<std::string> kept;
    // No message here: the function that failed has already shown one.
    if (!clearCacheExceptHeld(gDataDir + "cache", kept))
        return 0;
    std::string text = "Player data cache deleted.";
    if (!kept.empty())
    {
        std::string names;
        for (const std::string& name : kept)
            names += (names.empty() ? "'" : ", '") + name + "'";
        text =
            "Player data cache deleted, except the campaigns open in another Quillmoor on this computer: " +
            names + ".";
    }
    qmplat::showMessageBox(nullptr, text, kCaption, qmplat::kMbOk);
    return 0;
}

// The names scripts call. A function missing from this list cannot be reached from a script;
// registering and unregistering both use the list, so one entry is enough for both.
const SScriptMethod kLauncherFunctions[] = {
    {"cancelClient", scriptEntry<launcherCancelClient>},
    {"checkUserName", scriptEntry<launcherCheckUserName>},
    {"clearCache", scriptEntry<launcherClearCache>},
    {"displayRulesetLicense", scriptEntry<launcherDisplayRulesetLicense>},
    {"exit", scriptEntry<launcherExit>},
    {"getCampaignExtensions", scriptEntry<launcherGetCampaignExtensions>},
    {"getCampaignList", scriptEntry<launcherGetCampaignList>},
    {"getConnectionHistory", scriptEntry<launcherGetConnectionHistory>},
    {"getDefaultAlias", scriptEntry<launcherGetDefaultAlias>},
    {"getDefaultUsername", scriptEntry<launcherGetDefaultUsername>},
    {"getExtensionList", scriptEntry<launcherGetExtensionList>},
    {"getExtensionState", scriptEntry<launcherGetExtensionState>},
    {"getExternalIp", scriptEntry<launcherGetExternalIp>},
    {"getLastCampaign", scriptEntry<launcherGetLastCampaign>},
    {"getLastLocalCampaign", scriptEntry<launcherGetLastLocalCampaign>},
    {"getLocalCampaignList", scriptEntry<launcherGetLocalCampaignList>},
    {"getLocalIp", scriptEntry<launcherGetLocalIp>},
    {"getSessionEndReason", scriptEntry<launcherGetSessionEndReason>},
    {"getRulesetConversions", scriptEntry<launcherGetRulesetConversions>},
    {"getRulesetDetails", scriptEntry<launcherGetRulesetDetails>},
    {"getRulesetList", scriptEntry<launcherGetRulesetList>},
    {"getRulesetVersion", scriptEntry<launcherGetRulesetVersion>},
    {"getVersion", scriptEntry<launcherGetVersion>},
    {"inputPatchNotes", scriptEntry<launcherInputPatchNotes>},
    {"loadCampaignProperties", scriptEntry<launcherLoadCampaignProperties>},
    {"openBrowser", scriptEntry<launcherOpenBrowser>},
    {"proposeLoadResources", scriptEntry<launcherProposeLoadResources>},
    {"removeConnectionHistoryEntry", scriptEntry<launcherRemoveConnectionHistoryEntry>},
    {"restoreWindow", scriptEntry<launcherRestoreWindow>},
    {"runConnectionTest", scriptEntry<launcherRunConnectionTest>},
    {"saveCampaignProperties", scriptEntry<launcherSaveCampaignProperties>},
    {"setDefaultAlias", scriptEntry<launcherSetDefaultAlias>},
    {"setDefaultUsername", scriptEntry<launcherSetDefaultUsername>},
    {"showSettings", scriptEntry<launcherShowSettings>},
    {"startAliasRefresh", scriptEntry<launcherStartAliasRefresh>},
    {"startAliasRequest", scriptEntry<launcherStartAliasRequest>},
    {"startAliasTranslation", scriptEntry<launcherStartAliasTranslation>},
    {"startClient", scriptEntry<launcherStartClient>},
    {"startHost", scriptEntry<launcherStartHost>},
    {"startLocal", scriptEntry<launcherStartLocal>},
    {"startUpdate", scriptEntry<launcherStartUpdate>},
};
constexpr int kLauncherFunctionCount = sizeof(kLauncherFunctions) / sizeof(kLauncherFunctions[0]);
} // namespace

// This seam and the two below are built on first use, so one may be installed from any start-up
// code without regard to the order in which globals are constructed.
CSeam<ILauncherNetwork>& launcherNetworkSeam()
{
    static CSeam<ILauncherNetwork> seam;
    return seam;
}

CSeam<ILauncherApp>& launcherAppSeam()
{
    static CSeam<ILauncherApp> seam;
    return seam;
}

CSeam<ILauncherContent>& launcherContentSeam()
{
    static CSeam<ILauncherContent> seam;
    return seam;
}

CLauncherScript::CLauncherScript() : CScriptBase("Launcher")
{
    setScriptOwner(this);
}

CLauncherScript::~CLauncherScript()
{
    // The script state may already be gone at process exit: only the memory of the keys is freed.
    for (SLauncherCallback* slot : {&m_resultCallback, &m_progressCallback, &m_aliasCallback,
                                    &m_externalIpCallback, &m_connectionTestCallback})
        slot->key.reset();
}

void CLauncherScript::registerScriptMethods(lua_State* L)
{
    registerMethodClosures(L, this, kLauncherFunctions, kLauncherFunctionCount);
}

void CLauncherScript::unregisterScriptMethods(lua_State* L)
{
    unregisterMethodClosures(L, kLauncherFunctions, kLauncherFunctionCount);
}

void CLauncherScript::publishScriptPackage()
{
    lua_State* L = gScriptState;
    // Without a script state there is nothing to publish into; the package must be published again
    // once a state exists.
    if (L == nullptr)
        return;
    pushScriptObject();
    registerScriptPackage("Launcher");
    lua_pop(L, 1);
}

// Keeps a Lua function alive in the registry under the address of a byte owned by the slot. The
// address is unique while the byte is allocated, so no two slots can collide. The index must be
// absolute, since the key is pushed before the value is copied.
void CLauncherScript::storeCallback(SLauncherCallback& slot, lua_State* L, int index)
{
    forgetCallback(slot);
    slot.key = std::make_unique<char>();
    slot.state = L;
    lua_pushlightuserdata(L, slot.key.get());
    lua_pushvalue(L, index);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

void CLauncherScript::forgetCallback(SLauncherCallback& slot)
{
    if (!slot)
        return;
    // A key of a script state that has since closed is only freed.
    if (slot.state == gScriptState && slot.state != nullptr)
    {
        // The entry is removed before the byte is freed. The other way round, a new byte at the
        // same address could find this old function in the registry.
        lua_pushlightuserdata(slot.state, slot.key.get());
        lua_pushnil(slot.state);
        lua_rawset(slot.state, LUA_REGISTRYINDEX);
    }
    slot.key.reset();
    slot.state = nullptr;
}

// On true exactly one value, the function, is on the stack, and the caller must push the arguments
// and call it. On false the stack is unchanged. A slot stored in a script state that has since
// been replaced counts as empty.
bool CLauncherScript::pushCallback(const SLauncherCallback& slot)
{
    if (!slot || slot.state != gScriptState || slot.state == nullptr)
        return false;
    lua_State* L = slot.state;
    lua_pushlightuserdata(L, slot.key.get());
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_isfunction(L, -1))
        return true;
    lua_pop(L, 1);
    return false;
}

// The function from pushCallback must lie right below the arguments. No results are kept, so the
// stack is back where it was before the push.
void CLauncherScript::callPushed(int argumentCount)
{
    callScriptProtected(gScriptState, argumentCount, 0);
}

// One step of everything the launcher waits for. The join's stages are separate tests and not
// alternatives, so a single call may pass from one to the next, for example from the last piece of
// the download into the session.
void CLauncherScript::poll()
{
    // These come before the join, whose early returns would otherwise hold them up while a
    // connection is pending.
    pollAliasRequest();
    pollConnectionTest();
    pollExternalIpRequest();

    ILauncherNetwork& network = *launcherNetworkSeam().get();
    if (getLaunchState() == ELaunchState::Connecting)
    {
        int result = network.pollConnect();
        if (result == 0)
            return;
        if (result < 0)
        {
            failJoin(network.getConnectErrorText(result), result);
            return;
        }
        // The host's files go into this data folder's cache of its campaign, which one program writes at a
        // time: a second program joining the same campaign from here leaves the host again, told why.
        std::string whyNot;
        if (!network.claimCampaignCache(gSession.getCampaignName(), whyNot))
        {
            network.endSession();
            logMessage("Client unable to join host - " + whyNot, kLogNetwork, kLogNotice);
            failJoin(whyNot, kCacheHeldResult);
            return;
        }
        // Reached only with the cache claimed, so the session file and the download that follows
        // cannot mix with another program's.
        network.writeClientSessionFile();
        // The login succeeded, which the result callback does not report; dropping it also lets go
        // of the mark that startClient tests.
        forgetCallback(m_resultCallback);
        network.requestCampaignData();
        setLaunchState(ELaunchState::Downloading);
        logMessage("Client connected to host - '" + m_joinUserName + "'", kLogNetwork, kLogNotice);
        // Only addresses that led to a login enter the history, not every attempt.
        addConnectionHistoryEntry(m_joinAddress, m_joinUserName);
    }
    // When the download is finished, pollDownload reports it through reportConnectionProgress,
    // which sets Downloaded; the next test then acts on it in the same call.
    if (getLaunchState() == ELaunchState::Downloading)
        network.pollDownload();
    if (getLaunchState() == ELaunchState::Downloaded)
    {
        forgetCallback(m_progressCallback);
        setLaunchState(ELaunchState::Session);
        // Ends the joining mode that startClient began; from here the program is a full client of
        // the host.
        gSession.setNetMode(kNetModeClient);
        launcherAppSeam()->requestReload(true, true);
        network.sendToHost("CON2Q");
        logMessage("Client ruleset download complete", kLogNetwork, kLogNotice);
    }
}

// Ends a join with one call of the result callback: false, the text, the code and the address
// tried. The state is Idle before the script runs, and the callback's registry entry is removed
// afterwards from the local slot, so one stored during the call is left alone.
void CLauncherScript::failJoin(const std::string& text, int result)
{
    // Both callbacks are dropped before the call, so that the script may start a new attempt.
    SLauncherCallback callback = std::move(m_resultCallback);
    forgetCallback(m_progressCallback);
    setLaunchState(ELaunchState::Idle);
    if (pushCallback(callback))
    {
        lua_State* L = gScriptState;
        lua_pushboolean(L, 0);
        lua_pushlstring(L, text.data(), text.size());
        lua_pushnumber(L, result);
        lua_pushstring(L, m_joinTried.c_str());
        callPushed(4);
    }
    forgetCallback(callback);
}

void CLauncherScript::reportConnectionProgress(bool status, bool done, uint32_t totalKB, uint32_t receivedKB,
                                               const char* text, int count)
{
    if (pushCallback(m_progressCallback))
    {
        lua_State* L = gScriptState;
        lua_pushboolean(L, status);
        lua_pushboolean(L, done);
        lua_pushnumber(L, totalKB);
        lua_pushnumber(L, receivedKB);
        // A nil tells the script that there is no text, as opposed to an empty one.
        if (text != nullptr)
            lua_pushstring(L, text);
        else
            lua_pushnil(L);
        lua_pushnumber(L, count);
        callPushed(6);
    }
    if (done)
        setLaunchState(ELaunchState::Downloaded);
}

// Drops every pending callback uncalled, together with the requests that would have used them. The
// connection test goes through its own end, because a port mapping may have to be undone as well.
void CLauncherScript::releaseRequests()
{
    forgetCallback(m_resultCallback);
    forgetCallback(m_progressCallback);
    forgetCallback(m_aliasCallback);
    forgetCallback(m_connectionTestCallback);
    forgetCallback(m_externalIpCallback);
    m_aliasRequest.reset();
    m_externalIpRequest.reset();
    endConnectionTest();
}

void CLauncherScript::pollAliasRequest()
{
    if (!m_aliasRequest)
        return;
    int result = m_aliasRequest->poll();
    if (result == 0)
        return;
    if (result < 0)
        logMessage("Unable to update host alias data - " + m_aliasRequest->errorText(), kLogNetwork,
                   kLogWarning);
    auto kind = static_cast<EAliasRequest>(m_aliasKind);
    // A failed request or translation reaches the script as an empty text, a failed refresh as
    // false.
    std::string text = result > 0 ? m_aliasRequest->resultText() : std::string();
    // The request is dropped before the callback runs, which may start the next one.
    m_aliasRequest.reset();
    if (pushCallback(m_aliasCallback))
    {
        lua_State* L = gScriptState;
        if (kind == EAliasRequest::Refresh)
        {
            if (result > 0)
                logMessage("Alias refresh result = Success", kLogRuntime, kLogNotice);
            lua_pushboolean(L, result > 0);
        }
        else
        {
            if (result > 0)
                logMessage(std::string(kind == EAliasRequest::Request ? "Alias request result = "
                                                                      : "Alias translate result = ") +
                               text,
                           kLogRuntime, kLogNotice);
            lua_pushstring(L, text.c_str());
        }
        // The function is already on the stack, so the slot can be emptied now. If the script
        // starts the next alias request inside the call, its new callback goes into the member and
        // is not touched by the clean-up below.
        SLauncherCallback callback = std::move(m_aliasCallback);
        callPushed(1);
        forgetCallback(callback);
        return;
    }
    forgetCallback(m_aliasCallback);
}

void CLauncherScript::pollExternalIpRequest()
{
    if (!m_externalIpRequest)
        return;
    int result = m_externalIpRequest->poll();
    if (result == 0)
        return;
    // The reply comes from outside, so no more than 255 bytes of it are passed on and logged.
    std::string text = result > 0 ? m_externalIpRequest->resultText().substr(0, kMaxReplyText) : "";
    m_externalIpRequest.reset();
    // With the request and the callback both out of their members, the script may ask again from
    // within its callback.
    SLauncherCallback callback = std::move(m_externalIpCallback);
    if (pushCallback(callback))
    {
        if (result > 0)
        {
            lua_pushstring(gScriptState, text.c_str());
            logMessage("External IP = " + text, kLogRuntime, kLogNotice);
        }
        else
            lua_pushnil(gScriptState);
        callPushed(1);
    }
    forgetCallback(callback);
}

// Puts the test back to its idle state and may be called with none running. The mapping is removed
// only if this test asked for it, so a host's own mapping is left in place.
void CLauncherScript::endConnectionTest()
{
    m_connectionTestRequest.reset();
    m_connectionTestListener.reset();
    m_connectionTestMapping = false;
    if (m_connectionTestMapped)
    {
        launcherNetworkSeam()->removePortMapping();
        m_connectionTestMapped = false;
    }
}

// The flag changes only the log line. The listener may already be open from the wait for the
// router and is then kept.
void CLauncherScript::startConnectionTestRequest(bool mapped)
{
    ILauncherNetwork& network = *launcherNetworkSeam().get();
    m_connectionTestRequest = network.startServiceRequest("/connecttest.php");
    if (!m_connectionTestListener)
        m_connectionTestListener = network.listenOnGamePort();
    // Starts the clock afresh, so that the time spent on the router does not count against the
    // test's own limit.
    m_connectionTestStart = qmplat::tickCount();
    logMessage(std::string("Running connection test") + (mapped ? " (with auto port forwarding)" : ""),
               kLogRuntime, kLogNotice);
}

void CLauncherScript::pollConnectionTest()
{
    if (m_connectionTestMapping)
    {
        ELauncherPortMapping mapping = launcherNetworkSeam()->getPortMappingState();
        // Waits while the answer is pending and the time allowed has not run out. A refusal and a
        // late answer are treated alike: the test runs without the mapping, since the router may
        // forward the port already.
        if (mapping == ELauncherPortMapping::Pending &&
            qmplat::tickCount() - m_connectionTestStart <= kPortMappingWaitMs)
            return;
        m_connectionTestMapping = false;
        startConnectionTestRequest(mapping == ELauncherPortMapping::Mapped);
    }
    // The outcome: the callback's value and the log line; nothing while the test goes on.
    const char* logLine = nullptr;
    bool reached = false;
    if (m_connectionTestRequest)
    {
        int result = m_connectionTestRequest->poll();
        if (result < 0)
            logLine = "Connection test request result = Request failed";
        else if (result > 0)
        {
            std::string reply = m_connectionTestRequest->resultText().substr(0, kMaxReplyText);
            // Only the first two bytes count: "OK" and "OK 12" succeed, "ok" and an empty reply do
            // not.
            reached = reply.compare(0, 2, "OK") == 0;
            logLine = reached ? "Connection test request result = Success"
                              : "Connection test request result = Server failed";
        }
    }
    // The listener is asked only while the request has given no outcome. A connection noticed here
    // proves that the port can be reached, so the test ends without waiting for the service's
    // reply.
    if (logLine == nullptr && m_connectionTestListener)
    {
        if (m_connectionTestListener->acceptWaiting())
        {
            reached = true;
            logLine = "Connection test listen result = Success";
        }
        else if (qmplat::tickCount() - m_connectionTestStart > kConnectionTestTimeoutMs)
            logLine = "Connection test result = Timeout";
    }
    if (logLine == nullptr)
        return;
    // Everything is torn down before the callback runs, so the script may start another test from
    // it; runConnectionTest would otherwise ignore the call.
    endConnectionTest();
    logMessage(logLine, kLogRuntime, kLogNotice);
    SLauncherCallback callback = std::move(m_connectionTestCallback);
    if (pushCallback(callback))
    {
        lua_pushboolean(gScriptState, reached);
        callPushed(1);
    }
    forgetCallback(callback);
}

namespace
{
// An IPv6 address as typed ("::1", "fe80::2"): its colons do not end the address.
bool isBareIpv6Address(std::string_view text)
{
    // Tests the characters only, not the grammar of an address. "::1" passes with its two colons
    // and "host:1803" fails; the dot is allowed for forms that end in an IPv4 address.
    return std::count(text.begin(), text.end(), ':') >= 2 &&
           text.find_first_not_of("0123456789abcdefABCDEF:.") == std::string_view::npos;
}

// The end of the digits of a port that follow a colon at `at`, where a colon follows them; npos otherwise.
size_t portBeforeColon(std::string_view text, size_t at)
{
    // In "host:1803:bob" with the colon at 4, the digits end at 9, where a colon stands, so the
    // result is 9. "host:bob" has no digits after the colon, and in "host:1803" nothing follows
    // them; both give npos.
    const size_t end = text.find_first_not_of("0123456789", at + 1);
    return end != std::string_view::npos && end > at + 1 && text[end] == ':' ? end : std::string_view::npos;
}

// The closing bracket of an entry's address written in brackets ("[::1]:bob", "[[::1]:1803]:bob"), where
// the user name follows it after a colon; npos for an entry whose address stands bare.
size_t bracketedAddressEnd(std::string_view value)
{
    if (value.empty() || value[0] != '[')
        return std::string_view::npos;
    int depth = 0;
    for (size_t i = 0; i < value.size(); ++i)
    {
        // Counts the depth so that inner brackets do not end the address. In "[::1]:bob" it falls
        // to 0 at 4; in "[[::1]:1803]:bob" the inner pair closes at 5 and the outer one at 11,
        // which is the result.
        depth += value[i] == '[' ? 1 : value[i] == ']' ? -1 : 0;
        if (depth == 0)
            return i + 1 < value.size() && value[i + 1] == ':' ? i : std::string_view::npos;
    }
    return std::string_view::npos;
}

// Whether an entry is written with its address in brackets: wherever a split at the first colon would not
// give the pair back (an address holding a colon or starting with a bracket, a user name starting with a
// colon, or with digits and a colon, which entries of earlier versions held as an address's port).
bool needsBrackets(const std::string& address, const std::string& userName)
{
    // The colon put before the user name lets portBeforeColon see it as it would stand in the
    // entry. For "host" and the user "1803:bob" a bare entry would read "host:1803:bob" and come
    // back as "host:1803" and "bob"; in brackets it comes back whole.
    return address.find(':') != std::string::npos || address[0] == '[' || userName[0] == ':' ||
           portBeforeColon(":" + userName, 0) != std::string_view::npos;
}
} // namespace

// Fills the list from the ten registry slots, the newest first. Slots that are empty or hold no
// colon are skipped, so gaps close up in memory.
void CLauncherScript::loadConnectionHistory()
{
    m_history.clear();
    for (size_t n = 0; n < kMaxHistory; ++n)
    {
        std::string value = readUserRegistryString(std::to_string(n), kHistoryKey);
        const size_t first = value.find(':');
        if (value.empty() || first == std::string::npos)
            continue;
        // An entry splits at its first colon, unless its address stands in brackets.
        if (const size_t close = bracketedAddressEnd(value); close != std::string::npos)
        {
            // Leaves out both brackets and the colon after them: for "[::1]:bob" the closing one
            // is at 4, which gives "::1" and "bob".
            m_history.emplace_back(value.substr(1, close - 1), value.substr(close + 2));
            continue;
        }
        size_t colon = first;
        // Earlier versions wrote an address with its port bare ("host:1803:bob"), and before that an IPv6
        // address too ("::1:bob", "fe80::2:ann"), read as such only where the first colon cannot end an
        // address (nothing before it, or a second colon right after it).
        if (const size_t port = portBeforeColon(value, first); port != std::string::npos)
            colon = port;
        else if (const size_t last = value.rfind(':');
                 (first == 0 || value[first + 1] == ':') && last > first + 1 &&
                 isBareIpv6Address(std::string_view(value).substr(0, last)))
            colon = last;
        m_history.emplace_back(value.substr(0, colon), value.substr(colon + 1));
    }
}

// Puts the pair in front and drops an older copy of it. With A/bob and B/ann in the list, joining
// B as ann gives B/ann and then A/bob. The same address under another user name is a separate
// entry.
void CLauncherScript::addConnectionHistoryEntry(const std::string& address, const std::string& userName)
{
    // A pair with an empty half is not kept, and the stored list is not rewritten for it.
    if (address.empty() || userName.empty())
        return;
    std::vector<std::pair<std::string, std::string>> history{{address, userName}};
    for (auto& entry : m_history)
    {
        if (entry.first != address || entry.second != userName)
            history.push_back(std::move(entry));
    }
    m_history = std::move(history);
    saveConnectionHistory();
}

// Both halves must match. The save that follows rewrites all ten slots, so the slot that falls
// free at the end is blanked too.
void CLauncherScript::removeConnectionHistoryEntry(const std::string& address, const std::string& userName)
{
    std::erase_if(m_history,
                  [&](const auto& entry) { return entry.first == address && entry.second == userName; });
    saveConnectionHistory();
}

// The state is stored as a plain integer that code outside this class shares, so these enumerators
// must keep the same numbers as the session constants.
static_assert(int(ELaunchState::Session) == kSessionRunning && int(ELaunchState::Leaving) == kSessionLeaving);

// Read from the shared variable and not from a member, so a change made elsewhere in the program
// is seen at once.
ELaunchState CLauncherScript::getLaunchState() const
{
    return ELaunchState(gSessionState);
}

void CLauncherScript::setLaunchState(ELaunchState state)
{
    gSessionState = int(state);
}

// Writes every slot, with an empty text past the end of the list; otherwise a shortened history
// would bring old entries back on the next load.
void CLauncherScript::saveConnectionHistory()
{
    for (size_t n = 0; n < kMaxHistory; ++n)
    {
        std::string text;
        if (n < m_history.size())
        {
            const auto& [address, userName] = m_history[n];
            // The form that loadConnectionHistory can split again: "host" and "bob" give
            // "host:bob", while "::1" and "bob" give "[::1]:bob".
            text = (needsBrackets(address, userName) ? "[" + address + "]" : address) + ":" + userName;
        }
        writeUserRegistryString(std::to_string(n), kHistoryKey, text);
    }
}
