// Stand-ins that tests put over one seam for their lifetime; the rest of the seam goes to the program's
// own implementation, which is installed again when the stand-in ends.
#pragma once

#include "base/Seam.h"
#include "database/CampaignDatabase.h"
#include "database/DBPackage.h"
#include "database/DataBaseHost.h"
#include "io/DataFile.h"
#include "network/UserStateSeam.h"
#include "render/RenderFiles.h"
#include "windows/DesktopInputSeam.h"
#include "windows/DiceInputSeam.h"
#include "windows/MouseTargetHost.h"

#include <functional>
#include <optional>
#include <string>

// Puts an implementation over a seam for its own lifetime and the previous one back at its end.
template <class I> class CSeamOverride
{
public:
    // Keeps what install() hands back, so that it can be put back later. The implementation is not
    // owned: it has to stay alive as long as this object, because the seam points at it until
    // then.
    CSeamOverride(CSeam<I>& seam, I* impl) : m_seam(seam), m_previous(seam.install(impl)) {}
    // Overrides of the same seam have to end in the reverse order of their creation. If A is
    // installed, then B, and A ends first, B's end would put the pointer to the finished A back
    // into the seam.
    ~CSeamOverride() { m_seam.install(m_previous); }
    CSeamOverride(const CSeamOverride&) = delete;
    CSeamOverride& operator=(const CSeamOverride&) = delete;
    // Given as install() returned it, with no null check, so a caller that may run over an empty
    // seam has to test it first.
    I* previous() const { return m_previous; }

private:
    // A reference, so the seam has to outlive the override: the destructor still installs through
    // it.
    CSeam<I>& m_seam;
    I* m_previous;
};

// Module files come from the test (none without an opener).
class CModuleFileSource : public IContentFileSource
{
public:
    using Opener = std::function<CDataFilePtr(const std::string& module, const std::string& name)>;

    // Installs itself directly instead of through CSeamOverride, so this class has to restore the
    // seam and forbid copying on its own. The opener is already constructed, though empty, when
    // the seam starts to point here.
    CModuleFileSource() : m_previous(contentFileSourceSeam().install(this)) {}
    // The body runs before the members are destroyed, so the seam has left this object by the time
    // the opener goes.
    ~CModuleFileSource() override { contentFileSourceSeam().install(m_previous); }
    CModuleFileSource(const CModuleFileSource&) = delete;
    CModuleFileSource& operator=(const CModuleFileSource&) = delete;

    CDataFilePtr openModuleFile(const std::string& module, const std::string& name) override
    {
        // The opener is looked up at each call, so a test may set or replace it after
        // construction. Without one the result is null and the previous source is not asked, which
        // keeps the program's own module files out of the test.
        return open ? open(module, name) : nullptr;
    }
    // Host rights, ruleset files and extension files still come from the previous source, so one
    // has to be installed before this object is made.
    bool hasHostRights() override { return m_previous->hasHostRights(); }
    bool readRulesetFile(const std::string& ruleset, const std::string& name, std::string& text) override
    {
        return m_previous->readRulesetFile(ruleset, name, text);
    }
    bool readExtensionFile(const std::string& extension, const std::string& name, std::string& text) override
    {
        return m_previous->readExtensionFile(extension, name, text);
    }

    Opener open;

private:
    IContentFileSource* m_previous;
};

// The network step and the local user's states go to the test.
class CUserStateRecorder : public IUserState
{
public:
    CUserStateRecorder() : m_installed(userStateSeam(), this) {}

    void networkUpdate() override
    {
        // With no handler the call ends here and is not forwarded, so the program's own network
        // step does not run through this seam. The test for a handler is needed because calling an
        // empty std::function throws.
        if (onNetworkUpdate)
            onNetworkUpdate();
    }
    void setLocalUserState(EUserState state) override
    {
        if (onState)
            onState(state);
    }

