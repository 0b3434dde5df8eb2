#include "app/LauncherInstall.h"

#include "app/Application.h"
#include "app/ModeSwitch.h"
#include "app/Updater.h"
#include "base/Globals.h"
#include "base/Log.h"
#include "base/Session.h"
#include "content/ExtensionManager.h"
#include "content/LauncherAppSeam.h"
#include "content/LauncherContentSeam.h"
#include "content/LauncherNetworkSeam.h"
#include "content/LauncherScript.h"
#include "content/RulesetManager.h"
#include "network/SessionManager.h"
#include "network/core/NetManager.h"
#include "platform/Messages.h"
#include "platform/Shell.h"
#include "platform/Window.h"

#include <cstdlib>
#include <set>

namespace
{
// A request of a service that does not exist yet: it fails on its first step.
class CUnavailableRequest : public ILauncherRequest
{
public:
    int poll() override { return -1; }
    std::string resultText() const override { return ""; }
    std::string errorText() const override { return "the web services are not available"; }
};

// Playing alone and hosting without peers; joining fails with a clear reason.
class CLauncherNetworkStandIn : public ILauncherNetwork
{
public:
    bool startSession(ENetMode mode) override
    {
        gLauncherScript.releaseRequests();
        gSession.setNetMode(mode);
        CNetManager::setHasSession(true);
        gSessionState = kSessionRunning;
        return true;
    }
    void endSession() override
    {
        gSession.setNetMode(kNetModeNone);
        CNetManager::setHasSession(false);
        gSessionState = 0;
    }
    void setSessionPassword(const std::string& password) override { m_password = password; }
    void setLocalUserName(const std::string& name) override { m_userName = name; }
    void openCampaign(const std::string& campaign, const std::string&) override
    {
        CSessionManager::setCampaignName(campaign);
    }
    void startHosting() override
    {
        logMessage("Hosting for other computers is not available yet; playing as host alone", kLogNetwork,
                   kLogNotice);
    }
    void connectToHost(const std::string&, const std::string& address, int, const std::string&,
                       const std::string&) override
    {
        logMessage("Client connecting to host - " + address, kLogNetwork, kLogNotice);
    }
    int pollConnect() override
    {
        logMessage("Client unable to connect to host - " + getConnectErrorText(kNotAvailable), kLogNetwork,
                   kLogNotice);
        return kNotAvailable;
    }
    std::string getConnectErrorText(int) override { return "Joining a host is not available yet"; }
    void writeClientSessionFile() override {}
    void requestCampaignData() override {}
    void pollDownload() override {}
    void sendToHost(const char*) override {}
    bool addPortMapping() override { return false; }
    void removePortMapping() override {}
    std::unique_ptr<ILauncherRequest> startAliasRequest(EAliasRequest, const std::string&,
                                                        const std::string&) override
    {
        return std::make_unique<CUnavailableRequest>();
    }
    std::unique_ptr<ILauncherRequest> startServiceRequest(const std::string&) override
    {
        return std::make_unique<CUnavailableRequest>();
    }
    std::unique_ptr<ILauncherListener> listenOnGamePort() override { return nullptr; }
    bool getLocalAddress(std::string&) override { return false; }

private:
    static constexpr int kNotAvailable = -1;
    std::string m_password;
    std::string m_userName;
};

class CLauncherApp : public ILauncherApp
{
public:
    void requestReload(bool reloadRuleset, bool reloadData) override
    {
        ::requestReload(reloadRuleset, reloadData);
    }
    void restoreMainWindow() override
    {
        if (gMainWindow != nullptr)
            qmplat::restoreWindow(gMainWindow);
    }
    void closeMainWindow() override
    {
        if (gMainWindow != nullptr)
            qmplat::postMessage(gMainWindow, qmplat::kWmClose, 0, 0);
        else
            qmplat::postQuitMessage(0);
    }
    bool runUpdater(bool settingsMode) override { return ::runUpdater(settingsMode, false); }
    void exitProcess() override { std::exit(0); }
    void openDocument(const std::string& path) override
    {
        if (!qmplat::openWithDesktop(path))
            logMessage("Unable to show the document (" + path + ")", kLogRuntime, kLogWarning);
    }
};

// The discovered rulesets and extensions, as the ruleset and extension managers keep them. Campaigns
// cached from hosts come with joining; until then there are none.
class CLauncherContent : public ILauncherContent
{
public:
    std::vector<SLauncherRuleset> getRulesets() override
    {
        std::vector<SLauncherRuleset> rulesets;
        for (const auto& [name, record] : CRulesetManager::rulesets())
        {
            rulesets.push_back(SLauncherRuleset{
                name, record.m_release, record.m_description, record.m_author, record.m_website,
                std::vector<std::string>(record.m_replaces.begin(), record.m_replaces.end())});
        }
        return rulesets;
    }
    std::vector<SLauncherExtension> getExtensions() override
    {
        std::vector<SLauncherExtension> extensions;
        for (const auto& [key, record] : CExtensionManager::extensions())
        {
            SLauncherExtension extension;
            extension.key = key;
            extension.name = record.m_displayName;
            extension.author = record.m_author;
            extension.description = record.m_description;
            extension.version = record.m_version;
            extension.loadOrder = record.m_loadOrder;
            for (const auto& [name, range] : record.m_rulesetDependencies)
                extension.rulesetDependencies[name] = {range.first, range.second};
            for (const auto& [name, range] : record.m_extensionDependencies)
                extension.extensionDependencies[name] = {range.first, range.second};
            extension.exclusionGroups = record.m_exclusionGroups;
            extensions.push_back(std::move(extension));
        }
        return extensions;
    }
    bool openRulesetFile(const std::string& ruleset, const std::string& file, std::string& bytes) override
    {
        return CRulesetManager::openRulesetFile(ruleset, file, bytes, false);
    }
    std::set<std::string> readExtensionState(const std::string& campaign) override
    {
        std::set<std::string> names;
        CExtensionManager::readExtensionState(campaign, names);
        return names;
    }
    void readCachedExtensionState(const std::string& campaign) override
    {
        CExtensionManager::readCachedExtensionState(campaign);
    }
    void setLoadingList(const std::vector<std::string>& extensions) override
    {
        CExtensionManager::setLoadingList(extensions);
    }
    std::map<std::string, std::string> scanCachedCampaigns() override { return {}; }
};

CLauncherNetworkStandIn gLauncherNetworkImpl;
CLauncherApp gLauncherAppImpl;
CLauncherContent gLauncherContentImpl;
} // namespace

void installLauncherServices()
{
    setLauncherNetwork(&gLauncherNetworkImpl);
    setLauncherApp(&gLauncherAppImpl);
    setLauncherContent(&gLauncherContentImpl);
}
