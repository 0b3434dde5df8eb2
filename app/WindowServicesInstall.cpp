// Installs the window machinery's seams to the content layer: string resources, templates and the text
// selection colour for control definitions, the typing state that text fields read, the concrete controls
// and the portrait composition they need, and the open windows' icons and tint.
#include "app/WindowServicesInstall.h"

#include "app/AppState.h"
#include "content/AssetManager.h"
#include "content/Template.h"
#include "controls/ButtonControl.h"
#include "controls/GenericControl.h"
#include "controls/NumberControl.h"
#include "controls/PortraitSelectionControl.h"
#include "controls/PortraitSelectionSeam.h"
#include "controls/ScrollbarControl.h"
#include "controls/ScrollerControl.h"
#include "controls/StringControl.h"
#include "controls/TypingState.h"
#include "controls/WindowContainerControl.h"
#include "render/PixelAccess.h"
#include "windows/ControlFactorySeam.h"
#include "windows/WindowClass.h"
#include "windows/WindowControl.h"
#include "windows/WindowStack.h"

namespace
{
class CContentForControls : public IControlContentSource
{
public:
    bool findTemplate(const std::string& name, CDataNodePtr& definition, int& version) override
    {
        CTemplate* found = gAssetManager.findTemplate(name);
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

class CWindowStackHost : public IWindowStackHost
{
public:
    CBitmap* findIcon(const std::string& name) override { return gAssetManager.findIcon(name); }
    // The chat's lighting comes with the chat subsystem; until then windows are drawn untinted.
    uint32_t desktopTint() override { return 0xffffffff; }
};

class CPortraitSelectionHost : public IPortraitSelectionHost
{
public:
    std::shared_ptr<CBitmap> composePortrait(const CBitmap& image, const std::string& maskIcon,
                                             const std::string& baseIcon) override
    {
        const SBitmapAccess access = getBitmapAccess();
        CBitmap* mask = gAssetManager.findIcon(maskIcon);
        SPixelImage maskPixels;
        SPixelImage imagePixels;
        if (!mask || !access.readPixels || !access.createBitmap || !access.readPixels(mask, maskPixels) ||
            !access.readPixels(&image, imagePixels))
            return nullptr;
        SPixelImage basePixels;
        CBitmap* base = gAssetManager.findIcon(baseIcon);
        const bool haveBase = base && access.readPixels(base, basePixels);
        SPixelImage composed;
        if (!CAssetManager::composePortraitPixels(imagePixels, haveBase ? &basePixels : nullptr, maskPixels,
                                                  composed))
            return nullptr;
        return access.createBitmap(composed);
    }
    // Identities come with the identity manager; until then activation applies nothing.
    int scriptSetPortrait(lua_State*, const char*, const std::string&) override { return 0; }
};

// Text fields ask whether the local user is typing in a network session (the main window's key
// handling keeps the flag).
class CTypingStateOfApp : public ITypingState
{
public:
    bool isUserTyping() const override { return gAppState.userTyping; }
};

CContentForControls gContentForControls;
CPortraitSelectionHost gPortraitSelectionHost;
CWindowStackHost gWindowStackHost;
CTypingStateOfApp gTypingStateOfApp;
} // namespace

void installWindowServices()
{
    setControlContentSource(&gContentForControls);
    setControlCreator("subwindow", &CWindowContainerControl::create);
    setControlCreator("genericcontrol", &CGenericControl::create);
    setControlCreator("buttoncontrol", &CButtonControl::create);
    setControlCreator("buttonfield", &CButtonControl::create);
    setControlCreator("numbercontrol", &CNumberControl::create);
    setControlCreator("numberfield", &CNumberControl::create);
    setControlCreator("scrollbarcontrol", &CScrollbarControl::create);
    setControlCreator("scrollercontrol", &CScrollerControl::create);
    setControlCreator("portraitselectioncontrol", &CPortraitSelectionControl::create);
    setPortraitSelectionHost(&gPortraitSelectionHost);
    setControlCreator("stringfield", &CStringControl::create);
    setControlCreator("stringcontrol", &CStringControl::create);
    setWindowStackHost(&gWindowStackHost);
    setTypingState(&gTypingStateOfApp);
}
