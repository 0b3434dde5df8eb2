#include "app/ModeSwitch.h"

#include "app/Application.h"
#include "app/Console.h"
#include "app/DebugManager.h"
#include "app/DesktopCommands.h"
#include "app/DiceInstall.h"
#include "app/ScenarioHooks.h"
#include "app/Settings.h"
#include "app/WindowProc.h"
#include "base/Globals.h"
#include "base/Log.h"
#include "base/Session.h"
#include "base/UserChosenFiles.h"
#include "chat/ChatLighting.h"
#include "chat/ChatLog.h"
#include "chat/CommManager.h"
#include "chat/DieBox.h"
#include "chat/PollBox.h"
#include "content/AssetManager.h"
#include "content/DefinitionLoader.h"
#include "content/DistanceSettings.h"
#include "content/ExtensionManager.h"
#include "content/ModuleManager.h"
#include "content/RulesetManager.h"
#include "controls/CategorySelectionSettings.h"
#include "database/CampaignDatabase.h"
#include "database/DBPackage.h"
#include "database/DataBaseManager.h"
#include "images/TokenContainer.h"
#include "images/TokenFloater.h"
#include "images/TokenPackage.h"
#include "images/TokenValue.h"
#include "io/ArchiveFile.h"
#include "network/IdentityManager.h"
#include "network/SessionManager.h"
#include "platform/Messages.h"
#include "platform/PortMapper.h"
#include "platform/Window.h"
#include "protocol/NetManager.h"
#include "protocol/NetUser.h"
#include "render/DXCore.h"
#include "render/Frame.h"
#include "render/Graphics.h"
#include "render/TextState.h"
#include "script/ScriptEngine.h"
#include "windows/Cursor.h"
#include "windows/HotKeyBar.h"
#include "windows/MouseTarget.h"
#include "windows/RadialMenu.h"
#include "windows/WindowClass.h"
#include "windows/WindowStack.h"

#include <dirent.h>
#include <exception>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr uint64_t kPortMappingExitWaitMs = 3000;

// The rulesets loaded in this cycle.
std::set<std::string> gLoadedRulesetNames;

// What a reload and the exit tear down first: the menu, the input state and the desktop.
void closeInputAndDesktop()
{
    closeRadialMenu();
    resetMouseState();
    CTokenFloater::rejoinMouseTargets();
    CRadialMenu::resetLabelStyle();
    gWindowStack.closeDesktop();
}

void leaveSession()
{
    gHotKeyBar.leaveSession();
    destroyDiceScene();
    forgetChosenDiceColour();
    saveCampaignDatabase(true);
    syncChatLog(CSessionManager::getChatLogPath());
    if (gSession.getNetMode() != kNetModeNone)
        logMessage("Returning to launcher", kLogRuntime, kLogNotice);
    CNetManager::endSession();
    gSession.setNetMode(kNetModeNone);
    gLocalUser.clear();
    CUser::setCurrentIdentity(nullptr);
    gSessionState = 0;
    // A file the user chose in a dialog was chosen for this session's scripts only.
    forgetUserChosenFiles();
    gWindowStack.clearSavedState();
    gRulesetManager.setSessionRulesetName("");
    CSessionManager::setCampaignName("");
    seedRandomGenerator();
}

void loadSessionData()
{
    // The registry's image folders and token scans work in the session's campaign.
    const std::string& campaign = gSession.getCampaignName();
    gAssetManager.setCampaignName(campaign);
    gAssetManager.setCampaignFolder(campaign.empty() ? std::string() : gSession.getCampaignFolder());
    gIdentityManager.clearLocalIdentities();
    clearDatabase();
    gWindowStack.clearSavedState();
    gAssetManager.clearTokenPrototypes();
    CTokenValue::forgetAllPrototypes();
    // The emptied registry takes the host's token folders again, the campaign's among them.
    if (gSession.isHosting())
        gAssetManager.rescanTokenFolders();
    loadCampaignDatabase();
}

