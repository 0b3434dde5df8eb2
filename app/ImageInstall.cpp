/*
 * Connects the campaign database's image values with the network session and with the picture
 * folders. One adapter takes a file that has arrived, finds the database node by its path and
 * gives the file to the image value there, and also answers the session's questions about file
 * access and pointer colours. The other lists, adds and removes the child records under a folder's
 * root node. Neither holds data of its own: both work on gCampaignRoot and the live image values.
 * installImageServices registers the value type and puts both objects into their seams.
 */
#include "app/ImageInstall.h"

#include "content/AssetManager.h"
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
        // A path that is empty or leads to no node, or a node without an image value, ends the
        // call here and the data that arrived goes unused.
        CDataBaseNode* node = nodePath.empty() ? nullptr : gCampaignRoot->findNodeByPath(nodePath, false);
        IDataBaseValue* value = node ? node->getValue() : nullptr;
        if (!value || value->getTypeId() != kValueImage)
            return;
        // The type id test above is what makes this static_cast valid; the cast itself checks
        // nothing.
        auto* image = static_cast<CImageValue*>(value);
        // For the base picture the value is only told of the arrival, and remotePath and data are
        // not used. Each other type but MaskSnapshot is merged as the drawing layer, so a new
        // transfer type needs a case of its own here.
        if (type == EFileTransferType::Image)
            image->onBaseImageLoaded();
        else
            image->mergeLayerSnapshot(type == EFileTransferType::MaskSnapshot ? EImageLayer::Mask
                                                                              : EImageLayer::Drawing,
                                      remotePath, data, size);
    }
    void sendPointerStateToUser(CNetUser* user) override { ::sendPointerStateToUser(user); }
    uint32_t pointerColour(const std::string& owner) override { return getPointerColor(owner); }
    void onUserReady(CNetUser*) override
    {
        // Walks over a copy of the live images, so that a change to the container during
        // updateEveryoneHasImage cannot upset the loop. The copy holds plain pointers and keeps no
        // image alive.
        for (CImageValue* image :
             std::vector<CImageValue*>(CImageValue::liveImages().begin(), CImageValue::liveImages().end()))
            image->updateEveryoneHasImage();
    }
    ECampaignFileAccess campaignFileAccess(const std::string& path,
                                           const std::vector<std::string>& users) override
    {
        // There is no default case, so that a compiler can warn here when imageFileAccess gains a
        // new answer. An answer without a case would leave the switch and count as NotAnImageFile.
        switch (imageFileAccess(path, users))
        {
        case EImageFileAccess::Allowed:
            return ECampaignFileAccess::Allowed;
        case EImageFileAccess::Refused:
            return ECampaignFileAccess::Refused;
        case EImageFileAccess::NotAnImageFile:
            break;
        }
        return ECampaignFileAccess::NotAnImageFile;
    }
    bool isModulePictureShown(const std::string& module, const std::string& file,
                              const std::vector<std::string>& users) override
    {
        return isModulePictureShownTo(module, file, users);
    }
};
CImageSession gImageSessionImpl;

// The records that the image update folders keep: one child of the root node per picture file, holding
// the image value (and its name) under the fields the ruleset names.
class CImageFolderDatabase : public IImageFolderDatabase
{
public:
    std::vector<SImageFolderNode> listChildren(const std::string& rootPath, const std::string& field) override
    {
        std::vector<SImageFolderNode> out;
        // Listing creates a missing root node, while deleteChild and announceChildUpdate only look
        // it up.
        CDataBaseNode* root =
            gCampaignRoot->findOrCreateNode(rootPath, false, kValueNone, nullptr, kNotifyDefault);
        if (!root)
            return out;
        for (CDataBaseNode* child : std::vector<CDataBaseNode*>(root->children()))
        {
            SImageFolderNode entry;
            entry.name = child->getName();
            CDataBaseNode* holder = child->findChild(field);
            // A child without the field, or with another type of value in it, is still listed by
            // name; its imagePath then stays as the entry was constructed.
            IDataBaseValue* value = holder ? holder->getValue() : nullptr;
            if (value && value->getTypeId() == kValueImage)
                entry.imagePath = static_cast<CImageValue*>(value)->getState().baseName;
            out.push_back(std::move(entry));
        }
        return out;
    }
    void deleteChild(const std::string& rootPath, const std::string& childName) override
    {
        CDataBaseNode* root = gCampaignRoot->findNodeByPath(rootPath, false);
        if (CDataBaseNode* child = root ? root->findChild(childName) : nullptr)
            child->remove(ERemoveFlags::Send, kNotifyDefault);
    }
    void addImageChild(const std::string& rootPath, const std::string& field, const std::string& imagePath,
                       const std::string& nameField, const std::string& nameText) override
    {
        CDataBaseNode* root =
            gCampaignRoot->findOrCreateNode(rootPath, false, kValueNone, nullptr, kNotifyDefault);
        if (!root)
            return;
        // The root makes up the child's name, so adding the same picture twice gives two records
        // instead of overwriting the first.
        CDataBaseNode* child = root->createChild(root->makeUniqueChildName(), kValueNone, kNotifyDefault);
        CDataBaseNode* holder = child ? child->createChild(field, kValueImage, kNotifyDefault) : nullptr;
        if (!holder || !holder->getValue() || holder->getValue()->getTypeId() != kValueImage)
            return;
        auto* image = static_cast<CImageValue*>(holder->getValue());
        // The state is copied, changed in one field and set back as a whole, so the image keeps
        // its other settings.
        SImageState state = image->getState();
        state.baseName = imagePath;
        image->setState(state);
        image->notifyImageChanged();
        if (!nameField.empty())
        {
            CDataBaseNode* name = child->createChild(nameField, kValueString, kNotifyDefault);
            if (name && name->getValue() && name->getValue()->getTypeId() == kValueString)
            {
                static_cast<CStringValue*>(name->getValue())->setValue(nameText, false);
                // setValue and the notice are separate steps: the text is in place before anybody
                // is told of the change.
                name->getValue()->notifyChanged(0, kNotifyDefault);
            }
        }
    }
    void announceChildUpdate(const std::string& rootPath) override
    {
        if (CDataBaseNode* root = gCampaignRoot->findNodeByPath(rootPath, false))
            root->notifyChildUpdated(0, kNotifyDefault);
    }
};
CImageFolderDatabase gImageFolderDatabaseImpl;
} // namespace

void installImageServices()
{
    registerImageValue();
    imageSessionSeam().install(&gImageSessionImpl);
    imageFolderDatabaseSeam().install(&gImageFolderDatabaseImpl);
}
