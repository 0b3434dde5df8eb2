// What the session hands to the image values: a downloaded picture or layer snapshot for the image node
// that asked for it, and the pointer state for a client that has finished joining; and what the file
// server asks of them: who may fetch an image's files. app/ installs it.
#pragma once

#include "base/Seam.h"
#include "protocol/ImageClient.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CNetUser;

// Whether a campaign file belongs to an image (its picture, a layer file, a layer snapshot) and may go to
// one of the users asking.
enum class ECampaignFileAccess
{
    NotAnImageFile,
    Allowed,
    Refused,
};

class IImageSession
{
public:
    virtual ~IImageSession() = default;
    // A finished download of type Image, DrawingSnapshot or MaskSnapshot (data null for an empty file).
    virtual void onImageFileArrived(EFileTransferType type, const std::string& nodePath,
                                    const std::string& remotePath, const uint8_t* data, size_t size) = 0;
    virtual void sendPointerStateToUser(CNetUser* user) = 0;
    // The colour the pointers of an owner are drawn in: the one table of pointer colours, which the
    // identities' own colours follow.
    virtual uint32_t pointerColour(const std::string& owner) = 0;
    // Host: a user who has just received the campaign's data has none of its pictures yet.
    virtual void onUserReady(CNetUser* user) = 0;
    // Host, for the file server: path is relative to the campaign folder. A refusal is logged once per
    // user and file.
    virtual ECampaignFileAccess campaignFileAccess(const std::string& path,
                                                   const std::vector<std::string>& users) = 0;
    // Host, for the file server: whether a picture of a module (its path inside the module) is shown to one
    // of the users by a map they see or a token on it.
    virtual bool isModulePictureShown(const std::string& module, const std::string& file,
                                      const std::vector<std::string>& users) = 0;
};

inline CSeam<IImageSession>& imageSessionSeam()
{
    static CSeam<IImageSession> seam;
    return seam;
}
