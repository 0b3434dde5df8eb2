#include "content/ContentFile.h"

#include "base/Globals.h"
#include "base/Log.h"
#include "base/SafePath.h"
#include "io/DataFile.h"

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
    // The one file reader: a folder of that name, an over-long file or a read error is no file.
    CDataFile file;
    // The name as written first: the case-insensitive search costs a look at the disk per file.
    if (!file.readFile(folder + "/" + relative) &&
        !file.readFile(resolvePathIgnoringCase(folder + "/", relative)))
    {
        return false;
    }
    text.assign(file.getText(), file.getSize());
    return true;
}
