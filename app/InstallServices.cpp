/*
 * Joins layers that know only abstract interfaces to the managers and globals that do the work.
 * The classes here are mostly thin adapters, and installServices puts one static object of each
 * into its seam, where the lower layers find it. The main window comes separately:
 * installMainWindowInput gives it to the two adapters that keep a window pointer, which do without
 * it until then. missingServices goes through the seams and the script packages afterwards and
 * names what is not filled, so a new service needs an object, an install line and a check.
 */
#include "app/InstallServices.h"

#include "app/ScriptPackages.h"

#include "app/Application.h"
#include "app/ChatInstall.h"
#include "app/Console.h"
#include "app/DebugManager.h"
#include "app/DesktopCommands.h"
#include "app/DiceInstall.h"
#include "app/ImageInstall.h"
#include "app/LauncherInstall.h"
#include "app/ModeSwitch.h"
#include "app/Settings.h"
#include "app/TokenFloaterInstall.h"
#include "app/TokenInstall.h"
#include "app/WindowProc.h"
#include "app/WindowServicesInstall.h"
#include "base/Log.h"
#include "base/Session.h"
#include "chat/ChatDelivery.h"
#include "chat/ChatEntryBox.h"
#include "chat/ChatLighting.h"
#include "chat/ChatMessage.h"
#include "chat/ChatWindow.h"
#include "chat/DiceSceneSeam.h"
#include "chat/DiceValue.h"
#include "chat/DieBox.h"
#include "chat/PollBox.h"
#include "chat/TokenFaceSeam.h"
#include "content/AssetManager.h"
#include "content/ContentLoadHost.h"
#include "content/DefinitionLoader.h"
#include "content/ExtensionManager.h"
#include "content/LauncherAppSeam.h"
#include "content/LauncherContentSeam.h"
#include "content/LauncherNetworkSeam.h"
#include "content/LauncherScript.h"
#include "content/ModuleManager.h"
#include "content/RulesetManager.h"
#include "content/TokenFolderRescan.h"
#include "content/TokenPrototypeHolders.h"
#include "controls/FormattedTextControlHost.h"
#include "controls/PortraitSelectionSeam.h"
#include "controls/TypingState.h"
#include "database/CampaignDatabase.h"
#include "database/DBPackage.h"
#include "database/DataBaseHost.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/FormattedTextHost.h"
#include "database/FormattedTextValue.h"
#include "images/ImageValue.h"
#include "images/TokenFloaterSeam.h"
#include "images/TokenPackageEvents.h"
#include "images/TokenValue.h"
#include "io/DataFile.h"
#include "io/FileUtil.h"
#include "network/IdentityColourSeam.h"
#include "network/IdentityManager.h"
#include "network/ImageSessionSeam.h"
#include "network/ModuleDownloads.h"
#include "network/SessionArrivalSeam.h"
#include "network/SessionManager.h"
#include "network/UserStateSeam.h"
#include "platform/Cursor.h"
#include "platform/Dialog.h"
#include "platform/Messages.h"
#include "platform/TabletManager.h"
#include "platform/TouchGestures.h"
#include "platform/Window.h"
#include "protocol/IdentityLookup.h"
#include "protocol/IdentitySwitchSeam.h"
#include "protocol/NetFiles.h"
#include "protocol/NetManager.h"
#include "protocol/NetSessionHost.h"
#include "protocol/NetUser.h"
#include "render/DXCore.h"
#include "render/RenderFiles.h"
#include "render/ResourceTable.h"
#include "script/ScriptEngine.h"
#include "script/ScriptFileSource.h"
#include "windows/ControlFactorySeam.h"
#include "windows/Cursor.h"
#include "windows/DesktopDrawSeam.h"
#include "windows/DesktopInputSeam.h"
#include "windows/DiceInputSeam.h"
#include "windows/DragDataSeam.h"
#include "windows/HotKeyActionSeam.h"
#include "windows/HotKeyBar.h"
#include "windows/MouseTargetHost.h"
#include "windows/TokenDragPictureSeam.h"
#include "windows/WindowClass.h"
#include "windows/WindowControl.h"
#include "windows/WindowStack.h"

