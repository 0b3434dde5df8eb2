// Hosted campaigns in a temporary data directory for the benchmarks of maps and tokens: the folder and
// session alone, and one whose map records are each shown by the image control of a 1000 x 700 window of
// their own.
#pragma once

#include "images/ImageView.h"
#include "platform/GlDevice.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class CImageControl;

class CWindowInstance;

// The campaign "bench" hosted in a folder named folderName under the system's temporary folder (with its
// images/ folder), drawing on the device at the size; all of it goes when the object does.
class CBenchCampaignFolder
{
public:
    CBenchCampaignFolder(const std::string& folderName, std::unique_ptr<qmplat::IRenderDevice> device,
                         int width, int height);
    ~CBenchCampaignFolder();
    CBenchCampaignFolder(const CBenchCampaignFolder&) = delete;
    CBenchCampaignFolder& operator=(const CBenchCampaignFolder&) = delete;

private:
    std::filesystem::path m_dir;
    std::string m_oldDataDir;
};

class CBenchMapCampaign
{
public:
    static constexpr int kControlWidth = 1000;
    static constexpr int kControlHeight = 700;

    // Sets up the campaign in a folder named folderName under the system's temporary folder, with the
    // device and the window class "map" of the XML (an image control named "image").
    CBenchMapCampaign(const std::string& folderName, std::unique_ptr<qmplat::IRenderDevice> device,
                      const char* windowClassXml);
    ~CBenchMapCampaign();
    CBenchMapCampaign(const CBenchMapCampaign&) = delete;
    CBenchMapCampaign& operator=(const CBenchMapCampaign&) = delete;

    // The image control of a new window on the record "maps.<name>", whose picture is the campaign file;
    // none when the record or the control could not be made.
    CImageControl* openMap(const std::string& name, const std::string& pictureFile);

private:
    CBenchCampaignFolder m_folder;
    std::vector<std::unique_ptr<CWindowInstance>> m_windows;
};
