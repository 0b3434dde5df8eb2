/*
 * Connects the chat to the application around it. Small adapter classes answer the chat's
 * questions from the program's global objects, such as the current identity, the session and the
 * asset manager. installChatServices hands one instance of each to its seam, then adds the maker
 * of drag data and the message handlers. The adapters defined here have no fields, so a call reads
 * the globals as they are at that moment, and a missing identity or die shape gives a fallback
 * result or does nothing.
 */
#include "app/ChatInstall.h"

#include "app/AppState.h"
#include "app/Application.h"
#include "app/Console.h"
#include "app/HostNotice.h"
#include "app/ModeSwitch.h"
#include "base/Globals.h"
#include "base/Session.h"
#include "chat/ChatAppSeam.h"
#include "chat/ChatDelivery.h"
#include "chat/ChatHotKeys.h"
#include "chat/ChatLighting.h"
#include "chat/ChatSessionSeam.h"
#include "chat/DieShapeSeam.h"
#include "chat/DragDropToken.h"
#include "content/AssetManager.h"
#include "content/DieShape.h"
#include "database/CampaignDatabase.h"
#include "io/Registry.h"
#include "network/SessionArrivalSeam.h"
#include "network/SessionManager.h"
#include "protocol/Identity.h"
#include "protocol/IdentityLookup.h"
#include "protocol/NetManager.h"
#include "protocol/NetUser.h"
#include "render/DXCore.h"
#include "render/DieType.h"
#include "script/ScriptEngine.h"
#include "windows/HotKeyBar.h"

#include <algorithm>