namespace
{
// Opens the files of modules, rulesets and extensions for the content layer. A module file comes
// back as a data file pointer, the other two as text in the reference parameter with a bool for
// success, so callers have to test the two kinds of result differently.
class CContentFileSource : public IContentFileSource
{
public:
    CDataFilePtr openModuleFile(const std::string& module, const std::string& name) override
    {
        return CModuleManager::openModuleFile(module, name);
    }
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

// Gives the script layer a file's text without making it depend on the asset manager. The three
// names go through unchanged, and the bool is the asset manager's own answer.
class CScriptFileSource : public IScriptFileSource
{
public:
    bool readScriptFile(const std::string& ruleset, const std::string& extension, const std::string& file,
                        std::string& text) override
    {
        return gAssetManager.getScriptText(ruleset, extension, file, text);
    }
};

// Declared ahead because CDataBaseHost calls it in a method body while the definition stands
// further down. Both have to stay inside this unnamed namespace, or they would be two different
// functions.
bool findKnownRulesetRelease(const std::string& name, int32_t& release);

// What the database layer needs from the layers above it: string resources, the image folders, a
// change of ruleset, and the controls and windows that show its nodes.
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
        // The new name is set before the reload is requested, so that whatever the request starts
        // finds the new ruleset and not the old one.
        gRulesetManager.setSessionRulesetName(ruleset);
        requestReload(true, false);
    }
    bool findRulesetRelease(const std::string& name, int32_t& release) override
    {
        return findKnownRulesetRelease(name, release);
    }
    void notifyBoundControl(CWindowControl* control) override
    {
        // A null control is accepted and ignored, so the database may pass on a binding that has
        // no control.
        if (control)
            control->onValueChanged();
    }
    // A deleted record's saved rectangles and image views go with it.
    void forgetNodeView(CDataBaseNode* node) override { gWindowStack.forgetNodeView(node); }
};

// The characters are the identity manager's, the module state and module data the module manager's, the
// extension state the extension manager's.
class CNoCampaignNeighbours : public ICampaignData
{
public:
    int loadClientCharacters() override { return gIdentityManager.loadClientCharacters(); }
    int loadLocalCharacters() override { return gIdentityManager.loadLocalCharacters(); }
    bool saveClientCharacters() override { return gIdentityManager.saveClientCharacters(); }
    bool saveLocalCharacters(bool scriptBackup) override
    {
        return gIdentityManager.saveLocalCharacters(scriptBackup);
    }
    void endLocalCharacters() override { gIdentityManager.endLocalCharacters(); }
    void loadCampaignModuleState() override { CModuleManager::loadCampaignModuleState(); }
    void loadModuleState() override { CModuleManager::loadModuleState(); }
    // The BackgroundFiles pointer goes through untouched, here and in saveModuleDatabases, so what
    // it means, null included, is settled by the functions called.
    bool saveOpenImageLayers(BackgroundFiles* later) override { return CImageValue::saveOpenLayers(later); }
    bool saveModuleDatabases(BackgroundFiles* later) override
    {
        return CModuleManager::saveModuleDatabases(later);
    }
    void saveCampaignModuleState() override { CModuleManager::saveCampaignModuleState(); }
    void saveModuleState() override { CModuleManager::saveModuleState(); }
    void saveExtensionState() override { CExtensionManager::saveExtensionState(); }
    void loadWindowState() override { gWindowStack.loadWindowState(); }
    void saveWindowState() override { gWindowStack.saveWindowState(); }
    // The same root that makeLocalIdentityId looks up below, so that the database and the
    // character import speak of one list.
    std::string characterDbRoot() override { return CIdentityManager::characterListRoot(); }
};

// Local identities are the identity manager's; the session's user is the local user, its password the
// campaign's.
class CNoDBPackageServices : public IDBPackageServices
{
public:
    // Imported characters are named in the local character list.
    bool makeLocalIdentityId(std::string& id) override
    {
        // An empty root path gives a null list without a lookup, and the test below then refuses
        // it like a list that does not exist.
        const std::string root = CIdentityManager::characterListRoot();
        CDataBaseNode* list = root.empty() ? nullptr : gCampaignRoot->findNodeByPath(root, false);
        // An id is made only in local play and only when the character list exists. Otherwise id
        // keeps the caller's text, so the caller must go by the returned bool and not by the
        // string.
        if (gSession.getNetMode() != kNetModeLocal || list == nullptr)
            return false;
        id = gIdentityManager.makeLocalIdentityId(list);
        return true;
    }
    void addLocalIdentity(CDataBaseNode* node) override { gIdentityManager.addLocalIdentity(node); }
    std::string sessionUserName() override { return gLocalUser.getName(); }
    std::string sessionPassword() override { return CSessionManager::getCampaignPassword(); }
};