    std::function<void()> onNetworkUpdate;
    std::function<void(EUserState)> onState;

private:
    // Declared after the handlers on purpose of order: members are built top to bottom and
    // destroyed bottom to top, so the handlers exist before the seam points here and until it has
    // been restored.
    CSeamOverride<IUserState> m_installed;
};

// The input host's calls go to the test where it sets a handler, and to the program's own host otherwise.
class CInputHostRecorder : public IInputHost
{
public:
    CInputHostRecorder() : m_installed(inputHostSeam(), this) {}

    void setTimer(int id, uint32_t milliseconds) override
    {
        // A handler replaces the program's host for this call rather than adding to it. To watch a
        // call and still let it happen, the handler has to call previous() itself.
        onSetTimer ? onSetTimer(id, milliseconds) : previous()->setTimer(id, milliseconds);
    }
    // Each handler stands alone: with just onKillTimer set, setTimer still reaches the previous
    // host while the matching kill stops at the test.
    void killTimer(int id) override { onKillTimer ? onKillTimer(id) : previous()->killTimer(id); }
    void invalidateRect(const RECT& rect) override
    {
        onInvalidateRect ? onInvalidateRect(rect) : previous()->invalidateRect(rect);
    }
    void invalidateAll() override { onInvalidateAll ? onInvalidateAll() : previous()->invalidateAll(); }
    bool getClientPixelRect(RECT& pixels) override
    {
        // The handler fills the rectangle and gives the result; nothing falls back to the previous
        // host when it returns false.
        return onGetClientPixelRect ? onGetClientPixelRect(pixels) : previous()->getClientPixelRect(pixels);
    }
    bool isModalWindowShown() override
    {
        return onIsModalWindowShown ? onIsModalWindowShown() : previous()->isModalWindowShown();
    }
    bool wrapTooltipText(const std::string& font, const std::string& text, int wrapWidth,
                         STooltipTextLayout& out) override
    {
        return onWrapTooltipText ? onWrapTooltipText(font, text, wrapWidth, out)
                                 : previous()->wrapTooltipText(font, text, wrapWidth, out);
    }
    bool isKeyDown(uint32_t virtualKey) override
    {
        // Once set, the handler answers for every key. One that returns virtualKey == 65 reports
        // key 65 as down and all others as up, whatever the real keyboard state is.
        return onIsKeyDown ? onIsKeyDown(virtualKey) : previous()->isKeyDown(virtualKey);
    }
    bool isQuitting() override { return onIsQuitting ? onIsQuitting() : previous()->isQuitting(); }
    void captureCancelled() override
    {
        // Unlike the other forwarding calls here, this one accepts that no host was installed
        // before and then does nothing.
        if (onCaptureCancelled)
            onCaptureCancelled();
        else if (previous())
            previous()->captureCancelled();
    }
    // Public so that a handler can pass a call on to the host it stands over.
    IInputHost* previous() const { return m_installed.previous(); }

    std::function<void(int id, uint32_t milliseconds)> onSetTimer;
    std::function<void(int id)> onKillTimer;
    std::function<void(const RECT& rect)> onInvalidateRect;
    std::function<void()> onInvalidateAll;
    std::function<bool(RECT& pixels)> onGetClientPixelRect;
    std::function<bool()> onIsModalWindowShown;
    std::function<bool(const std::string& font, const std::string& text, int wrapWidth,
                       STooltipTextLayout& out)>
        onWrapTooltipText;
    std::function<bool(uint32_t virtualKey)> onIsKeyDown;
    std::function<bool()> onIsQuitting;
    std::function<void()> onCaptureCancelled;

private:
    // Its deleted copy operations make the recorder uncopyable too, so the seam cannot be left
    // pointing at a copy's source.
    CSeamOverride<IInputHost> m_installed;
};

// The desktop's calls go to the test where it sets a handler and do nothing otherwise.
class CDesktopInputRecorder : public IDesktopInput
{
public:
    CDesktopInputRecorder() : m_installed(desktopInputSeam(), this) {}

