/*
 * Forwards the launcher's and the network manager's upward calls to the managers, web requests,
 * main window and desktop host that do the work. Each adapter class implements one interface
 * declared by a lower layer, and installLauncherServices hands one long-lived instance of each to
 * its seam. The adapters keep no state between calls: session state lives in globals such as
 * gSessionState and gSession, or in the managers. Network work that takes time is given out as
 * request or listener objects, which the caller owns and asks again and again until there is a
 * result. During a session the host side writes its facts into a reply and the client side reads
 * them back in the same order.
 */
#include "app/LauncherInstall.h"

#include "app/Application.h"
#include "app/HostNotice.h"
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
#include "content/ModuleManager.h"
#include "content/RulesetManager.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseValue.h"
#include "images/ImageValue.h"
#include "network/IdentityManager.h"
#include "network/NetFiles.h"
#include "network/SessionHandlers.h"
#include "network/SessionManager.h"
#include "platform/LocalAddress.h"
#include "platform/Messages.h"
#include "platform/Shell.h"
#include "platform/Socket.h"
#include "platform/Window.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetSessionHost.h"
#include "protocol/NetUser.h"
#include "protocol/SessionKeyResolver.h"
#include "protocol/SessionReport.h"
#include "protocol/WebRequest.h"
#include "windows/WindowStack.h"

#include <cstdlib>
#include <set>