// Formatted text, image, dice and token values as scripts (and node copies) read and set them.
class CNoValueScriptAccess : public IValueScriptAccess
{
public:
    // Here, as in the other methods of this class, the type id is tested before the static_cast,
    // which checks nothing itself. For a value of another type the answer is false and xml stays
    // as the caller passed it.
    bool formattedTextXml(const IDataBaseValue& value, std::string& xml) override
    {
        if (value.getTypeId() != kValueFormattedText)
            return false;
        xml = static_cast<const CFormattedTextValue&>(value).toXmlString(nullptr);
        return true;
    }
    bool formattedTextPlain(const IDataBaseValue& value, std::string& text) override
    {
        if (value.getTypeId() != kValueFormattedText)
            return false;
        text = static_cast<const CFormattedTextValue&>(value).toPlainText();
        return true;
    }
    // A value of another type is left alone and nothing is reported, so a caller that has to know
    // must test the type first.
    void setFormattedTextXml(IDataBaseValue& value, const std::string& xml) override
    {
        if (value.getTypeId() == kValueFormattedText)
            static_cast<CFormattedTextValue&>(value).setXmlString(xml);
    }
    bool imageFields(const IDataBaseValue& value, SImageValueFields& fields) override
    {
        // On false no field has been written; the caller's structure keeps what it held.
        if (value.getTypeId() != kValueImage)
            return false;
        const auto& image = static_cast<const CImageValue&>(value);
        fields.image = image.getBaseName();
        fields.mask = image.getMaskName();
        fields.drawing = image.getDrawingName();
        fields.viewLock = image.isClientViewOn();
        fields.gridSize = image.getGridSize();
        fields.gridOffsetX = image.getGridOffsetX();
        fields.gridOffsetY = image.getGridOffsetY();
        fields.gridType = double(image.getGridType());
        fields.gridSnap = image.getGridSnap();
        fields.orientationCount = image.getOrientationCount();
        fields.orientationMode = image.getDefaultOrientationMode();
        // The lock is a number in the image value and a yes or no here: anything but 0 counts as
        // locked.
        fields.tokenLock = image.getTokenLock() != 0;
        fields.hasTokenScale = image.getScaleLock() != 0;
        // The scale is copied even when the lock is 0, so tokenScale has to be read together with
        // hasTokenScale.
        fields.tokenScale = image.getLockScale();
        return true;
    }
    // The list is replaced for a dice value and left as it was for any other, so a caller should
    // pass an empty vector if it wants "no dice" for other types.
    void diceNames(const IDataBaseValue& value, std::vector<std::string>& dice) override
    {
        if (value.getTypeId() == kValueDice)
            dice = static_cast<const CDiceValue&>(value).getDice();
    }
    bool removeAllDice(IDataBaseValue& value) override
    {
        // clear() runs only when the type matches, because && stops at a false left side. A false
        // result therefore means either another type of value or clear()'s own answer.
        return value.getTypeId() == kValueDice && static_cast<CDiceValue&>(value).clear();
    }
    void addDie(IDataBaseValue& value, const std::string& die) override
    {
        if (value.getTypeId() == kValueDice)
            static_cast<CDiceValue&>(value).addDie(die);
    }
    bool tokenPrototype(const IDataBaseValue& value, std::string& path) override
    {
        if (value.getTypeId() != kValueToken)
            return false;
        path = static_cast<const CTokenValue&>(value).getPrototypePath();
        return true;
    }
    bool setTokenPrototype(IDataBaseValue& value, const std::string& path) override
    {
        // Works like removeAllDice: false stands both for a value that is no token and for a
        // prototype that setPrototype did not accept.
        return value.getTypeId() == kValueToken && static_cast<CTokenValue&>(value).setPrototype(path);
    }
};

// The data source of a window class, for link records relative to it.
class CFormattedTextHost : public IFormattedTextHost
{
public:
    // True says only that the class was found: its data source is handed over as it is, even if it
    // is an empty string. When the class is unknown, source is not touched.
    bool windowClassSource(const std::string& className, std::string& source) override
    {
        CWindowClass* windowClass = findWindowClass(className);
        if (!windowClass)
            return false;
        source = windowClass->m_dataSource;
        return true;
    }
};

// The drawing layer's files, loaded-file record and registered frames and fonts.
class CRenderServices : public IRenderServices
{
public:
    bool openRulesetDataFile(const std::string& name, std::string& bytes) override
    {
        // Cleared first, so that each failure below leaves the caller with no bytes instead of
        // those of an earlier file.
        bytes.clear();
        if (name.empty())
            return false;
        // The leading :: is needed. Without it the name would mean this class's own method, which
        // takes two parameters, and the call would not compile.
        CDataFilePtr file = ::openRulesetDataFile(name);
        // A file that opens but has no buffer counts as a failure, since there would be nothing to
        // copy from.
        if (!file || !file->getBuffer())
            return false;
        // The size is given explicitly because the bytes may be binary: building the string from
        // the pointer alone would stop at the first zero byte. The copy also makes the result
        // independent of the file object, which goes at the end of this method.
        bytes.assign(reinterpret_cast<const char*>(file->getBuffer()), file->getSize());
        return true;
    }
    void addLoadedFile(const std::string& path) override { recordLoadedContentFile(path); }
    // The version of the extension being loaded, else of the ruleset being loaded (or the session's).
    int getLoadingVersion() override
    {
        if (!gSession.getLoadingExtensionName().empty())
            return CExtensionManager::getLoadingExtensionVersion();
        return gRulesetManager.getCurrentVersion();
    }
    CBitmapFrame* findFrame(const std::string& name) override { return gAssetManager.findFrame(name); }
    // Fonts are looked up in the resource table, while frames come from the asset manager; the two
    // are separate registers.
    CTextState* findFont(const std::string& name) override { return gResourceTable.findFont(name); }
};

