// Installs the window machinery's seams to the content layer: string resources, templates and the text
// selection colour for control definitions, the typing state that text fields read, the concrete controls
// and the portrait composition they need, the open windows' icons and tint, and the desktop's host.
#include "app/WindowServicesInstall.h"

#include "app/AppState.h"
#include "app/DesktopCommands.h"
#include "app/WindowProc.h"
#include "base/Log.h"
#include "base/Session.h"
#include "chat/ChatEntryBox.h"
#include "chat/ChatLighting.h"
#include "chat/ChatWindow.h"
#include "chat/DieControl.h"
#include "content/AssetManager.h"
#include "content/DefinitionLoader.h"
#include "content/DistanceSettings.h"
#include "content/ModuleManager.h"
#include "content/Template.h"
#include "controls/ButtonControl.h"
#include "controls/CategorySelectionControl.h"
#include "controls/FormattedTextControl.h"
#include "controls/FormattedTextControlHost.h"
#include "controls/GenericControl.h"
#include "controls/NumberControl.h"
#include "controls/PortraitSelectionControl.h"
#include "controls/PortraitSelectionSeam.h"
#include "controls/ScrollbarControl.h"
#include "controls/ScrollerControl.h"
#include "controls/StringControl.h"
#include "controls/TypingState.h"
#include "controls/WindowContainerControl.h"
#include "controls/WindowListControl.h"
#include "controls/WindowOpenControl.h"
#include "database/DataBaseManager.h"
#include "images/ImageControl.h"
#include "images/TokenBagControl.h"
#include "images/TokenContainer.h"
#include "images/TokenControl.h"
#include "network/IdentityManager.h"
#include "render/PixelAccess.h"
#include "windows/ControlFactorySeam.h"
#include "windows/WindowClass.h"
#include "windows/WindowControl.h"
#include "windows/WindowStack.h"

