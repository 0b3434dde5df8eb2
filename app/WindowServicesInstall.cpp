// Installs the window machinery's seams to the content and database layers: string resources and
// templates for control definitions and the bound-control notification of the node database (the script
// files for the early compile of control scripts come through the script layer's source, installed
// beside this).
#include "app/WindowServicesInstall.h"

#include "content/AssetManager.h"
#include "database/DataBaseManager.h"
#include "windows/ControlFactorySeam.h"
#include "windows/WindowClass.h"
#include "windows/WindowControl.h"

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

CContentForControls gContentForControls;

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
}