// The portraits of identities: the host's campaign files and the identity manager's loader.
class CPortraitSource : public IPortraitSource
{
public:
    bool portraitDigest(const std::string& identity, uint8_t* digest) override
    {
        // Only a host has an answer. For anybody else, and for an empty identity, the result is
        // false and the digest buffer is not written.
        if (!gSession.isHosting() || identity.empty())
            return false;
        // The identity is encoded before it serves as a file name; code that stores or looks for
        // these portraits has to use the same encoding to reach the same file.
        CDataFilePtr file = openPortraitDataFile(encodeFileName(identity), true);
        if (!file)
            return false;
        // Writes exactly 20 bytes. The parameter is a bare pointer that carries no size, so the
        // caller must provide room for at least that many.
        std::copy(file->getDigest(), file->getDigest() + 20, digest);
        return true;
    }
    void loadPortrait(const std::string& identity, const std::string& fileName, bool campaign) override
    {
        gIdentityManager.loadPortrait(identity, fileName, campaign);
    }
};

// Lets the content loader reach what lies above it while it works: the window messages, message
// boxes, the chat, and the parsers of two elements that belong to the chat.
class CContentLoadHost : public IContentLoadHost
{
public:
    // The :: reaches the free function. Without it the method would call itself without end, as
    // both have the same name and no parameters.
    void pumpWindowMessages() override { ::pumpWindowMessages(); }
    int showMessageBox(const std::string& text, const std::string& caption, unsigned flags) override
    {
        // The box is opened with the main window's global, so this class needs no attachWindow
        // call as the window adapters below do.
        return qmplat::showMessageBox(gMainWindow, text, caption, flags);
    }
    // An announcement for the local chat, or sent to one joining user.
    void deliverAnnouncement(const std::string& user, const std::string& text, const std::string& font,
                             const std::string& icon) override
    {
        CChatMessage message;
        message.text = text;
        message.font = font;
        // Without an icon name the list stays empty; pushing the empty string would give the
        // message an icon entry with no name.
        if (!icon.empty())
            message.icons.push_back(icon);
        // An empty user name means the local chat. If there is no chat window at that moment the
        // announcement is dropped, not kept for later, and in neither case is it sent over the
        // network.
        if (user.empty())
        {
            if (gChatWindow)
                gChatWindow->addMessage(message, false);
            return;
        }
        // The set holds a single name, so the message is meant for that user alone. It is a local
        // variable passed by address: the pointer must not be kept beyond the call.
        const std::set<std::string> recipients = {user};
        transmitChatMessage(message, &recipients);
    }
    bool parseUpperElement(const std::string& name, CDataNode& element) override
    {
        // The result tells whether the element's name belongs here, not whether its definition was
        // good: diebox and pollbox give true whatever the parser makes of them, and any other name
        // gives false so that the caller can go on looking.
        if (name == "diebox")
            parseDieBoxDefinition(element);
        else if (name == "pollbox")
            parsePollBoxDefinition(element);
        else
            return false;
        return true;
    }
};

// Looks the ruleset up by name and writes release only when there is a record. On false the
// caller's number is unchanged and must not be taken for a release.
bool findKnownRulesetRelease(const std::string& name, int32_t& release)
{
    const CRuleset* record = CRulesetManager::findRuleset(name);
    if (record == nullptr)
        return false;
    release = record->m_release;
    return true;
}

// Passes the state of the dice in hand on to the mouse click handling. Both values go through, so
// putting the dice down lifts the mark that picking them up has set.
class CCursorOwner : public ICursorOwner
{
public:
    void setDiceInHand(bool inHand) override { setMouseClickConsumed(inHand); }
};

// The desktop as the frame renderer draws it: the window stack's windows and panels, the desktop frame and
// the hot-key bar.
class CDesktopDraw : public IDesktopDraw
{
public:
    void refreshLayout() override { gWindowStack.refreshLayout(); }
    void drawDesktopFrame(CGraphics& graphics, const RECT& client) override
    {
        // The name is handed over at each drawing, so a changed gDesktopFrameName takes effect
        // with the next frame drawn and nobody has to announce it.
        gWindowStack.setDesktopFrameName(gDesktopFrameName);
        gWindowStack.drawDesktopFrame(graphics, client);
    }
    void drawHotKeyBar(CGraphics& graphics) override
    {
        const RECT client = gDXCore.uiClientRect();
        // The bar is given the width and height of the client area, not its rectangle, so it lays
        // itself out from a size alone.
        gHotKeyBar.draw(graphics, rectWidth(client), rectHeight(client));
    }
    void drawPanels(CGraphics& graphics) override
    {
        // The clip is read again at each call, because the frame rectangle can differ from one
        // frame to the next. It is passed as a pointer to a local and is valid only during the
        // call; drawWindows does the same.
        const RECT clip = gDXCore.frameRect();
        gWindowStack.drawPanels(graphics, &clip);
    }
    void drawWindows(CGraphics& graphics) override
    {
        const RECT clip = gDXCore.frameRect();
        gWindowStack.drawWindows(graphics, &clip);
    }
};

