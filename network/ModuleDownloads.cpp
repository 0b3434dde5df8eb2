/*
 * Turns the module manager's requests into downloads through CNetManager. A thumbnail is requested
 * with no expectation, while a module file is looked up by module name and then by file name in
 * kModuleDataFiles to find the digest it must match.
 */
#include "network/ModuleDownloads.h"

#include "io/DataFile.h"
#include "protocol/ImageClient.h"
#include "protocol/NetManager.h"

#include <cstring>

void CModuleDownloads::requestModuleFile(const std::string& remoteName, EModuleTransfer type)
{
    if (type == EModuleTransfer::Thumbnail)
    {
        CNetManager::requestFile(remoteName, false, EFileTransferType::ModuleThumbnail, "", nullptr);
        return;
    }
    // The host announced the digest of each data file but not its size: the size is only capped.
    SFileExpectation expectation;
    expectation.size = CImageClient::kMaxUnannouncedSize;
    // Stays false when the path does not split, the module has no record or the name is not
    // listed; the file is then requested without an expectation.
    bool announced = false;
    std::string fileName, moduleName;
    if (splitModulePath(remoteName, fileName, moduleName))
        if (const CModule* record = CModuleManager::findModule(moduleName))
            for (const SModuleDataFileName& entry : kModuleDataFiles)
                if (fileName == entry.name)
                {
                    std::memcpy(expectation.digest, record->getDigests()[entry.digest].data(),
                                sizeof expectation.digest);
                    announced = true;
                }
    CNetManager::requestFile(remoteName, false, EFileTransferType::ModuleFile, "",
                             announced ? &expectation : nullptr);
}