    void activateHotKey(int index) override
    {
        // The previous desktop is not called even without a handler, so a test needs to set just
        // the handlers it checks, and none of the program's desktop has to exist.
        if (onActivateHotKey)
            onActivateHotKey(index);
    }
    // A default RECT{} stands for the bar when the test gives none.
    RECT hotKeyBarRect() override { return onHotKeyBarRect ? onHotKeyBarRect() : RECT{}; }
    void onWindowMaximized(bool maximized) override
    {
        if (onMaximized)
            onMaximized(maximized);
    }
    void tickTokenMovement() override
    {
        if (onTickTokenMovement)
            onTickTokenMovement();
    }
    CRadialMenu* buildProgramRadialMenu() override
    {
        // Null tells the caller that there is no menu. A menu from the handler is passed on as it
        // is, and this class neither keeps nor deletes it.
        return onBuildProgramRadialMenu ? onBuildProgramRadialMenu() : nullptr;
    }
    void runProgramMenuCommand(int command) override
    {
        if (onRunProgramMenuCommand)
            onRunProgramMenuCommand(command);
    }
    void dropOnDesktop(UiPoint point, IDragDropData* data) override
    {
        // The drag data pointer is lent for the call: the recorder hands it on and stores nothing.
        if (onDropOnDesktop)
            onDropOnDesktop(point, data);
    }
    void takeScreenshot() override
    {
        if (onTakeScreenshot)
            onTakeScreenshot();
    }

    std::function<void(int index)> onActivateHotKey;
    std::function<RECT()> onHotKeyBarRect;
    std::function<void(bool maximized)> onMaximized;
    std::function<void()> onTickTokenMovement;
    std::function<CRadialMenu*()> onBuildProgramRadialMenu;
    std::function<void(int command)> onRunProgramMenuCommand;
    std::function<void(UiPoint point, IDragDropData* data)> onDropOnDesktop;
    std::function<void()> onTakeScreenshot;

private:
    CSeamOverride<IDesktopInput> m_installed;
};

// The dice scene's and chat's calls go to the test where it sets a handler; otherwise there is no scene.
class CDiceInputRecorder : public IDiceInput
{
public:
    CDiceInputRecorder() : m_installed(diceInputSeam(), this) {}

    // The handler is tested first, so an unset one gives false instead of throwing. It is asked
    // anew at each call, which lets a test make the scene appear or vanish midway.
    bool hasScene() override { return onHasScene && onHasScene(); }
    bool handleMouseAction(UiPoint point, EDiceMouseAction action, IDragDropData* data) override
    {
        // False when unset, so the caller sees a mouse action that the dice did not take. This
        // does not look at hasScene: a test that wants both has to set both handlers.
        return onHandleMouseAction && onHandleMouseAction(point, action, data);
    }
    CDieBody* findDieAtPoint(UiPoint point) override
    {
        // The body stays the handler's own; null means that no die lies at the point.
        return onFindDieAtPoint ? onFindDieAtPoint(point) : nullptr;
    }
    CRadialMenu* buildDiceRadialMenu(CDieBody* die) override
    {
        return onBuildDiceRadialMenu ? onBuildDiceRadialMenu(die) : nullptr;
    }
    void runDiceMenuCommand(CDieBody* die, int command) override
    {
        if (onRunDiceMenuCommand)
            onRunDiceMenuCommand(die, command);
    }
    void pickUpTrayDice() override
    {
        if (onPickUpTrayDice)
            onPickUpTrayDice();
    }
    // Unset, this and the chat entry below both give a default RECT{}, so a test of dropping dice
    // or text has to supply the areas it aims at.
    RECT landingArea() override { return onLandingArea ? onLandingArea() : RECT{}; }
    RECT chatEntryRect() override { return onChatEntryRect ? onChatEntryRect() : RECT{}; }
    void setTrayDragPoint(UiPoint point) override
    {
        if (onSetTrayDragPoint)
            onSetTrayDragPoint(point);
    }
    void addDieAtPoint(UiPoint point, const std::string& dieName, uint32_t colour) override
    {
        // The name and colour reach the handler unchecked, so a test sees exactly what the caller
        // sent.
        if (onAddDieAtPoint)
            onAddDieAtPoint(point, dieName, colour);
    }
    void updateLighting() override
    {
        if (onUpdateLighting)
            onUpdateLighting();
    }