// A reload inside a running session, whoever asks for it (the chat's /reload, a script's campaign
// conversion), keeps what the session changed since the last autosave: the hot keys always, the whole
// session's data before the data are read again, the script registries before the scripts are closed.
void saveBeforeReload(bool reloadRuleset, bool reloadData)
{
    if (gSessionState != kSessionRunning || !sessionRulesetLoaded())
        return;
    gHotKeyBar.saveHotKeys();
    if (reloadData)
        saveCampaignDatabase(true);
    else if (reloadRuleset)
        saveRegistriesForSession();
}

bool isDirectoryEntry(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
} // namespace

void requestReload(bool reloadRuleset, bool reloadData)
{
    clearConsole();
    gAppState.reloadRulesetPending = reloadRuleset;
    gAppState.reloadDataPending = reloadData;
}

namespace
{
bool gSessionRulesetLoaded = false;
} // namespace

bool sessionRulesetLoaded()
{
    return gSessionRulesetLoaded;
}

bool loadActiveRuleset()
{
    gSessionRulesetLoaded = gSession.getNetMode() != kNetModeNone;
    createScriptState();
    publishScriptPackages();
    gLoadedRulesetNames.clear();
    if (gSession.isHosting())
        gAssetManager.rescanTokenFolders();
    gAcceptedRulesets.clear();
    const std::string ruleset = gSession.getRulesetName();
    if (!CRulesetManager::loadRuleset(ruleset))
    {
        if (gSession.getNetMode() != kNetModeNone)
        {
            gSessionState = kSessionLeaving;
            requestReload(true, true);
            return false;
        }
        gAppState.quitRequested = true;
        endProcess(-1);
    }
    gAcceptedRulesets.insert(ruleset);
    CExtensionManager::clearExtensionFiles();
    CExtensionManager::loadExtensions();
    if (gSession.getNetMode() != kNetModeNone)
        CModuleManager::discoverModules();
    prepareWindowClasses();
    resolveCategorySelectionIcons();
    if (gSession.getNetMode() != kNetModeNone)
    {
        gHotKeyBar.loadHotKeys();
        addTopLevelMouseTarget(&gHotKeyBar, EMouseLayer::kHotKeyBar);
    }
    gLoadedRulesetNames.insert(ruleset);
    if (gSession.isHosting() && gMainWindow)
        qmplat::setTimer(gMainWindow, kTimerAutosave, 300000);
    return true;
}

void unloadRuleset()
{
    // Token widgets are script objects: they go before the scripts do.
    CTokenContainer::destroyAllTokenWidgets();
    if (gMainWindow)
        qmplat::killTimer(gMainWindow, kTimerAutosave);
    // The dice come from the ruleset: the next load builds the scene again.
    destroyDiceScene();
    clearCategorySelectionSettings();
    resetDistanceSettings();
    gHotKeyBar.resetDefinition();
    resetMouseState();
    CTokenFloater::rejoinMouseTargets();
    mouseCursor().shutdownScript();
    CRadialMenu::resetLabelStyle();
    resetWindowProcState();
    gAssetManager.reset();
    CSessionManager::clearLoadedFiles();
    CRulesetManager::resetRulesets();
    gDBPackage.shutdownScript();
    gWindowStack.shutdownScript();
    gDebugManager.destroyScriptObject();
    gExtensionManager.destroyScriptObject();
    CModuleManager::reset(false);
    // A reload inside a running session keeps the identities the peers hold: the host still answers for
    // them and ends them when their owners leave.
    if (CNetManager::isNetworked())
        gIdentityManager.closeScripts();
    else
        gIdentityManager.clear();
    gCommManager.destroyScriptObject();
    gTokenManager.withdrawScriptPackage();
    closeScriptState();
    resetLighting();
    resetDieBoxLayout();
    resetPollBoxLayout();
    resetDefinitionSettings();
}

