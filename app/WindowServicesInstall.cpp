// Installs the window machinery's seams to the content and database layers: string resources and
// templates for control definitions, script files for the early compile of control scripts, and the
// bound-control notification of the node database.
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

class CScriptFilesForClasses : public IScriptFileSource
{
public:
    bool readScriptFile(const std::string& ruleset, const std::string& extension, const std::string& file,
                        std::string& text) override
    {
        return gAssetManager.getScriptText(ruleset, extension, file, text);
    }
};

CContentForControls gContentForControls;
CScriptFilesForClasses gScriptFilesForClasses;

void notifyBoundControlChanged(CWindowControl* control)
{
    if (control)
        control->onValueChanged();
}
} // namespace

void installWindowServices()
{
    setControlContentSource(&gContentForControls);
    setScriptFileSource(&gScriptFilesForClasses);
    setBoundControlNotifier(notifyBoundControlChanged);
}
