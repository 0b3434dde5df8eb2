#include "app/ImageInstall.h"

#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "images/ImageControl.h"
#include "images/ImageValue.h"
#include "images/PointerContainer.h"
#include "network/ImageSessionSeam.h"

namespace
{
class CImageSession : public IImageSession
{
public:
    void onImageFileArrived(EFileTransferType type, const std::string& nodePath,
                            const std::string& remotePath, const uint8_t* data, size_t size) override
    {
        CDataBaseNode* node = nodePath.empty() ? nullptr : gCampaignRoot->findNodeByPath(nodePath, false);
        IDataBaseValue* value = node ? node->getValue() : nullptr;
        if (!value || value->getTypeId() != kValueImage)
            return;
        auto* image = static_cast<CImageValue*>(value);
        if (type == EFileTransferType::Image)
            image->onBaseImageLoaded();
        else
            image->mergeLayerSnapshot(type == EFileTransferType::MaskSnapshot ? EImageLayer::Mask
                                                                              : EImageLayer::Drawing,
                                      remotePath, data, size);
    }
    void sendPointerStateToUser(CNetUser* user) override { ::sendPointerStateToUser(user); }
};
CImageSession gImageSessionImpl;
} // namespace

void installImageServices()
{
    registerImageValue();
    CImageControl::registerMessages();
    imageSessionSeam().install(&gImageSessionImpl);
}