    std::function<bool()> onHasScene;
    std::function<bool(UiPoint point, EDiceMouseAction action, IDragDropData* data)> onHandleMouseAction;
    std::function<CDieBody*(UiPoint point)> onFindDieAtPoint;
    std::function<CRadialMenu*(CDieBody* die)> onBuildDiceRadialMenu;
    std::function<void(CDieBody* die, int command)> onRunDiceMenuCommand;
    std::function<void()> onPickUpTrayDice;
    std::function<RECT()> onLandingArea;
    std::function<RECT()> onChatEntryRect;
    std::function<void(UiPoint point)> onSetTrayDragPoint;
    std::function<void(UiPoint point, const std::string& dieName, uint32_t colour)> onAddDieAtPoint;
    std::function<void()> onUpdateLighting;

private:
    // Last in the class so that it ends first, while the handlers above can still be called.
    CSeamOverride<IDiceInput> m_installed;
};

// The database host's calls go to the test where it sets a handler, and to the program's own otherwise.
class CDataBaseHostRecorder : public IDataBaseHost
{
public:
    // The previous host is needed from here on, since most calls go straight to it.
    CDataBaseHostRecorder() : m_previous(dataBaseHostSeam().install(this)) {}
    ~CDataBaseHostRecorder() override { dataBaseHostSeam().install(m_previous); }
    CDataBaseHostRecorder(const CDataBaseHostRecorder&) = delete;
    CDataBaseHostRecorder& operator=(const CDataBaseHostRecorder&) = delete;

    std::string getStringResource(const std::string& name) override
    {
        // Forwarded without a handler to intercept it, as are the image folder, ruleset switch,
        // bound control and node view calls; findRulesetRelease is the one a test can replace.
        return m_previous->getStringResource(name);
    }
    void updateImageFolders() override { m_previous->updateImageFolders(); }
    void switchRuleset(const std::string& ruleset) override { m_previous->switchRuleset(ruleset); }
    bool findRulesetRelease(const std::string& name, int32_t& release) override
    {
        // The handler has to set release itself when it reports success, because the recorder
        // leaves the value as the caller passed it.
        return onFindRulesetRelease ? onFindRulesetRelease(name, release)
                                    : m_previous->findRulesetRelease(name, release);
    }
    void notifyBoundControl(CWindowControl* control) override { m_previous->notifyBoundControl(control); }
    void forgetNodeView(CDataBaseNode* node) override { m_previous->forgetNodeView(node); }

    std::function<bool(const std::string& name, int32_t& release)> onFindRulesetRelease;

private:
    IDataBaseHost* m_previous;
};

// The campaign's neighbours as the test sets them; unset, they have nothing to load or save.
class CCampaignDataRecorder : public ICampaignData
{
public:
    CCampaignDataRecorder() : m_installed(campaignDataSeam(), this) {}

    // Both character loads report 0 without touching the database, so a test starts with just what
    // it puts there itself.
    int loadClientCharacters() override { return 0; }
    int loadLocalCharacters() override { return 0; }
    // Saves succeed by default, so a test that does not care about them sees no failure. A handler
    // returning false makes this one step fail, to check how the caller copes.
    bool saveClientCharacters() override { return onSaveClientCharacters ? onSaveClientCharacters() : true; }
    bool saveLocalCharacters(bool copy) override
    {
        // The copy flag goes to the handler, so a test can tell the two kinds of save apart.
        return onSaveLocalCharacters ? onSaveLocalCharacters(copy) : true;
    }
    void endLocalCharacters() override {}
    void loadCampaignModuleState() override {}
    void loadModuleState() override {}
    bool saveOpenImageLayers(BackgroundFiles*) override { return true; }
    bool saveModuleDatabases(BackgroundFiles*) override
    {
        // The background files argument is left unnamed and not passed on; the handler decides the
        // result alone.
        return onSaveModuleDatabases ? onSaveModuleDatabases() : true;
    }
    void saveCampaignModuleState() override {}
    void saveModuleState() override {}
    void saveExtensionState() override {}
    void loadWindowState() override {}
    void saveWindowState() override {}
    // Returned by value, so a test may change characterRoot between calls; it is empty until set.
    std::string characterDbRoot() override { return characterRoot; }