namespace
{
// A GET of a web service path; without a service address it fails on its first poll.
class CServiceRequest : public ILauncherRequest
{
public:
    // A failed start is logged but not reported to the creator, who gets a request object either
    // way. The outcome has to be taken from poll and errorText.
    explicit CServiceRequest(const std::string& path)
    {
        if (!m_request.start(path))
            logMessage("Web service request " + path + " not sent - " + m_request.getErrorText(), kLogNetwork,
                       kLogNotice);
    }
    int poll() override { return m_request.poll(); }
    std::string resultText() const override { return m_request.getBody(); }
    std::string errorText() const override { return m_request.getErrorText(); }

private:
    CWebRequest m_request;
};

// One session-key request; the result text is the new key or the host's address.
class CAliasRequest : public ILauncherRequest
{
public:
    // The request is sent off during construction, and the kind decides which arguments count:
    // Request ignores both, Translate uses only the alias, and Refresh uses the alias and the
    // text. A new kind needs its own case, since without one the resolver would never be started.
    CAliasRequest(EAliasRequest kind, const std::string& alias, const std::string& text)
    {
        switch (kind)
        {
        case EAliasRequest::Request:
            m_resolver.requestKey();
            break;
        case EAliasRequest::Translate:
            m_resolver.translateKey(alias);
            break;
        case EAliasRequest::Refresh:
            m_resolver.refreshKey(alias, text);
            break;
        }
    }
    int poll() override { return m_resolver.poll(); }
    std::string resultText() const override { return m_resolver.getKeyText(); }
    std::string errorText() const override { return m_resolver.getErrorText(); }

private:
    CSessionKeyResolver m_resolver;
};

// The connection test's listener on the game port: a connection from outside is taken and closed.
class CGamePortListener : public ILauncherListener
{
public:
    explicit CGamePortListener(int port) : m_listener(port) {}
    bool isOpen() const { return m_listener.isOpen(); }
    // Takes at most one connection per call and returns true only if there was one. The connection
    // is closed before the call returns, so nothing is read from or written to it.
    bool acceptWaiting() override
    {
        std::unique_ptr<qmplat::CConnection> connection = m_listener.accept(8192, 8192);
        if (!connection)
            return false;
        connection->close(true);
        return true;
    }

private:
    qmplat::CListener m_listener;
};

// The launcher's network calls on the network manager and the web services.
class CLauncherNetwork : public ILauncherNetwork
{
public:
    // A result of 0 from the network manager means failure. The state becomes running only after
    // success, so a failed start leaves gSessionState as it was.
    bool startSession(ENetMode mode) override
    {
        if (CNetManager::startSession(mode) == 0)
            return false;
        gSessionState = kSessionRunning;
        return true;
    }
    // The network session ends first, while gSession still holds its mode and the campaign folder
    // is still claimed. Mode and state are reset next, and the folder is released last, so that no
    // other claim can succeed while the session is still shutting down.
    void endSession() override
    {
        CNetManager::endSession();
        gSession.setNetMode(kNetModeNone);
        gSessionState = 0;
        CSessionManager::releaseCampaignFolder();
    }
    bool claimCampaign(const std::string& campaign, std::string& whyNot) override
    {
        return CSessionManager::claimCampaignFolder(campaign, whyNot);
    }
    bool claimCampaignCache(const std::string& campaign, std::string& whyNot) override
    {
        return CSessionManager::claimCacheFolder(campaign, whyNot);
    }
    void setSessionPassword(const std::string& password) override
    {
        CSessionManager::setCampaignPassword(password);
    }
    void setLocalUserName(const std::string& name) override { gLocalUser.setName(name); }
    void openCampaign(const std::string& campaign, const std::string& ruleset) override
    {
        CSessionManager::openCampaign(campaign, ruleset);
    }
    // whyNot is written only on failure, from the port and the error value that the network
    // manager filled in. Both calls use gGamePort, so the notice names the port that was really
    // tried.
    bool startHosting(std::string& whyNot) override
    {
        int error = 0;
        if (CNetManager::startHosting(gGamePort, &error))
            return true;
        whyNot = listenFailureNotice(gGamePort, error);
        return false;
    }
    void connectToHost(const std::string& alias, const std::string& address, int port,
                       const std::string& password, const std::string& userName) override
    {
        CNetManager::connectToHost(alias, address, port, password, userName);
    }
    int pollConnect() override { return CNetManager::pollConnect(); }
    std::string getConnectErrorText(int result) override { return CNetManager::getConnectErrorText(result); }
    void writeClientSessionFile() override { CSessionManager::writeClientSessionFile(); }
    void requestCampaignData() override { CNetManager::requestCampaignData(); }
    void pollDownload() override { CNetManager::pollDownload(); }
    void sendToHost(const char* code) override
    {
        // The message consists of its code alone; a message that needs further fields cannot go
        // through this call.
        CNetMessage message(code);
        CNetManager::sendToHost(message);
    }
    bool addPortMapping() override { return CNetManager::addPortMapping(); }
    ELauncherPortMapping getPortMappingState() override
    {
        // Every state other than Pending and Mapped counts as Failed for the launcher, including
        // any that is added to the platform's enum later.
        switch (CNetManager::getPortMappingState())
        {
        case qmplat::EPortMapState::Pending:
            return ELauncherPortMapping::Pending;
        case qmplat::EPortMapState::Mapped:
            return ELauncherPortMapping::Mapped;
        default:
            return ELauncherPortMapping::Failed;
        }
    }
    void removePortMapping() override { CNetManager::removePortMapping(); }
    bool hasWebServices() override { return CWebRequest::isServiceAvailable(); }
    std::unique_ptr<ILauncherRequest> startAliasRequest(EAliasRequest kind, const std::string& alias,
                                                        const std::string& text) override
    {
        return std::make_unique<CAliasRequest>(kind, alias, text);
    }
    std::unique_ptr<ILauncherRequest> startServiceRequest(const std::string& path) override
    {
        return std::make_unique<CServiceRequest>(path);
    }
    // Returns null when the port could not be opened, so a listener the caller receives is open at
    // that moment. startHosting listens on the same gGamePort.
    std::unique_ptr<ILauncherListener> listenOnGamePort() override
    {
        auto listener = std::make_unique<CGamePortListener>(gGamePort);
        if (!listener->isOpen())
            return nullptr;
        return listener;
    }
    bool getLocalAddress(std::string& out) override
    {
        // The last address in the list is the one reported: with two addresses the second is
        // taken. An empty list returns false and leaves out untouched, and it must be ruled out
        // first because back() on an empty vector is undefined.
        std::vector<std::string> addresses = qmplat::getLocalAddresses();
        if (addresses.empty())
            return false;
        out = addresses.back();
        return true;
    }
};

// What the network manager asks of the program during a session.
class CNetSessionHost : public INetSessionHost
{
public:
    void addSystemMessage(const std::string& text) override
    {
        // The desktop host may not be installed; the message is then dropped.
        if (IDesktopHost* host = desktopHostSeam().get())
            host->addSystemMessage(text);
    }
    // Clears what the program keeps under the user's name. The user object must stay alive for the
    // whole call, as its name is read again for each step. Identities are removed before the
    // logout is fired, so code that reacts to it no longer finds them.
    void onUserDisconnected(CNetUser* user) override
    {
        if (user == nullptr)
            return;
        gWindowStack.removeViewer(user->getName());
        CImageValue::forgetUserEverywhere(user->getName());
        gIdentityManager.removeUserIdentities(user->getName());
        gIdentityManager.fireLogin(user->getName(), false);
    }
    void requestReturnToLauncher() override
    {
        // Set before the reload is requested, so that whatever acts on the request already finds
        // the session leaving.
        gSessionState = kSessionLeaving;
        ::requestReload(true, true);
    }
    std::string getCampaignPassword() override { return CSessionManager::getCampaignPassword(); }
    bool isPlayedAlone() override { return isPrivateSession(); }
    std::string filterUserName(const std::string& name) override { return makeNodeName(name); }
    // The order of the fields is a contract with readSessionFacts: campaign name, ruleset name,
    // count, then name, source and digest for each loaded ruleset. A change here needs the same
    // change there.
    void writeSessionFacts(CNetMessage& reply) override
    {
        reply.writeString(gSession.getCampaignName());
        reply.writeString(gSession.getRulesetName());
        // The count goes out before the entries, so the loaded rulesets are collected first: of
        // three rulesets with two loaded, the reply carries 2 and then two entries. The pointers
        // refer to the manager's own records, so the collection must not change before the second
        // loop is done.
        std::vector<const CRuleset*> loaded;
        for (const auto& [name, record] : CRulesetManager::rulesets())
        {
            if (record.m_loaded)
                loaded.push_back(&record);
        }
        reply.writeInt(int32_t(loaded.size()));
        for (const CRuleset* record : loaded)
        {
            reply.writeString(record->m_name);
            reply.writeString(record->m_source);
            reply.writeDigest(record->m_digest);
        }
    }
    // Reads the reply in exactly the order in which writeSessionFacts fills it. The loop ends as
    // soon as the reply turns bad, so a count larger than the entries that follow does not keep it
    // running.
    void readSessionFacts(CNetMessage& reply) override
    {
        std::string campaign = reply.readString();
        std::string ruleset = reply.readString();
        CSessionManager::setCampaignName(campaign);
        gRulesetManager.setSessionRulesetName(ruleset);
        uint32_t count = reply.readCount(1024);
        for (uint32_t i = 0; i < count && !reply.isBad(); ++i)
        {
            std::string name = reply.readString();
            std::string source = reply.readString();
            uint8_t digest[20] = {};
            reply.readDigest(digest);
            // An entry is added only when all three of its fields were read. If the reply breaks
            // off inside the third entry, the first two stay added and the third is left out.
            if (!reply.isBad())
                CRulesetManager::addHostRuleset(name, source, digest);
        }
    }
    // Hands the message to the manager that handles its code and returns the size it reports; any
    // other code gives 0. The handlers return signed sizes, so values below zero are turned into 0
    // before the cast: a plain cast of -1 would yield 4294967295.
    uint32_t receiveCampaignData(CNetMessage& message) override
    {
        if (message.isCode("CNDBR", 5))
        {
            int32_t size = CRulesetManager::handleCNDBR(message);
            return size > 0 ? uint32_t(size) : 0;
        }
        if (!message.isCode("CNDCR", 5))
            return 0;
        bool download = false;
        int32_t size = CExtensionManager::handleCNDCR(message, download);
        return size > 0 ? uint32_t(size) : 0;
    }
    void reportDownloadProgress(bool done, uint32_t dataKB, uint32_t fileKB) override
    {
        gLauncherScript.reportConnectionProgress(true, done, dataKB, fileKB, nullptr, 0);
    }
    void cancelLauncherRequests() override { gLauncherScript.releaseRequests(); }
    void addSessionReportContent(SSessionReport& report) override
    {
        // The loading list may name extensions that were not found; only those the manager knows
        // enter the report.
        for (const std::string& name : CExtensionManager::getLoadingList())
        {
            if (CExtensionManager::findExtension(name) != nullptr)
                report.extensions.push_back(name);
        }
        // For an archive the name starts after the last slash: "modules/a.zip" gives "a.zip".
        // Without a slash, find_last_of returns npos, and adding 1 wraps it to 0, so the whole
        // path is kept.
        for (const auto& [name, record] : CModuleManager::modules())
        {
            if (!record.m_loaded)
                continue;
            // Archives by their file name, folders by the folder's.
            std::string entry = record.m_source == EModuleSource::Archive
                                    ? record.m_archivePath.substr(record.m_archivePath.find_last_of('/') + 1)
                                    : record.m_folderName;
            // A record without a usable file or folder name is reported under its key, so no
            // loaded module appears as a blank entry.
            report.modules.push_back(entry.empty() ? name : entry);
        }
        // Without an options node the report simply gets no options.
        if (CDataBaseNode* options = findNodeByFullPath("options"))
        {
            for (CDataBaseNode* child : options->children())
            {
                // The type check has to come before the static_cast, which does no check of its
                // own. Options of other types and those without a value are skipped.
                if (child->getValueType() == kValueString && child->getValue() != nullptr)
                    report.options.emplace_back(child->getName(),
                                                static_cast<CStringValue*>(child->getValue())->getValue());
            }
        }
    }
};

// The launcher's requests to the program itself. Window requests are posted as messages and take
// effect when the message loop handles them, not before the call returns.
class CLauncherApp : public ILauncherApp
{
public:
    // The leading :: is needed here: without it the method would call itself without end instead
    // of the program's function.
    void requestReload(bool reloadRuleset, bool reloadData) override
    {
        ::requestReload(reloadRuleset, reloadData);
    }
    void restoreMainWindow() override
    {
        // Through the window procedure, as the program menu's "Restore Window" goes: a window in its
        // borderless maximized state gets its frame back.
        if (gMainWindow != nullptr)
            qmplat::postMessage(gMainWindow, qmplat::kWmSysCommand, qmplat::kScRestore, 0);
    }
    // With a window, closing goes through its window procedure like a close by the user. Without
    // one nobody would receive that message, so the message loop is told to quit directly.
    void closeMainWindow() override
    {
        if (gMainWindow != nullptr)
            qmplat::postMessage(gMainWindow, qmplat::kWmClose, 0, 0);
        else
            qmplat::postQuitMessage(0);
    }
    bool runUpdater(bool settingsMode) override { return ::runUpdater(settingsMode, false); }
    // std::exit destroys static objects and runs the atexit handlers, but local objects in the
    // calling functions are not destroyed.
    void exitProcess() override { std::exit(0); }
    void openDocument(const std::string& path) override
    {
        // Only an outright refusal is logged; the launcher itself gets no result back.
        if (qmplat::openWithDesktop(path) == qmplat::EDesktopOpen::Refused)
            logMessage("Unable to show the document (" + path + ")", kLogRuntime, kLogWarning);
    }
};

// The discovered rulesets and extensions, and the campaigns cached from hosts, as the ruleset and extension
// managers keep them.
class CLauncherContent : public ILauncherContent
{
public:
    // Returns copies, so the launcher's list stays as it was when the manager's records change
    // later.
    std::vector<SLauncherRuleset> getRulesets() override
    {
        std::vector<SLauncherRuleset> rulesets;
        for (const auto& [name, record] : CRulesetManager::rulesets())
        {
            // The values are matched to the fields by position. Reordering the fields of
            // SLauncherRuleset means reordering this list too, as neighbouring fields of the same
            // type would be swapped without a compile error.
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
            // The key is the manager's own name for the extension and the display name is kept
            // apart from it, so the two may differ.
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
    // The manager adds the names to a fresh set; if it adds none, the launcher gets an empty set
    // and no separate error.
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
    std::map<std::string, std::string> scanCachedCampaigns() override
    {
        return CRulesetManager::scanCachedCampaigns();
    }
};

// The seams are given plain pointers to these objects, so they have static storage and outlive
// every session.
CLauncherNetwork gLauncherNetworkImpl;
CNetSessionHost gNetSessionHostImpl;
CLauncherApp gLauncherAppImpl;
CLauncherContent gLauncherContentImpl;
CNetFiles gNetFilesImpl;
} // namespace

// Has to run before the launcher or the network manager calls through these seams. A new adapter
// needs an instance above and an install line here. A repeated call passes the same addresses
// again, which puts these implementations back after another one was installed.
void installLauncherServices()
{
    launcherNetworkSeam().install(&gLauncherNetworkImpl);
    netSessionHostSeam().install(&gNetSessionHostImpl);
    netFilesSeam().install(&gNetFilesImpl);
    installSessionHandlers();
    launcherAppSeam().install(&gLauncherAppImpl);
    launcherContentSeam().install(&gLauncherContentImpl);
}
