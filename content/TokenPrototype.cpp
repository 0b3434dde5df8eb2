#include "content/TokenPrototype.h"

#include "content/AssetManager.h"
#include "base/Globals.h"
#include "render/Bitmap.h"

namespace
{
ETokenPrototypeKind kindOfPath(const std::string& path)
{
    if (path.find('@') != std::string::npos)
    {
        return kTokenKindModule;
    }
    if (path.rfind("tokens/shared/", 0) == 0)
    {
        return kTokenKindShared;
    }
    if (path.rfind("tokens/host/", 0) == 0)
    {
        return kTokenKindHost;
    }
    if (path.rfind("campaign/tokens/", 0) == 0)
    {
        return kTokenKindCampaign;
    }
    if (path.rfind("portrait_", 0) == 0)
    {
        return kTokenKindPortrait;
    }
    return kTokenKindOther;
}

} // namespace

CTokenPrototype::CTokenPrototype(const std::string& path) : m_path(path), m_kind(kindOfPath(path))
{
    size_t at = path.find('@');
    if (at != std::string::npos)
    {
        m_moduleName = path.substr(at + 1);
    }
}

CTokenPrototype::~CTokenPrototype() = default;

std::shared_ptr<CTokenPrototype> CTokenPrototype::findOrCreate(const std::string& path)
{
    if (std::shared_ptr<CTokenPrototype> found = gAssetManager.findTokenPrototypeShared(path))
    {
        return found;
    }
    auto prototype = std::make_shared<CTokenPrototype>(path);
    gAssetManager.registerTokenPrototype(path, prototype, true);
    return prototype;
}

void CTokenPrototype::scanFolder(const std::string& folder, ETokenPrototypeKind kind,
                                 const std::string& prefix)
{
    (void)kind;
    forEachFileBelow(gDataDir + folder, "",
                     [&prefix](const std::string& path, const std::string& full)
                     {
                         if (isImageFileByContent(full))
                         {
                             // path is "/" and the path below the folder.
                             findOrCreate(prefix + path)->setConfirmed(true);
                         }
                     });
}

void CTokenPrototype::release()
{
    // The registry may hold the last reference: pass a copy of the path.
    std::string path = m_path;
    gAssetManager.registerTokenPrototype(path, nullptr, true);
}

std::string CTokenPrototype::getFolderName() const
{
    std::string path = m_path.substr(0, m_path.find('@'));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}
