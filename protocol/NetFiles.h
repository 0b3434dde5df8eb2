// What the network manager needs from the file subsystems above it: the host's file server, and the
// hand-on of a finished download to whoever asked for it (pictures, portraits, tokens, modules).
// network/ implements it; app/ installs it.
#pragma once

#include "base/Seam.h"

#include <memory>

class CImageClient;
namespace qmplat
{
class CWebServer;
}

class INetFiles
{
public:
    virtual ~INetFiles() = default;
    // A new file server for a hosted session.
    virtual std::unique_ptr<qmplat::CWebServer> createFileServer() = 0;
    // A download of a type other than "cache file" has arrived (its data may be null for memory-only
    // files that were empty).
    virtual void onFileTransferComplete(CImageClient& download) = 0;
    // A download failed and will not be tried again (the host has no such file for us, or what came
    // never matched the digest the host announced).
    virtual void onFileTransferFailed(CImageClient& download) = 0;
};

inline CSeam<INetFiles>& netFilesSeam()
{
    static CSeam<INetFiles> seam;
    return seam;
}
