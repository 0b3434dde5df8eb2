// Installs the window machinery's seams to the content and database layers: string resources and
// templates for control definitions, the
// bound-control notification of the node database, the subwindow control, and the open windows' icons,
// drawing and place in the frame.
#include "app/WindowServicesInstall.h"

#include "content/AssetManager.h"
#include "controls/WindowContainerControl.h"
#include "database/DataBaseManager.h"
#include "render/DXCore.h"
#include "windows/ControlFactorySeam.h"
#include "windows/DesktopDrawSeam.h"
#include "windows/WindowClass.h"
#include "windows/WindowControl.h"
#include "windows/WindowStack.h"

namespace
{
class CContentForControls : public IControlContentSource
{
public:
    // Control templates come with the controls subsystem; until then no tag names one.
    bool findTemplate(const std::string&, CDataNodePtr&, int&) override { return false; }
    std::string getStringResource(const std::string& name) override
    {
        return gAssetManager.getStringResource(name);
    }
};

class CWindowStackHost : public IWindowStackHost
{
public:
    CBitmap* findIcon(const std::string& name) override { return gAssetManager.findIcon(name); }
    // The chat's lighting comes with the chat subsystem; until then windows are drawn untinted.
    uint32_t desktopTint() override { return 0xffffffff; }
};

CContentForControls gContentForControls;
CWindowStackHost gWindowStackHost;

void notifyBoundControlChanged(CWindowControl* control)
{
    if (control)
        control->onValueChanged();
}
} // namespace

void installWindowServices()
{
    setControlContentSource(&gContentForControls);
    setBoundControlNotifier(notifyBoundControlChanged);
    setControlCreator("subwindow", &CWindowContainerControl::create);
    setWindowStackHost(&gWindowStackHost);
    desktopDrawSeam().drawWindows = [](CGraphics& graphics)
    {
        const RECT clip = gDXCore.frameRect();
        gWindowStack.drawWindows(graphics, &clip);
    };
}
