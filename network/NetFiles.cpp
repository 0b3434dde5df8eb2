/*
 * Decides what becomes of a download once it ends. A finished one is routed by its transfer type:
 * portraits and images go through seams that may have nothing installed, tokens go to the
 * prototype library and module files to the module manager. A failed one matters here just for
 * modules, whose manager is told that a file failed or a thumbnail does not exist.
 */
#include "network/NetFiles.h"

#include "content/AssetManager.h"
#include "content/ModuleManager.h"
#include "content/TokenPrototype.h"
#include "io/DataFile.h"
#include "io/FileUtil.h"
#include "network/ImageServer.h"
#include "network/ImageSessionSeam.h"
#include "protocol/ImageClient.h"
#include "render/DXCore.h"

std::unique_ptr<qmplat::CWebServer> CNetFiles::createFileServer()
{
    return std::make_unique<CImageServer>();
}

void CNetFiles::onFileTransferComplete(CImageClient& download)
{
    const std::string& path = download.getRemotePath();
    switch (download.getType())
    {
    case EFileTransferType::Portrait:
    {
        // The file is named after the identity by the one portrait rule.
        size_t slash = path.find_last_of("/\\");
        // "campaign/portraits/Ann" gives "Ann"; a path without a slash is used whole.
        std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
        if (IPortraitSource* source = portraitSourceSeam().get())
            source->loadPortrait(identityOfPortraitFile(name), name, true);
        break;
    }
    case EFileTransferType::Token:
        CTokenPrototype::findOrCreate(path, download.getData());
        gDXCore.invalidateAll();
        break;
    case EFileTransferType::ModuleFile:
    case EFileTransferType::ModuleThumbnail:
    {
        std::string file, module;
        // Without both a file and a module name there is nothing to mark, so the download is
        // ignored.
        if (!splitModulePath(path, file, module) || module.empty())
            break;
        if (download.getType() == EFileTransferType::ModuleFile)
            CModuleManager::markModuleFileReceived(file, module);
        else
            CModuleManager::onThumbnailReceived(module);
        break;
    }
    case EFileTransferType::Image:
    case EFileTransferType::DrawingSnapshot:
    case EFileTransferType::MaskSnapshot:
        if (IImageSession* images = imageSessionSeam().get())
        {
            CDataFile* data = download.getData();
            // A download without data still reaches the session, as a null buffer of size 0, so
            // the receiver must accept that.
            images->onImageFileArrived(download.getType(), download.getNodePath(), path,
                                       data ? data->getBuffer() : nullptr, data ? data->getSize() : 0);
        }
        break;
    default:
        // Other files have no receiver here: they wait in the cache.
        download.setNodePath("");
        break;
    }
}

void CNetFiles::onFileTransferFailed(CImageClient& download)
{
    // Only a module's activation waits for its files; the other kinds keep what they showed.
    std::string file, module;
    if (!splitModulePath(download.getRemotePath(), file, module) || module.empty())
        return;
    // A module file counts as failed whatever the error, but a thumbnail is marked absent just on
    // a 404: another error does not prove that the host has none.
    if (download.getType() == EFileTransferType::ModuleFile)
        CModuleManager::markModuleFileFailed(file, module);
    else if (download.getType() == EFileTransferType::ModuleThumbnail &&
             download.getErrorText().find("404 NOT FOUND") != std::string::npos)
        CModuleManager::markThumbnailAbsent(module);
}