// The hot-key bar keeps its keys per identity.
class CHotKeyIdentitySwitch : public IIdentitySwitch
{
public:
    // The first argument is ignored: the hot-key bar needs only the id of the identity that is
    // current now.
    void currentIdentityChanged(const std::string&, const std::string& currentId) override
    {
        gHotKeyBar.switchIdentity(currentId);
    }
};

// Each timer tick steps the network manager and the host's layer snapshots, and the launcher while nothing
// runs or a client joins. The local user's chat state goes to the peers: the host names itself with the empty
// name.
class CUserState : public IUserState
{
public:
    void networkUpdate() override
    {
        // The network goes first, so the layer snapshots and the test of the mode below work with
        // the state that this tick's messages have left.
        CNetManager::update();
        stepLayerSnapshots();
        // Read only after the network step. If the update has just turned a joining client into a
        // joined one, the launcher is no longer polled in this same tick.
        ENetMode mode = gSession.getNetMode();
        if (mode == kNetModeNone || mode == kNetModeClientJoin)
            gLauncherScript.poll();
    }
    void setLocalUserState(EUserState state) override
    {
        gIdentityManager.setUserState(CNetManager::isHost() ? std::string() : gLocalUser.getName(),
                                      int(state), false);
    }
};

// The desktop's own input: the window stack, the hot-key bar and the program menu.
class CDesktopInput : public IDesktopInput
{
public:
    // The index goes to the bar as it comes; this adapter makes no range check of its own.
    void activateHotKey(int index) override { gHotKeyBar.activateKey(index); }
    RECT hotKeyBarRect() override { return gHotKeyBar.m_rect; }
    void onWindowMaximized(bool maximized) override { gWindowStack.onWindowMaximized(maximized); }
    void tickTokenMovement() override { gWindowStack.tickTokenMovement(); }
    // This method and the three forwards marked :: below have the names and parameters of free
    // functions from app/DesktopCommands.h. Without the :: each would call itself without end.
    CRadialMenu* buildProgramRadialMenu() override { return ::buildProgramRadialMenu(); }
    void runProgramMenuCommand(int command) override { ::runProgramMenuCommand(command); }
    void dropOnDesktop(UiPoint point, IDragDropData* data) override { ::dropOnDesktop(point, data); }
    // The free function returns the path it wrote, or an empty string on failure. The interface
    // has no result, so that answer ends here and the caller cannot tell whether a picture was
    // saved.
    void takeScreenshot() override { ::takeScreenshot(); }
};

// The input handling's host: the drawing core's dirty rectangle and client area and the registered fonts;
// the main window's timers, client size and key state once the window exists; the desktop's modal window.
class CInputHost : public IInputHost
{
public:
    // Keeps the pointer without owning the window, so the window must outlive its use here. A null
    // pointer brings back the behaviour from before the window existed, since the methods below
    // that use the pointer test it first.
    void attachWindow(SDL_Window* window) { m_window = window; }

    void setTimer(int id, uint32_t milliseconds) override
    {
        // A timer asked for before the window exists is dropped, not remembered: attachWindow does
        // not start it later, so it has to be set again.
        if (m_window)
            qmplat::setTimer(m_window, uint32_t(id), milliseconds);
    }
    void killTimer(int id) override
    {
        if (m_window)
            qmplat::killTimer(m_window, uint32_t(id));
    }
    void invalidateRect(const RECT& rect) override { gDXCore.invalidateRect(&rect); }
    void invalidateAll() override { gDXCore.invalidateAll(); }
    bool getClientPixelRect(RECT& pixels) override
    {
        // Before the window exists the drawing core's rectangle serves instead, and the result is
        // false while the client area is empty. With a window the result is true for any size, so
        // a caller that divides by width or height must test them itself.
        if (!m_window)
        {
            pixels = gDXCore.clientPixelRect();
            return !isRectEmpty(gDXCore.uiClientRect());
        }
        int width = 0;
        int height = 0;
        qmplat::getClientSize(m_window, width, height);
        // The origin is the client area's own corner, so right and bottom equal the size: a client
        // area of 1280 by 720 gives 0, 0, 1280, 720.
        pixels = {0, 0, width, height};
        return true;
    }
    bool isModalWindowShown() override { return gWindowStack.isModal(); }
    bool wrapTooltipText(const std::string& font, const std::string& text, int wrapWidth,
                         STooltipTextLayout& out) override
    {
        return wrapTextWithFont(font, text, wrapWidth, out);
    }
    bool isKeyDown(uint32_t virtualKey) override
    {
        // The bit 0x8000 means "down", as in the Win32 key state, whose lowest bit tells only
        // whether a key is toggled. A state of 0x0001 masks to 0 and counts as up, 0x8001 masks to
        // 0x8000 and counts as down. Before the window exists no key is down.
        return m_window && (qmplat::getKeyState(virtualKey) & 0x8000) != 0;
    }
    bool isQuitting() override { return gAppState.quitRequested; }
    void captureCancelled() override { noteMouseCaptureEnded(); }

private:
    SDL_Window* m_window = nullptr;
};