    std::function<bool()> onSaveClientCharacters;
    std::function<bool(bool copy)> onSaveLocalCharacters;
    std::function<bool()> onSaveModuleDatabases;
    std::string characterRoot;

private:
    CSeamOverride<ICampaignData> m_installed;
};

// The DB package's identity and session services as the test sets them; unset, there are none.
class CDBPackageServicesRecorder : public IDBPackageServices
{
public:
    CDBPackageServicesRecorder() : m_installed(dbPackageServicesSeam(), this) {}

    bool makeLocalIdentityId(std::string& id) override
    {
        // Returns before writing, so the caller's id keeps its old value when no identity can be
        // made.
        if (!onMakeLocalIdentityId)
            return false;
        // Any text the handler gives counts as success, even an empty one.
        id = onMakeLocalIdentityId();
        return true;
    }
    void addLocalIdentity(CDataBaseNode* node) override
    {
        if (onAddLocalIdentity)
            onAddLocalIdentity(node);
    }
    // An optional separates "not set" from "set to nothing": with userName = "" the result is "",
    // while an unset one asks the previous services. The password works the same way.
    std::string sessionUserName() override { return userName ? *userName : previous()->sessionUserName(); }
    std::string sessionPassword() override { return password ? *password : previous()->sessionPassword(); }
    IDBPackageServices* previous() const { return m_installed.previous(); }

    std::function<std::string()> onMakeLocalIdentityId;
    std::function<void(CDataBaseNode* node)> onAddLocalIdentity;
    // Unset: the session's own, as the program's services give them.
    std::optional<std::string> userName;
    std::optional<std::string> password;

private:
    CSeamOverride<IDBPackageServices> m_installed;
};

// The drawing layer's services go to the test where it sets a handler, and to the program's otherwise.
class CRenderServicesRecorder : public IRenderServices
{
public:
    CRenderServicesRecorder() : m_installed(renderServicesSeam(), this) {}

    bool openRulesetDataFile(const std::string& name, std::string& bytes) override
    {
        // The handler's false is final, so a test can make a file look missing even if the
        // program's services could open it.
        return onOpenRulesetDataFile ? onOpenRulesetDataFile(name, bytes)
                                     : previous()->openRulesetDataFile(name, bytes);
    }
    // Passed on in every case, so loaded files are still noted with the program's own services
    // during the test.
    void addLoadedFile(const std::string& path) override { previous()->addLoadedFile(path); }
    int getLoadingVersion() override
    {
        return onGetLoadingVersion ? onGetLoadingVersion() : previous()->getLoadingVersion();
    }
    CBitmapFrame* findFrame(const std::string& name) override
    {
        // A handler that returns null hides the frame: the previous services are not asked as a
        // second choice. To replace one name and keep the rest, it has to call
        // previous()->findFrame for the others.
        return onFindFrame ? onFindFrame(name) : previous()->findFrame(name);
    }
    CTextState* findFont(const std::string& name) override
    {
        return onFindFont ? onFindFont(name) : previous()->findFont(name);
    }
    IRenderServices* previous() const { return m_installed.previous(); }

    std::function<bool(const std::string& name, std::string& bytes)> onOpenRulesetDataFile;
    std::function<int()> onGetLoadingVersion;
    std::function<CBitmapFrame*(const std::string& name)> onFindFrame;
    std::function<CTextState*(const std::string& name)> onFindFont;

private:
    // Installing comes last in construction, so a call through the seam cannot meet a handler that
    // is not yet built.
    CSeamOverride<IRenderServices> m_installed;
};
