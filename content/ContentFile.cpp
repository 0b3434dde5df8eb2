#include "content/ContentFile.h"

#include "app/Globals.h"
#include "app/Log.h"
#include "app/SafePath.h"

#include <fstream>
#include <iterator>

bool readContentPackageFile(const std::string& rootFolder, const std::string& packageName,
                            const std::string& fileName, std::string& text)
{
    std::string folder;
    std::string path;
    if (!joinSafePath(gDataDir + rootFolder, packageName, folder, kLogRuleset) ||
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