// The rest of the application shell as the window procedure sees it. What needs the main window does
// nothing before the window exists.
class CMainWindowServices : public IMainWindowServices
{
public:
    // A second copy of the pointer that CInputHost keeps; both must name the same window, which is
    // why installMainWindowInput sets them together. The window is not owned here either.
    void attachWindow(SDL_Window* window) { m_window = window; }

    bool isModeSwitchInProgress() override { return gAppState.modeSwitchInProgress; }
    bool isFullScreenOption() override { return gFullScreenOption; }
    // Only raises the flag in the shared application state; the resize itself does not happen
    // during this call.
    void setResizePending() override { gAppState.resizePending = true; }
    void saveWindowPlacement() override { ::saveWindowPlacement(); }
    void postQuit(int exitCode) override { qmplat::postQuitMessage(exitCode); }
    void drawLoadingScreen() override { ::drawLoadingScreen(); }
    void saveCampaign(std::function<void(bool)> done) override
    {
        // The callback is moved on, and the outcome reaches the caller only through it. Returning
        // from this method says nothing about whether the campaign has been saved.
        saveCampaignDatabaseInBackground(std::move(done));
    }
    void updateImageFolders() override { gAssetManager.updateImageFolders(false); }
    void rescanTokenFolders() override { gAssetManager.rescanTokenFolders(); }
    // Two conditions, in this order: a device must exist, and it must not be lost. A device that
    // exists but is lost still counts as unusable, so the pointer alone is not enough for a
    // caller.
    bool isDeviceUsable() override { return gDevice != nullptr && !gDXCore.isLost(); }
    void tabletPacket(uint64_t serial) override { qmplat::gTabletManager.onPacket(serial); }
    void tabletProximity(int proximity) override { qmplat::gTabletManager.onProximity(proximity); }
    void tabletActivate(bool active) override { qmplat::gTabletManager.onActivate(active); }
    // Maximized is the monitor's usable area without a frame: the panels and task bars stay visible. A
    // window manager that maximized the window keeps it so (and fits it to that area without the frame):
    // taking its maximized state away here would come back as a restore and end the state at once.
    // Without one, the window is placed on the area itself.
    void enterBorderlessMaximized() override
    {
        if (!m_window)
            return;
        // The frame comes off before the window is placed, so that the rectangle set below is
        // filled by the content and no part of it goes to a title bar or border.
        qmplat::setWindowBordered(m_window, false);
        if (!qmplat::isWindowMaximized(m_window))
            qmplat::setWindowRect(m_window, qmplat::getWindowMonitorUsableRect(m_window));
    }
    void leaveBorderlessMaximized() override
    {
        if (!m_window)
            return;
        // The frame comes back around the client area the window has now.
        const qmplat::SRect rect = qmplat::getWindowRect(m_window);
        // The order matters: the window's rectangle is taken while there is no frame, so it equals
        // the client area, and the frame's widths are asked for only after the frame is switched
        // on, when there is something to measure.
        qmplat::setWindowBordered(m_window, true);
        const qmplat::SRect frame = qmplat::getWindowFrame(m_window);
        // Each side moves outwards by the width of its frame, so that the content stays where it
        // was. A window at 100, 100 to 900, 700 with a frame of 8 left, 30 on top, 8 right and 8
        // below becomes 92, 70 to 908, 708.
        qmplat::setWindowRect(m_window, qmplat::SRect{rect.left - frame.left, rect.top - frame.top,
                                                      rect.right + frame.right, rect.bottom + frame.bottom});
        // Around a window as large as the desktop the frame would hang off it: the window is fitted on
        // the desktop now, and again once a window manager has drawn the frame.
        fitMainWindowOnMonitor(m_window);
        gAppState.mainWindowFramed = false;
    }
    bool takeTokenFolderRescanRequest() override { return ::takeTokenFolderRescanRequest(); }
    void raiseWindow() override
    {
        if (m_window)
            qmplat::raiseWindow(m_window);
    }
    RECT windowRect() override
    {
        // Before the window exists the answer is a rectangle of zeros, which callers should treat
        // as "no window" and not as a place on the screen.
        if (!m_window)
            return RECT{};
        const qmplat::SRect r = qmplat::getWindowRect(m_window);
        return RECT{r.left, r.top, r.right, r.bottom};
    }
    void minimumWindowSize(int& width, int& height) override { ::minimumWindowSize(m_window, width, height); }
    void captureMouse(bool capture) override
    {
        if (m_window)
            qmplat::captureMouse(capture);
    }
    void movePointerBy(int dx, int dy) override
    {
        if (m_window)
            qmplat::movePointerBy(dx, dy);
    }
    // The record is read once: its handle is closed whether or not it could be read.
    bool readGesture(uint64_t gestureHandle, SGestureInfo& info) override
    {
        qmplat::SGestureRecord record;
        const bool found = qmplat::gestureTracker().readRecord(gestureHandle, record);
        qmplat::gestureTracker().closeRecord(gestureHandle);
        if (!found)
            return false;
        // The fields are filled in only after a successful read; on false the caller's structure
        // is as it was. The handle is closed by now in both cases, so nobody may read it a second
        // time.
        info.flags = record.flags;
        info.id = record.id;
        info.x = record.x;
        info.y = record.y;
        info.arguments = record.arguments;
        return true;
    }
    void screenToClient(int& x, int& y) override
    {
        // Without a window x and y keep their screen values, and the caller is not told that they
        // were not converted.
        if (m_window)
            qmplat::screenToClient(m_window, x, y);
    }
    // A file dropped from the desktop: drag data of type "file" whose text is the file's path.
    std::unique_ptr<IDragDropData> makeFileDragData(const std::string& path) override
    {
        std::unique_ptr<IDragDropData> data = makeDragData();
        // Null is a normal answer here, for an empty path as well as when no drag data could be
        // made, so the caller must test it before use. Otherwise the caller owns the object.
        if (!data || path.empty())
            return nullptr;
        data->setType("file");
        data->setString(path);
        return data;
    }

private:
    SDL_Window* m_window = nullptr;
};

