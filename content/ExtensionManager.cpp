#include "content/ExtensionManager.h"

#include "app/Globals.h"
#include "app/Log.h"
#include "app/SafePath.h"

#include <fstream>
#include <iterator>

CExtensionManager gExtensionManager;

bool CExtensionManager::openExtensionFile(const std::string& extensionName, const std::string& fileName,
                                          std::string& text)
{
    std::string folder;
    std::string path;
    if (!joinSafePath(gDataDir + "extensions/", extensionName, folder, kLogRuleset) ||
        !joinSafePath(folder, fileName, path, kLogRuleset))
    {
        return false;
    }
    std::string relative;
    normaliseRelativePath(fileName, relative);
    std::ifstream in(resolvePathIgnoringCase(folder + "/", relative), std::ios::binary);
    if (!in)
    {
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}