namespace
{
// The local user speaks as the current identity (with its mood); the users taking part are the local
// user and every identity owner.
class CChatSession : public IChatSession
{
public:
    // Returns false and leaves both strings untouched when no identity is current, so a caller
    // must test the result before using them.
    bool getCurrentIdentity(std::string& label, std::string& mood) override
    {
        if (!gCurrentIdentity)
            return false;
        label = gCurrentIdentity->getLabel();
        mood = gCurrentIdentity->getMood();
        return true;
    }
    void setCurrentIdentityMood(const std::string& mood) override
    {
        if (gCurrentIdentity)
            gCurrentIdentity->setMood(mood);
    }
    // An installed identity lookup fills the list alone. Without one the local user is the only
    // entry, and only when it has a name, so the result can be empty.
    std::vector<std::string> activeUserNames() override
    {
        std::vector<std::string> names;
        if (identityLookupSeam().get())
            identityLookupSeam()->getActiveUserNames(names);
        else if (!gLocalUser.getName().empty())
            names.push_back(gLocalUser.getName());
        return names;
    }
    std::string chatLogPath() override
    {
        return gSession.getCampaignName().empty() ? std::string() : CSessionManager::getChatLogPath();
    }
};

class CChatApp : public IChatApp
{
public:
    void reload(bool ruleset, bool data) override
    {
        // The mode switch saves the session's data and registries for every reload; the hot keys are
        // written at once, as the command is typed.
        gHotKeyBar.saveHotKeys();
        requestReload(ruleset, data);
    }
    // The flag can only switch the setting on: a call with false opens the console and leaves an
    // earlier setting in place. The global function needs its :: because the plain name would find
    // this method.
    void showConsole(bool alwaysShow) override
    {
        ::showConsole();
        if (alwaysShow)
            setConsoleAlwaysShow(true);
    }
    void resetDevice() override { gDXCore.resetDevice(); }
    // Takes the scale in percent: 125 becomes a factor of 1.25 for the running program, while the
    // registry keeps the whole number 125. The resize is only marked as pending here.
    void setUiScale(int percent) override
    {
        setChosenUiScale(float(percent) / 100.0f);
        writeRegistryDword("ScaleUI", uint32_t(percent), 100);
        applyMinimumWindowSize();
        centerMainWindow();
        gAppState.resizePending = true;
    }
    bool getImageFolderUpdates() override { return gAssetManager.isImageCheckEnabled(); }
    void setImageFolderUpdates(bool on) override { gAssetManager.setImageCheckEnabled(on); }
    // Returns false, with nothing changed or written, unless both a campaign and a ruleset are
    // set.
    bool setCampaignPassword(const std::string& password) override
    {
        if (gSession.getCampaignName().empty() || gSession.getRulesetName().empty())
            return false;
        // A session played alone stays locked: the password is the campaign's for the next time it is
        // hosted.
        if (!isPrivateSession())
            CSessionManager::setCampaignPassword(password);
        std::map<std::string, std::string> entries = {{"ruleset", gSession.getRulesetName()},
                                                      {"username", gLocalUser.getName()}};
        // An empty password leaves the entry out altogether, so the list then holds just the
        // ruleset and the user name.
        if (!password.empty())
            entries["password"] = password;
        writeKeyValueXmlFile(gSession.getCampaignFolder() + "campaign.xml", entries);
        return true;
    }
};

// The registered die shapes: a name is a die shape when the registry holds one; the shape gives its icon,
// its desktop place and, through its script, the final value of a result.
class CRegisteredDieShapes : public IDieShapeSource
{
public:
    // One leading minus is dropped before the lookup, so "-d6" is looked up as "d6" and "--d6" as
    // "-d6". The other methods of this class look the name up unchanged, so their callers must
    // strip the sign themselves.
    bool hasDieShape(const std::string& name) override
    {
        const std::string bare = !name.empty() && name[0] == '-' ? name.substr(1) : name;
        return gAssetManager.findDieShape(bare) != nullptr;
    }
    CBitmap* dieShapeIcon(const std::string& name) override
    {
        CDieShape* shape = gAssetManager.findDieShape(name);
        return shape ? shape->getIcon() : nullptr;
    }
    int dieShapeModel(const std::string& name) override
    {
        CDieShape* shape = gAssetManager.findDieShape(name);
        return shape ? int(shape->model()) : -1;
    }
    bool isBuiltInDieShape(const std::string& name) override
    {
        CDieShape* shape = gAssetManager.findDieShape(name);
        return shape && !shape->isCustom();
    }
    bool dieShapeHasScript(const std::string& name) override
    {
        CDieShape* shape = gAssetManager.findDieShape(name);
        return shape && shape->hasScript();
    }
    void enableDieShapePosition(const std::string& name) override
    {
        if (CDieShape* shape = gAssetManager.findDieShape(name))
            shape->enableDesktopPosition();
    }
    bool dieShapePosition(const std::string& name, int& x, int& y) override
    {
        CDieShape* shape = gAssetManager.findDieShape(name);
        if (!shape || !shape->isPositionEnabled())
            return false;
        x = shape->screenPosition().x;
        y = shape->screenPosition().y;
        return true;
    }
    // An unknown name gives the result back unchanged, so 17 stays 17.
    int applyDieShapeOnValue(const std::string& name, int result) override
    {
        CDieShape* shape = gAssetManager.findDieShape(name);
        return shape ? shape->applyOnValue(result) : result;
    }
};

// The host's lighting for a user who arrives after it changed.
class CChatArrival : public ISessionArrival
{
public:
    void sendTableStateTo(CNetUser& user) override { sendLightingToUser(&user); }
};

// The seams are given the addresses of these objects, so they need static storage to stay valid
// after installChatServices returns.
CChatArrival gChatArrival;
CChatSession gChatSession;
CChatApp gChatApp;
CRegisteredDieShapes gRegisteredDieShapes;
CChatHotKeys gChatHotKeys;
} // namespace

void installChatServices()
{
    chatSessionSeam().install(&gChatSession);
    sessionArrivalSeam().install(&gChatArrival);
    chatAppSeam().install(&gChatApp);
    dieShapeSeam().install(&gRegisteredDieShapes);
    hotKeyActionSeam().install(&gChatHotKeys);
    setDragDataMaker([] { return std::unique_ptr<IDragDropData>(std::make_unique<CDragDropToken>()); });
    installChatMessageHandlers();
    CNetManager::setMessageHandler("CLRPR", handleLightingMessage);
}