// The seams are given the addresses of these objects, so they need static storage: an object local
// to installServices would be gone as soon as it returned. From here on there is one of each for
// the whole run.
CConsoleLogDisplay gConsoleLogDisplay;
CContentFileSource gContentFileSourceImpl;
CScriptFileSource gScriptFileSourceImpl;
CDataBaseHost gDataBaseHostImpl;
CCursorOwner gCursorOwnerImpl;
CContentLoadHost gContentLoadHostImpl;
CDesktopDraw gDesktopDrawImpl;
CUserState gUserStateImpl;
CDesktopInput gDesktopInputImpl;
// This object and the next are the two that also need the main window; installMainWindowInput
// reaches them directly by name, not through their seams.
CInputHost gInputHostImpl;
CMainWindowServices gMainWindowServicesImpl;
CNoCampaignNeighbours gNoCampaignNeighbours;
CModuleDownloads gModuleDownloads;
CNoDBPackageServices gNoDBPackageServices;
CNoValueScriptAccess gNoValueScriptAccess;
CFormattedTextHost gFormattedTextHostImpl;
CRenderServices gRenderServicesImpl;
CPortraitSource gPortraitSourceImpl;
CHotKeyIdentitySwitch gHotKeyIdentitySwitchImpl;
} // namespace

// Fills the seams, some directly and others through the install functions of the areas. It needs
// no main window and should run before code that reaches through a seam. A service added here
// belongs in missingServices too, or its absence would go unnoticed.
void installServices()
{
    installLoadedFileRecorder();
    logDisplaySeam().install(&gConsoleLogDisplay);
    contentFileSourceSeam().install(&gContentFileSourceImpl);
    scriptFileSourceSeam().install(&gScriptFileSourceImpl);
    dataBaseHostSeam().install(&gDataBaseHostImpl);
    cursorOwnerSeam().install(&gCursorOwnerImpl);
    contentLoadHostSeam().install(&gContentLoadHostImpl);
    installLauncherServices();
    desktopDrawSeam().install(&gDesktopDrawImpl);
    // Fills the seams for the dice scene, its renderer, the dice input, the identity colours and
    // the tray locator, and sets the handlers of the two dice messages. That is why none of these
    // has a line of its own here.
    installDiceServices();
    installTokenFloaters();
    userStateSeam().install(&gUserStateImpl);
    // The identity manager is installed itself, with no adapter in between, so a change to the
    // lookup interface has to be made in that class directly.
    identityLookupSeam().install(&gIdentityManager);
    identitySwitchSeam().install(&gHotKeyIdentitySwitchImpl);
    desktopInputSeam().install(&gDesktopInputImpl);
    inputHostSeam().install(&gInputHostImpl);
    mainWindowServicesSeam().install(&gMainWindowServicesImpl);
    installScriptDumpDetails();
    campaignDataSeam().install(&gNoCampaignNeighbours);
    moduleDownloadsSeam().install(&gModuleDownloads);
    dbPackageServicesSeam().install(&gNoDBPackageServices);
    valueScriptAccessSeam().install(&gNoValueScriptAccess);
    formattedTextHostSeam().install(&gFormattedTextHostImpl);
    // These three value types are registered one by one, while the image type is registered inside
    // installImageServices. Together they are the four types that CNoValueScriptAccess tells apart
    // by type id.
    registerFormattedTextValue();
    registerDiceValue();
    registerTokenValue();
    installImageServices();
    renderServicesSeam().install(&gRenderServicesImpl);
    portraitSourceSeam().install(&gPortraitSourceImpl);
    installScriptPackages();
    installWindowServices();
    installChatServices();
    installTokenServices();
}

