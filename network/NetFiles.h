// The network manager's file seam as the session fills it: the host's file server and what a finished
// download becomes, by its transfer type.
#pragma once

#include "protocol/NetFiles.h"

class CNetFiles : public INetFiles
{
public:
    std::unique_ptr<qmplat::CWebServer> createFileServer() override;
    void onFileTransferComplete(CImageClient& download) override;
    void onFileTransferFailed(CImageClient& download) override;
};
