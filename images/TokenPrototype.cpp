/*
 * Makes token prototypes from picture paths and registers them with the asset manager, so that
 * users of one path share one object. A prototype takes its kind and module name from the path
 * when it is constructed. scanFolder walks a folder below the data directory and passes the
 * pictures it finds through findOrCreate, which reuses a prototype that is already registered.
 */
#include "images/TokenPrototype.h"

#include "app/AssetManager.h"
#include "app/Globals.h"

#include <FreeImage.h>

#include <dirent.h>
#include <sys/stat.h>

#include <vector>

namespace
{
// The module mark is tested first, so tokens/host/orc.png@Caves is of the module kind and not the
// host kind.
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

void scanInto(const std::string& base, const std::string& relative, ETokenPrototypeKind kind,
              const std::string& prefix)
{
    DIR* dir = opendir((base + relative).c_str());
    if (dir == nullptr)
    {
        return;
    }
    // The names are gathered and the folder closed before going deeper, so only one folder is open
    // at a time however deep the tree is.
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir))
    {
        if (entry->d_name[0] != '.')
        {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(dir);
    for (const std::string& name : names)
    {
        std::string child = relative.empty() ? name : relative + "/" + name;
        std::string full = base + child;
        struct stat st;
        // lstat does not follow links, so linked files and folders are skipped and a link cannot
        // send the walk round in a circle.
        if (lstat(full.c_str(), &st) != 0)
        {
            continue;
        }
        if (S_ISDIR(st.st_mode))
        {
            scanInto(base, child, kind, prefix);
        }
        else if (S_ISREG(st.st_mode) && FreeImage_GetFileType(full.c_str(), 0) != FIF_UNKNOWN)
        {
            // With the prefix tokens/host and the child orcs/a.png the path is
            // tokens/host/orcs/a.png.
            std::shared_ptr<CTokenPrototype> prototype = CTokenPrototype::findOrCreate(prefix + "/" + child);
            prototype->setConfirmed(true);
        }
    }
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
    scanInto(gDataDir + folder + "/", "", kind, prefix);
}

void CTokenPrototype::release()
{
    // The registry may hold the last reference: pass a copy of the path.
    std::string path = m_path;
    gAssetManager.registerTokenPrototype(path, nullptr, true);
}

std::string CTokenPrototype::getFolderName() const
{
    // Cutting at the @ first keeps a slash in the module name out of the search:
    // tokens/host/orc.png@Caves gives tokens/host, and orc.png gives an empty name.
    std::string path = m_path.substr(0, m_path.find('@'));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}
