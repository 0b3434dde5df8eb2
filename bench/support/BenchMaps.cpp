/*
 * Sets up a temporary campaign folder with a render device, and on top of it windows that show map
 * pictures. CBenchMapCampaign holds the folder as a member, so the data directory, session and
 * device are ready before its constructor body runs and last until its destructor body is done.
 * Both classes change global state, so two campaigns must not overlap.
 */
#include "support/BenchMaps.h"

#include "base/Globals.h"
#include "base/Session.h"
#include "content/AssetManager.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "images/ImageControl.h"
#include "images/ImageValue.h"
#include "io/DataNode.h"
#include "render/DXCore.h"
#include "render/ResourceTable.h"
#include "script/ScriptEngine.h"
#include "windows/ControlFactorySeam.h"
#include "windows/WindowClass.h"
#include "windows/WindowInstance.h"

#include <unistd.h>

CBenchCampaignFolder::CBenchCampaignFolder(const std::string& folderName,
                                           std::unique_ptr<qmplat::IRenderDevice> device, int width,
                                           int height)
{
    m_oldDataDir = gDataDir;
    // The process id keeps benchmarks that run at the same time out of each other's folders.
    m_dir = std::filesystem::temp_directory_path() / (folderName + "_" + std::to_string(getpid()));
    gDataDir = m_dir.string() + "/";
    gSession.setCampaign("bench", "bench");
    gSession.setNetMode(kNetModeHost);
    std::filesystem::create_directories(gSession.getCampaignFolder() + "images");
    gDXCore.attachDevice(std::move(device), width, height);
}

CBenchCampaignFolder::~CBenchCampaignFolder()
{
    gDXCore.releaseDevice();
    gSession.setNetMode(kNetModeNone);
    gSession.setCampaign("", "");
    gDataDir = m_oldDataDir;
    std::error_code error;
    // The overload with an error code doesn't throw, which matters in a destructor; a failed
    // removal is ignored.
    std::filesystem::remove_all(m_dir, error);
}

CBenchMapCampaign::CBenchMapCampaign(const std::string& folderName,
                                     std::unique_ptr<qmplat::IRenderDevice> device,
                                     const char* windowClassXml)
    : m_folder(folderName, std::move(device), 1280, 1024)
{
    createScriptState();
    registerImageValue();
    setControlCreator("imagecontrol", &CImageControl::create);
    if (CDataNodePtr element = parseXmlText(windowClassXml, "map.xml"))
        CWindowClass::parseDefinition(element, 3003, "map.xml");
}

CBenchMapCampaign::~CBenchMapCampaign()
{
    // The images are reached through the windows' controls, so their tokens must be destroyed
    // before the windows are cleared.
    for (auto& window : m_windows)
    {
        auto* control = dynamic_cast<CImageControl*>(window->findControl("image"));
        if (CImageValue* image = control ? control->getImage() : nullptr)
            image->destroyAllTokens();
    }
    m_windows.clear();
    gAssetManager.clearTokenPrototypes();
    clearWindowClasses();
    clearControlCreators();
    gResourceTable.clear();
    clearDatabase();
    setValueFactory(kValueImage, nullptr);
    closeScriptState();
}

CImageControl* CBenchMapCampaign::openMap(const std::string& name, const std::string& pictureFile)
{
    CDataBaseNode* node = gCampaignRoot->findOrCreateNode("maps." + name + ".image", false, kValueImage,
                                                          nullptr, kNotifyDefault);
    if (!node)
        return nullptr;
    SImageState state;
    state.baseName = pictureFile;
    // The cast relies on the node having been made as kValueImage, with the factory that the
    // constructor registered. The picture is set before the window opens on the record.
    static_cast<CImageValue*>(node->getValue())->setState(state);
    auto window = std::make_unique<CWindowInstance>(findWindowClassShared("map"));
    window->m_rect = RECT{0, 0, kControlWidth, kControlHeight};
    window->initialize(gCampaignRoot->findNodeByPath("maps." + name, false), true);
    window->layoutControls(false);
    auto* control = dynamic_cast<CImageControl*>(window->findControl("image"));
    // The window is kept even when null is returned below. A returned control stays valid until
    // the campaign is destroyed.
    m_windows.push_back(std::move(window));
    return control && control->getImage() ? control : nullptr;
}