// The second step of the set-up, for when the window has been created. It only stores the pointer
// in two static objects and touches no seam, so it does not depend on installServices having run.
// Both must be given the window, or timers and key state would work while window placement did
// not, or the reverse.
void installMainWindowInput(SDL_Window* window)
{
    gInputHostImpl.attachWindow(window);
    gMainWindowServicesImpl.attachWindow(window);
}

// Returns the names of the services that are not there, and an empty list when each check passes.
// It changes nothing and should be called after installServices; before that it would report
// nearly everything. A seam that has no line here is not noticed when it is empty.
std::vector<std::string> missingServices()
{
    std::vector<std::string> missing;
    // Adds a name only for a failed check, so the names come out in the order of the lines below.
    // If only the cursor owner and the dice input were absent, the result would be "cursorOwner",
    // "diceInput".
    auto check = [&missing](bool installed, const char* name)
    {
        if (!installed)
            missing.push_back(name);
    };
    check(logDisplaySeam().get() != nullptr, "logDisplay");
    check(contentFileSourceSeam().get() != nullptr, "contentFileSource");
    check(scriptFileSourceSeam().get() != nullptr, "scriptFileSource");
    check(dataBaseHostSeam().get() != nullptr, "dataBaseHost");
    check(cursorOwnerSeam().get() != nullptr, "cursorOwner");
    check(contentLoadHostSeam().get() != nullptr, "contentLoadHost");
    // This check and the next five have no install line of their own in installServices. A name
    // reported from this group points to one of the area install functions, not to a line left out
    // there.
    check(typingStateSeam().get() != nullptr, "typingState");
    check(launcherNetworkSeam().get() != nullptr, "launcherNetwork");
    check(launcherAppSeam().get() != nullptr, "launcherApp");
    check(launcherContentSeam().get() != nullptr, "launcherContent");
    check(netSessionHostSeam().get() != nullptr, "netSessionHost");
    check(netFilesSeam().get() != nullptr, "netFiles");
    check(desktopDrawSeam().get() != nullptr, "desktopDraw");
    check(diceSceneSeam().get() != nullptr, "diceScene");
    check(sceneRendererSeam().get() != nullptr, "sceneRenderer");
    check(tokenFloaterSeam().get() != nullptr, "tokenFloaters");
    check(tokenPrototypeHoldersSeam().get() != nullptr, "tokenPrototypeHolders");
    check(tokenDragPictureSeam().get() != nullptr, "tokenDragPicture");
    check(tokenFaceSeam().get() != nullptr, "tokenFaces");
    check(tokenPackageEventsSeam().get() != nullptr, "tokenPackageEvents");
    check(userStateSeam().get() != nullptr, "userState");
    check(identityLookupSeam().get() != nullptr, "identityLookup");
    check(identitySwitchSeam().get() != nullptr, "identitySwitch");
    check(desktopInputSeam().get() != nullptr, "desktopInput");
    check(hotKeyActionSeam().get() != nullptr, "hotKeyActions");
    check(diceInputSeam().get() != nullptr, "diceInput");
    check(identityColoursSeam().get() != nullptr, "identityColours");
    check(inputHostSeam().get() != nullptr, "inputHost");
    check(moduleDownloadsSeam().get() != nullptr, "moduleDownloads");
    check(mainWindowServicesSeam().get() != nullptr, "mainWindowServices");
    check(controlContentSourceSeam().get() != nullptr, "controlContentSource");
    check(windowStackHostSeam().get() != nullptr, "windowStackHost");
    check(portraitSelectionHostSeam().get() != nullptr, "portraitSelectionHost");
    check(formattedTextControlHostSeam().get() != nullptr, "formattedTextControlHost");
    check(campaignDataSeam().get() != nullptr, "campaignData");
    check(dbPackageServicesSeam().get() != nullptr, "dbPackageServices");
    check(valueScriptAccessSeam().get() != nullptr, "valueScriptAccess");
    check(formattedTextHostSeam().get() != nullptr, "formattedTextHost");
    check(renderServicesSeam().get() != nullptr, "renderServices");
    check(portraitSourceSeam().get() != nullptr, "portraitSource");
    check(imageSessionSeam().get() != nullptr, "imageSession");
    check(sessionArrivalSeam().get() != nullptr, "sessionArrival");
    // Starts at 0 and is passed to scriptPackageList for it to fill in, so a call that leaves it
    // alone counts as an empty list.
    size_t packageCount = 0;
    const SScriptPackageEntry* packages = scriptPackageList(packageCount);
    // A null list and a list without entries are reported alike, under this one name, because no
    // single package could be named.
    check(packages != nullptr && packageCount > 0, "scriptPackages");
    // The null test in the condition is needed because the check above only records a failure and
    // does not return. Each package without a publish function is then reported by its own name:
    // with three packages of which only the second lacks one, just that second name is added.
    for (size_t i = 0; packages && i < packageCount; ++i)
        check(packages[i].publish != nullptr, packages[i].name);
    return missing;
}