void releaseLoadedData()
{
    // A client's own characters are nodes without a parent: nothing else frees them.
    gIdentityManager.clearLocalIdentities();
    // The images of the databases hold tokens, which let go of the cursor's drag and of their pictures.
    clearDatabase();
    gWindowStack.clearSavedState();
    gAssetManager.clearTokenPrototypes();
    CTokenValue::forgetAllPrototypes();
}

void drawLoadingScreen()
{
    CGraphics* graphics = gDXCore.beginFrame();
    if (graphics == nullptr)
        return;
    const RECT client = gDXCore.uiClientRect();
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    if (gLoadScreenFrame1)
    {
        IWindowStackHost* host = windowStackHostSeam().get();
        gLoadScreenFrame1->draw(*graphics, client, host ? host->desktopTint() : 0xFFFFFFFF);
    }
    if (gLoadScreenFrame2)
    {
        RECT box = {(width - 600) / 2, (height - 500) / 2, (width + 600) / 2, (height + 500) / 2};
        gLoadScreenFrame2->draw(*graphics, box, 0xFFFFFFFF);
    }
    if (gLoadScreenFont)
    {
        std::string text = pickLoadingText();
        int textWidth = 0, textHeight = 0;
        gLoadScreenFont->measureText(text, textWidth, textHeight);
        gLoadScreenFont->drawText(*graphics, (width - textWidth - 600) / 2 + 300, (height - 500) / 2 + 426,
                                  text, gLoadScreenFont->getColor());
    }
    gDXCore.endFrame();
}

void deleteTemporaryLayerFiles()
{
    if (!gSession.isHosting() || gSession.getCampaignName().empty())
        return;
    const std::string folder = gSession.getCampaignFolder() + "temp/";
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return;
    std::vector<std::string> doomed;
    while (dirent* entry = readdir(dir))
    {
        std::string name = entry->d_name;
        if (name.empty() || name[0] == '.' || isDirectoryEntry(folder + name))
            continue;
        if (name.rfind("mask_", 0) == 0 || name.rfind("drawing_", 0) == 0)
            doomed.push_back(folder + name);
    }
    closedir(dir);
    for (const std::string& path : doomed)
        unlink(path.c_str());
}

bool saveWithoutTheDisplay()
{
    // Halfway through a load or a teardown the data are no campaign to write over the saved one.
    if (gAppState.contentLoading || gAppState.modeSwitchInProgress)
    {
        logMessage("The campaign was not saved: content was being loaded or closed", kLogDatabase, kLogError);
        return false;
    }
    bool saved = false;
    try
    {
        gWindowStack.recordOpenWindows();
        gHotKeyBar.saveHotKeys();
        saved = saveCampaignDatabase(true);
        syncChatLog(CSessionManager::getChatLogPath());
        CNetManager::endSession();
    }
    catch (const std::exception& e)
    {
        logMessage(std::string("Saving without the display failed: ") + e.what(), kLogDatabase, kLogError);
        saved = false;
    }
    return saved;
}

