#include "content/ContentFile.h"

#include "base/Globals.h"
#include "base/Log.h"
#include "base/SafePath.h"
#include "io/DataFile.h"
#include "io/FileUtil.h"

#include <cstring>

bool readContentPackageFile(const std::string& rootFolder, const std::string& packageName,
                            const std::string& fileName, std::string& text, std::string* source)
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
    std::string read = folder + "/" + relative;
    if (!file.readFile(read) && !file.readFile(read = resolvePathIgnoringCase(folder + "/", relative)))
    {
        return false;
    }
    text.assign(file.getText(), file.getSize());
    if (source)
        *source = read;
    return true;
}

SAnnouncedFile announcedFile(const std::string& remotePath, const std::string& source, CDataFile& data)
{
    SAnnouncedFile record;
    record.remotePath = remotePath;
    record.source = source;
    // A change after the read shows at the next look; one during it, by the digest the file server checks.
    record.stamp = fileStamp(source);
    record.size = data.getSize();
    std::memcpy(record.digest.data(), data.getDigest(), record.digest.size());
    return record;
}
