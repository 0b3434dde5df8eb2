// What the session hands to the image values: a downloaded picture or layer snapshot for the image node
// that asked for it, and the pointer state for a client that has finished joining. app/ installs it.
#pragma once

#include "base/Seam.h"
#include "protocol/ImageClient.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CNetUser;

class IImageSession
{
public:
    virtual ~IImageSession() = default;
    // A finished download of type Image, DrawingSnapshot or MaskSnapshot (data null for an empty file).
    virtual void onImageFileArrived(EFileTransferType type, const std::string& nodePath,
                                    const std::string& remotePath, const uint8_t* data, size_t size) = 0;
    virtual void sendPointerStateToUser(CNetUser* user) = 0;
};

inline CSeam<IImageSession>& imageSessionSeam()
{
    static CSeam<IImageSession> seam;
    return seam;
}