namespace
{
// Holds no data of its own: each call asks gAssetManager at that moment, so controls get whatever
// the asset manager has then, and nothing here needs refreshing when content changes.
class CContentForControls : public IControlContentSource
{
public:
    bool findTemplate(const std::string& name, CDataNodePtr& definition, int& version) override
    {
        CTemplate* found = gAssetManager.findTemplate(name);
        // A miss returns before either output is written, so definition and version keep the
        // caller's values and mean nothing unless the result is true.
        if (!found)
            return false;
        definition = found->getDefinition();
        version = found->getVersion();
        return true;
    }
    std::string getStringResource(const std::string& name) override
    {
        return gAssetManager.getStringResource(name);
    }
    uint32_t getTextSelectionColor() override { return gAssetManager.m_selectionColor; }
};

// Looks the icon and the tint up anew on each call, so a changed tint shows at the next query
// without a notification.
class CWindowStackHost : public IWindowStackHost
{
public:
    CBitmap* findIcon(const std::string& name) override { return gAssetManager.findIcon(name); }
    // The chat's lighting tints the desktop.
    uint32_t desktopTint() override { return gChatLighting.tint; }
};

// Builds a portrait from three pixel images, fetched through the bitmap access hooks and combined
// by CAssetManager, and forwards the script call that sets a portrait to the identity manager.
class CPortraitSelectionHost : public IPortraitSelectionHost
{
public:
    std::shared_ptr<CBitmap> composePortrait(const CBitmap& image, const std::string& maskIcon,
                                             const std::string& baseIcon) override
    {
        // The access record carries function hooks that can be unset, which is why readPixels and
        // createBitmap are tested before use.
        const SBitmapAccess access = getBitmapAccess();
        CBitmap* mask = gAssetManager.findIcon(maskIcon);
        SPixelImage maskPixels;
        SPixelImage imagePixels;
        // The order matters: the mask pointer and both hooks are checked before the first
        // readPixels call, since || stops at the first failure. Mask and image are both required;
        // if either can't be read, there is no portrait and the result is null.
        if (!mask || !access.readPixels || !access.createBitmap || !access.readPixels(mask, maskPixels) ||
            !access.readPixels(&image, imagePixels))
            return nullptr;
        SPixelImage basePixels;
        CBitmap* base = gAssetManager.findIcon(baseIcon);
        // The base is optional. An unknown icon or one whose pixels can't be read leaves haveBase
        // false, and the composition below then gets a null base instead of failing.
        const bool haveBase = base && access.readPixels(base, basePixels);
        SPixelImage composed;
        if (!CAssetManager::composePortraitPixels(imagePixels, haveBase ? &basePixels : nullptr, maskPixels,
                                                  composed))
            return nullptr;
        return access.createBitmap(composed);
    }
    // The integer goes back unchanged, because a Lua C function reports its number of results that
    // way.
    int scriptSetPortrait(lua_State* L, const char* function, const std::string& fileName) override
    {
        return gIdentityManager.scriptSetPortrait(L, function, fileName);
    }
};

// The desktop's neighbours above it: the module manager, the chat, the dice and the tokens.
class CDesktopHost : public IDesktopHost
{
public:
    // The module scripts decide whether a reference into an unloaded module loads it.
    bool loadReferencedModule(const std::string& module, const std::string& className,
                              const std::string& path) override
    {
        // Both halves are needed, in this order: the scripts are asked first, and the module's
        // state is read only after they agreed. An agreement that still leaves the module unloaded
        // therefore gives false.
        return CModuleManager::onUnloadedReference(module, className, path) &&
               CModuleManager::isModuleLoaded(module);
    }
    // The leading :: picks the free function; without it the call would find this member and
    // recurse without end.
    void addSystemMessage(const std::string& text) override { ::addSystemMessage(text); }
    void repositionDieShapes() override { gAssetManager.repositionDieShapes(); }
    // A single call advances the tokens of all containers, so it belongs once in a tick, not once
    // per container.
    void tickTokenMovement() override { CTokenContainer::stepAllTokenMotion(); }
    std::string getStringResource(const std::string& name) override
    {
        return gAssetManager.getStringResource(name);
    }
    void setStringResource(const std::string& name, const std::string& text) override
    {
        gAssetManager.setStringResource(name, text);
    }
    std::vector<std::string> dieShapeNames() override { return gAssetManager.getDieShapeNames(); }
    // A name counts as a token image exactly when a token prototype is found under it.
    bool isTokenImage(const std::string& name) override
    {
        return gAssetManager.findTokenPrototype(name) != nullptr;
    }
    // With no image folders the name is an empty string, which also keeps front() from being
    // called on an empty list.
    std::string firstImageFolderName() override
    {
        const auto& folders = gAssetManager.getImageUpdateFolders();
        return folders.empty() ? std::string() : folders.front().folder;
    }
    // While a file drop is being handled the update is only noted in gAppState, and the image
    // folders stay as they are during this call. Outside a drop the update runs at once.
    void updateImageFolders() override
    {
        if (gAppState.inFileDrop)
            gAppState.updateImageFoldersRequested = true;
        else
            gAssetManager.updateImageFolders(false);
    }
    int currentRulesetRelease() override { return gCampaignVersion.rulesetRelease; }
    // Copies the campaign's recorded releases without the ruleset of this session. With releases
    // {A: 3, B: 5} and session ruleset A the result is {B: 5}; the current one comes from
    // currentRulesetRelease.
    std::map<std::string, int> otherRulesetReleases() override
    {
        std::map<std::string, int> others;
        for (const auto& [name, release] : gCampaignVersion.releases)
        {
            if (name != gSession.getRulesetName())
                others.emplace(name, release);
        }
        return others;
    }
    // The pointer must lead to at least four colours, as elements 0 to 3 are read without a check.
    // The :: again selects the free function over this member.
    void setLightingColours(const uint32_t* colours) override
    {
        ::setLightingColours(colours[0], colours[1], colours[2], colours[3]);
    }
    void getDistanceSettings(float& baseUnit, float& diagonal, std::string& suffix) override
    {
        baseUnit = gDistanceSettings.m_baseUnit;
        diagonal = gDistanceSettings.m_diagonalMultiplier;
        suffix = gDistanceSettings.m_suffix;
    }
    // Overwrites the same three fields that getDistanceSettings reads. The values are stored as
    // given, without a range check, so the caller answers for them.
    void setDistanceSettings(float baseUnit, float diagonal, const std::string& suffix) override
    {
        gDistanceSettings.m_baseUnit = baseUnit;
        gDistanceSettings.m_diagonalMultiplier = diagonal;
        gDistanceSettings.m_suffix = suffix;
    }
    void openRadialMenuAtCursor() override { ::openRadialMenuAtCursor(); }
};

// Text fields ask whether the local user is typing in a network session (the main window's key
// handling keeps the flag).
class CTypingStateOfApp : public ITypingState
{
public:
    // Reads the flag live, so a text field sees a change made by the key handling on its next
    // query.
    bool isUserTyping() const override { return gAppState.userTyping; }
};

// The ruleset's text settings for formatted text controls, and the chat window that says a chat frame's
// line for its speaker.
class CFormattedTextControlHost : public IFormattedTextControlHost
{
public:
    // Returns a snapshot by value: a font, icon or colour changed in the asset manager later
    // reaches a control only through another call.
    SFormattedTextSettings textSettings() override
    {
        // The five fonts come from slots 1 to 5 of the asset manager's list: fonts[0] takes slot 1
        // and fonts[4] takes slot 5. Dropping the + 1 would shift each style by one and let the
        // simple font in.
        SFormattedTextSettings settings;
        // The asset manager keeps the simple font first.
        for (int i = 0; i < 5; ++i)
            settings.fonts[i] = gAssetManager.m_formattedTextFonts[i + 1];
        // The icons are told apart by position alone: 0 link, 1 shared link, 2 empty link, 3
        // speech. Reordering the asset manager's array means changing these four lines with it.
        settings.linkIcon = gAssetManager.m_linkIcons[0];
        settings.sharedLinkIcon = gAssetManager.m_linkIcons[1];
        settings.emptyLinkIcon = gAssetManager.m_linkIcons[2];
        settings.speechIcon = gAssetManager.m_linkIcons[3];
        settings.selectionColor = gAssetManager.m_selectionColor;
        return settings;
    }
    // Without a chat window the line is dropped silently. Note the swapped arguments: the chat
    // window takes the text first and the speaker second, and as both are strings the compiler
    // would not catch a mix-up.
    void speakAs(const std::string& speaker, const std::string& text) override
    {
        if (gChatWindow)
            gChatWindow->speakAs(text, speaker);
    }
};

// The seams are handed plain addresses of these six objects, so they live at namespace scope and
// last beyond installWindowServices; as locals there they would leave the seams dangling.
CContentForControls gContentForControls;
CFormattedTextControlHost gFormattedTextControlHost;
CPortraitSelectionHost gPortraitSelectionHost;
CWindowStackHost gWindowStackHost;
CTypingStateOfApp gTypingStateOfApp;
CDesktopHost gDesktopHost;
} // namespace