void switchMode(EModeSwitchKind kind, bool reloadRuleset, bool reloadData)
{
    // No input reaches the desktop while it is torn down and rebuilt; a close request waits for the end.
    gAppState.contentLoading = true;
    // Each archive the load reads is opened once, however many of its entries are read.
    CArchiveReadScope keepArchives;
    if (kind != kModeSwitchExit)
        traceContentLoading();
    switch (kind)
    {
    case kModeSwitchStart:
    {
        CRulesetManager::discoverRulesets();
        CExtensionManager::discoverExtensions();
        CRadialMenu::resetLabelStyle();
        std::string testLauncher = testLauncherFolder();
        if (!testLauncher.empty())
            CRulesetManager::setLauncherRuleset(testLauncher, ERulesetStorage::Folder);
        else
            CRulesetManager::setLauncherRuleset(gProgramDir + "launcher.pak", ERulesetStorage::Archive);
        if (!loadActiveRuleset())
            break;
        updateInterfaceScale();
        loadCampaignDatabase();
        gIdentityManager.loadCampaignPortraits();
        CTokenContainer::bindAllPrototypes();
        initScriptPackages();
        loadCharacterDatabase();
        loadModuleState();
        CTokenContainer::announceAllTokens();
        setupInterface();
        restoreWindowPlacement();
        logMessage("Quillmoor starting", kLogRuntime, kLogNotice);
        break;
    }
    case kModeSwitchReload:
    {
        if (gMainWindow && !gDXCore.checkDevice(true))
        {
            qmplat::restoreWindow(gMainWindow);
            gDXCore.resetDevice();
        }
        gAppState.modeSwitchInProgress = true;
        // The report reads the session's options, so it goes before anything is torn down.
        if (gSession.isHosting() && gSessionState == kSessionLeaving)
            CNetManager::sendSessionReport();
        invalidateMainWindow();
        drawLoadingScreen();
        closeInputAndDesktop();
        deleteTemporaryLayerFiles();
        if (gSessionState == kSessionLeaving)
            leaveSession();
        else
            saveBeforeReload(reloadRuleset, reloadData);
        if (reloadData)
        {
            CModuleManager::clearModuleDatabases();
            // The scripts may stay: the Module package they hold stays with them (a ruleset reload
            // destroys it with the scripts).
            CModuleManager::forgetRecords();
        }
        if (reloadRuleset)
        {
            unloadRuleset();
            loadActiveRuleset();
            // Between the launcher and a session the scale may change: a window the session's least size
            // grew is fitted on its monitor again.
            if (updateInterfaceScale() && gMainWindow && !gAppState.windowMaximized)
                fitMainWindowOnMonitor(gMainWindow);
        }
        // A data reload forgot the module records; without a ruleset reload to list them again the
        // session would have no modules until it is left.
        else if (reloadData && gSession.getNetMode() != kNetModeNone)
            CModuleManager::discoverModules();
        if (reloadData)
            loadSessionData();
        if (gSession.getNetMode() == kNetModeNone)
        {
            CRulesetManager::discoverRulesets();
            CExtensionManager::discoverExtensions();
        }
        if (reloadData)
            loadCharacterDatabase();
        initScriptPackages();
        if (reloadData)
            loadModuleState();
        if (gSession.getNetMode() != kNetModeNone)
            gIdentityManager.loadCampaignPortraits();
        CRulesetManager::scanTokenFolders();
        // The token prototypes outlive a ruleset reload, and the tokens and token values keep theirs; a data
        // reload made them all anew.
        if (reloadData)
        {
            CTokenContainer::bindAllPrototypes();
            CTokenValue::bindAllPrototypes();
        }
        CTokenContainer::announceAllTokens();
        // The desktop is built once the module state is loaded and the tokens are announced: its
        // onDesktopInit sees the modules loaded.
        setupInterface();
        createDiceScene();
        if (gSession.isHosting())
            CNetManager::resetSessionStatistics();
        gAppState.modeSwitchInProgress = false;
        applySizeDeferredBySwitch();
        invalidateMainWindow();
        break;
    }
    case kModeSwitchExit:
        if (gSession.isHosting())
            CNetManager::sendSessionReport();
        closeInputAndDesktop();
        gHotKeyBar.leaveSession();
        destroyDiceScene();
        forgetChosenDiceColour();
        deleteTemporaryLayerFiles();
        gAppState.exitSaveFailed = !saveCampaignDatabase(true);
        syncChatLog(CSessionManager::getChatLogPath());
        CNetManager::endSession();
        gLocalUser.clear();
        CUser::setCurrentIdentity(nullptr);
        // A mapping the router holds is undone before the process ends (a short wait, only then).
        qmplat::CPortMapper::get().waitForRemovals(kPortMappingExitWaitMs);
        unloadRuleset();
        releaseLoadedData();
        logMessage("Quillmoor exiting", kLogRuntime, kLogNotice);
        break;
    }
    gAppState.contentLoading = false;
}
