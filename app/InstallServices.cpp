#include "app/InstallServices.h"

#include "app/ScriptPackages.h"

#include "app/Application.h"
#include "app/Console.h"
#include "app/DebugManager.h"
#include "app/LauncherInstall.h"
#include "app/ModeSwitch.h"
#include "app/WindowProc.h"
#include "app/WindowServicesInstall.h"
#include "base/Log.h"
#include "base/Session.h"
#include "content/AssetManager.h"
#include "content/ContentLoadHost.h"
#include "content/ExtensionManager.h"
#include "content/LauncherAppSeam.h"
#include "content/LauncherContentSeam.h"
#include "content/LauncherNetworkSeam.h"
#include "content/RulesetManager.h"
#include "controls/TypingState.h"
#include "database/DataBaseHost.h"
#include "database/DataBaseManager.h"
#include "io/DataFile.h"
#include "platform/Dialog.h"
#include "script/ScriptEngine.h"
#include "script/ScriptFileSource.h"
#include "windows/Cursor.h"

namespace
{
class CContentFileSource : public IContentFileSource
{
public:
    // Modules come with the module subsystem: no module file is found until then.
    CDataFilePtr openModuleFile(const std::string&, const std::string&) override { return nullptr; }
    // Host rights follow the network role.
    bool hasHostRights() override { return !gSession.isClientMode(); }
    bool readRulesetFile(const std::string& ruleset, const std::string& name, std::string& text) override
    {
        return CRulesetManager::openRulesetFile(ruleset, name, text);
    }
    bool readExtensionFile(const std::string& extension, const std::string& name, std::string& text) override
    {
        return CExtensionManager::openExtensionFile(extension, name, text);
    }
};

class CScriptFileSource : public IScriptFileSource
{
public:
    bool readScriptFile(const std::string& ruleset, const std::string& extension, const std::string& file,
                        std::string& text) override
    {
        return gAssetManager.getScriptText(ruleset, extension, file, text);
    }
};

class CDataBaseHost : public IDataBaseHost
{
public:
    std::string getStringResource(const std::string& name) override
    {
        return gAssetManager.getStringResource(name);
    }
    void updateImageFolders() override { gAssetManager.updateImageFolders(false); }
    void switchRuleset(const std::string& ruleset) override
    {
        gRulesetManager.setSessionRulesetName(ruleset);
        requestReload(true, false);
    }
};

class CContentLoadHost : public IContentLoadHost
{
public:
    void pumpWindowMessages() override { ::pumpWindowMessages(); }
    int showMessageBox(const std::string& text, const std::string& caption, unsigned flags) override
    {
        return qmplat::showMessageBox(gMainWindow, text, caption, flags);
    }
    // The chat shows and sends announcements once it exists; until then they go nowhere.
    void deliverAnnouncement(const std::string&, const std::string&, const std::string&,
                             const std::string&) override
    {
    }
};

bool findKnownRulesetRelease(const std::string& name, int32_t& release)
{
    const CRuleset* record = CRulesetManager::findRuleset(name);
    if (record == nullptr)
        return false;
    release = record->m_release;
    return true;
}

class CCursorOwner : public ICursorOwner
{
public:
    void setDiceInHand(bool inHand) override { setMouseClickConsumed(inHand); }
};

CConsoleLogDisplay gConsoleLogDisplay;
CContentFileSource gContentFileSourceImpl;
CScriptFileSource gScriptFileSourceImpl;
CDataBaseHost gDataBaseHostImpl;
CCursorOwner gCursorOwnerImpl;
CContentLoadHost gContentLoadHostImpl;
} // namespace

void installServices()
{
    setLogDisplay(&gConsoleLogDisplay);
    setContentFileSource(&gContentFileSourceImpl);
    setScriptFileSource(&gScriptFileSourceImpl);
    setDataBaseHost(&gDataBaseHostImpl);
    setCursorOwner(&gCursorOwnerImpl);
    setContentLoadHost(&gContentLoadHostImpl);
    setRulesetReleaseLookup(findKnownRulesetRelease);
    installLauncherServices();
    installScriptPackages();
    installWindowServices();
}

std::vector<std::string> missingServices()
{
    std::vector<std::string> missing;
    auto check = [&missing](bool installed, const char* name)
    {
        if (!installed)
            missing.push_back(name);
    };
    check(logDisplay() != nullptr, "logDisplay");
    check(contentFileSource() != nullptr, "contentFileSource");
    check(scriptFileSource() != nullptr, "scriptFileSource");
    check(dataBaseHost() != nullptr, "dataBaseHost");
    check(cursorOwner() != nullptr, "cursorOwner");
    check(contentLoadHost() != nullptr, "contentLoadHost");
    check(getTypingState() != nullptr, "typingState");
    check(launcherNetwork() != nullptr, "launcherNetwork");
    check(launcherApp() != nullptr, "launcherApp");
    check(launcherContent() != nullptr, "launcherContent");
    return missing;
}