// Registers a create function under each control tag and hands the host objects above to their
// seams. Code that goes through a seam or creates a control by tag depends on this having run
// first.
void installWindowServices()
{
    CWindowStack::installMessageHandlers();
    controlContentSourceSeam().install(&gContentForControls);
    setControlCreator("subwindow", &CWindowContainerControl::create);
    setControlCreator("windowlist", &CWindowListControl::create);
    setControlCreator("categoryselectioncontrol", &CCategorySelectionControl::create);
    setControlCreator("genericcontrol", &CGenericControl::create);
    // Tags are registered one by one, so a class that serves both a "control" and a "field" tag
    // needs an entry for each; here both spellings lead to CButtonControl.
    setControlCreator("buttoncontrol", &CButtonControl::create);
    setControlCreator("buttonfield", &CButtonControl::create);
    setControlCreator("numbercontrol", &CNumberControl::create);
    setControlCreator("numberfield", &CNumberControl::create);
    setControlCreator("scrollbarcontrol", &CScrollbarControl::create);
    setControlCreator("scrollercontrol", &CScrollerControl::create);
    setControlCreator("portraitselectioncontrol", &CPortraitSelectionControl::create);
    // Supplies composePortrait and scriptSetPortrait to the portrait control registered just
    // above.
    portraitSelectionHostSeam().install(&gPortraitSelectionHost);
    setControlCreator("stringfield", &CStringControl::create);
    setControlCreator("stringcontrol", &CStringControl::create);
    // Three tags share one class; another alias for it only needs adding to this list.
    for (const char* tag : {"windowopencontrol", "windowreferencecontrol", "windowreferencefield"})
        setControlCreator(tag, &CWindowOpenControl::create);
    setControlCreator("chatwindow", &CChatWindow::create);
    setControlCreator("chatentry", &CChatEntryBox::create);
    setControlCreator("diecontrol", &CDieControl::create);
    setControlCreator("diefield", &CDieControl::create);
    setControlCreator("formattedtextfield", &CFormattedTextControl::create);
    setControlCreator("formattedtextcontrol", &CFormattedTextControl::create);
    setControlCreator("imagecontrol", &CImageControl::create);
    setControlCreator("tokenbag", &CTokenBagControl::create);
    setControlCreator("tokencontrol", &CTokenControl::create);
    setControlCreator("tokenfield", &CTokenControl::create);
    formattedTextControlHostSeam().install(&gFormattedTextControlHost);
    windowStackHostSeam().install(&gWindowStackHost);
    typingStateSeam().install(&gTypingStateOfApp);
    // From here on the desktop reaches the module manager, chat, dice and tokens through
    // gDesktopHost.
    desktopHostSeam().install(&gDesktopHost);
}
