// The image messages: who has the picture (IMGAR), the drawing lock (IMGLR), links (IMLAR, IMLDR), layer
// strokes (IMSTQ, IMSTR) and layer snapshots (IMSSQ, IMSSR, IMSAQ). The host checks each client request
// against what that client may change and passes on only what it applied.
#include "images/ImageValue.h"

#include "base/Log.h"
#include "base/SafePath.h"
#include "base/Session.h"
#include "base/Util.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "images/ImageView.h"
#include "images/PointerInstance.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"
#include "render/Bitmap.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <tuple>

namespace
{
// The host's snapshot files that wait for their client's acknowledgement: one per user, image and layer.
// A new request replaces (and deletes) the older file, so a client cannot fill the host's disk.
using SnapshotKey = std::tuple<std::string, std::string, int>;
std::map<SnapshotKey, std::string>& pendingSnapshots()
{
    static auto* pending = new std::map<SnapshotKey, std::string>;
    return *pending;
}

void deleteTempFile(const std::string& fileName)
{
    std::string path;
    if (!joinSafePath(gSession.getCampaignFolder() + "temp/", fileName, path, kLogNetwork))
        return;
    std::error_code error;
    std::filesystem::remove(path, error);
}

// The file name of a "campaign/temp/<name>" path that the host could have made for a snapshot.
bool snapshotFileName(const std::string& path, std::string& name)
{
    const std::string prefix = "campaign/temp/";
    if (path.compare(0, prefix.size(), prefix) != 0)
        return false;
    name = path.substr(prefix.size());
    if (name.find_first_of("/\\") != std::string::npos || name.find("..") != std::string::npos ||
        name.find('\0') != std::string::npos)
        return false;
    return name.rfind("mask_snapshot_", 0) == 0 || name.rfind("drawing_snapshot_", 0) == 0;
}

CImageValue* findImage(const std::string& path)
{
    if (path.empty())
        return nullptr;
    CDataBaseNode* node = gCampaignRoot->findNodeByPath(path, false);
    IDataBaseValue* value = node ? node->getValue() : nullptr;
    return value && value->getTypeId() == kValueImage ? static_cast<CImageValue*>(value) : nullptr;
}

// Names safe as one file name part.
std::string encodeName(const std::string& name)
{
    std::string out;
    for (unsigned char c : name)
        out += std::isalnum(c) || c == '-' || c == '_' ? char(c) : '_';
    return out;
}

void dropMessage(const CNetMessage& message, const std::string& sender, const char* why)
{
    logMessage("image: Dropped '" + message.getCode() + "' from '" + sender + "': " + why, kLogNetwork,
               kLogWarning);
}

void handleIMGAR(CNetMessage& message, const std::string& sender)
{
    bool loaded = message.readByte() != 0;
    std::string path = message.readString();
    uint8_t digest[20] = {};
    message.readDigest(digest);
    if (!CNetManager::isHost() || message.isBad())
        return;
    if (CImageValue* image = findImage(path))
        image->setUserHasImage(CNetManager::findConnectedUser(sender), loaded);
}

void handleIMGLR(CNetMessage& message, const std::string&)
{
    std::string path = message.readString();
    bool lock = message.readByte() != 0;
    if (CNetManager::isHost() || message.isBad())
        return;
    if (CImageValue* image = findImage(path))
        image->setDrawingLock(lock);
}

void handleIMLAR(CNetMessage& message, const std::string&)
{
    std::string path = message.readString();
    int32_t id = message.readInt();
    bool isPublic = message.readBool();
    int32_t x = message.readInt();
    int32_t y = message.readInt();
    std::string windowClass = message.readString();
    std::string record = message.readString();
    if (CNetManager::isHost() || message.isBad())
        return;
    if (CImageValue* image = findImage(path))
        image->addLink(id, isPublic, x, y, windowClass, record, true);
}

void handleIMLDR(CNetMessage& message, const std::string&)
{
    std::string path = message.readString();
    int32_t id = message.readInt();
    if (CNetManager::isHost() || message.isBad())
        return;
    if (CImageValue* image = findImage(path))
        image->deleteLinkById(id);
}

void handleIMST(CNetMessage& message, const std::string& sender)
{
    std::string path = message.readString();
    CImageStroke stroke;
    if (!stroke.read(message))
    {
        dropMessage(message, sender, "the stroke is incomplete");
        return;
    }
    bool host = CNetManager::isHost();
    // A query goes to the host, a reply comes from it.
    if (host != message.isQuery())
        return;
    CImageValue* image = findImage(path);
    if (host)
    {
        // Clients draw and erase ink while the drawing is not locked; the mask is the host's.
        if (!image || stroke.isMask() || image->getDrawingLock())
        {
            dropMessage(message, sender, "not a change that client may make");
            return;
        }
        image->applyStroke(stroke);
        CNetManager::relayQueryToOthers(message, CNetManager::findConnectedUser(sender));
        return;
    }
    if (image)
        image->applyStroke(stroke);
}

void handleIMSSQ(CNetMessage& message, const std::string& sender)
{
    std::string path = message.readString();
    int32_t layer = message.readInt();
    if (!CNetManager::isHost() || message.isBad() || (layer != 0 && layer != 1))
        return;
    CImageValue* image = findImage(path);
    CNetUser* user = CNetManager::findConnectedUser(sender);
    if (image && user)
        image->sendLayerSnapshot(EImageLayer(layer), user);
}

void handleIMSSR(CNetMessage& message, const std::string&)
{
    std::string path = message.readString();
    int32_t layer = message.readInt();
    std::string snapshot = message.readString();
    std::string fileName;
    if (CNetManager::isHost() || message.isBad() || !snapshotFileName(snapshot, fileName))
        return;
    if (CImageValue* image = findImage(path))
        CNetManager::requestFile(
            snapshot, true, layer != 0 ? EFileTransferType::MaskSnapshot : EFileTransferType::DrawingSnapshot,
            image->getPath());
}

void handleIMSAQ(CNetMessage& message, const std::string& sender)
{
    std::string snapshot = message.readString();
    std::string fileName;
    if (!CNetManager::isHost() || message.isBad() || !snapshotFileName(snapshot, fileName))
        return;
    // Only the snapshot made for that client.
    auto& pending = pendingSnapshots();
    for (auto it = pending.begin(); it != pending.end(); ++it)
        if (std::get<0>(it->first) == sender && it->second == fileName)
        {
            deleteTempFile(fileName);
            pending.erase(it);
            return;
        }
}
} // namespace

void registerImageMessages()
{
    CNetManager::setMessageHandler("IMGAR", handleIMGAR);
    CNetManager::setMessageHandler("IMGLR", handleIMGLR);
    CNetManager::setMessageHandler("IMLAR", handleIMLAR);
    CNetManager::setMessageHandler("IMLDR", handleIMLDR);
    CNetManager::setMessageHandler("IMST", handleIMST);
    CNetManager::setMessageHandler("IMSSQ", handleIMSSQ);
    CNetManager::setMessageHandler("IMSSR", handleIMSSR);
    CNetManager::setMessageHandler("IMSAQ", handleIMSAQ);
    registerPointerMessages();
}

void forgetPendingSnapshots()
{
    pendingSnapshots().clear();
}

size_t pendingSnapshotCount()
{
    return pendingSnapshots().size();
}

void CImageValue::sendAvailability(bool loaded) const
{
    if (!CNetManager::isClient())
        return;
    CNetMessage message("IMGAR");
    message.writeByte(loaded ? 1 : 0);
    message.writeString(getPath());
    message.writeDigest(m_baseDigest.data());
    CNetManager::sendToHost(message);
}

void CImageValue::setUserHasImage(CNetUser* user, bool loaded)
{
    if (!user)
        return;
    auto found = std::find(m_usersWithImage.begin(), m_usersWithImage.end(), user->getName());
    if (found != m_usersWithImage.end())
    {
        if (!loaded)
            m_usersWithImage.erase(found);
        return;
    }
    if (loaded)
        m_usersWithImage.push_back(user->getName());
    updateEveryoneHasImage();
}

void CImageValue::updateEveryoneHasImage()
{
    std::vector<std::string> names;
    CNetManager::getConnectedUserNames(names);
    bool everyone = std::all_of(names.begin(), names.end(),
                                [this](const std::string& name) {
                                    return std::find(m_usersWithImage.begin(), m_usersWithImage.end(),
                                                     name) != m_usersWithImage.end();
                                });
    if (everyone == m_everyoneHasImage)
        return;
    m_everyoneHasImage = everyone;
    gDXCore.invalidateAll();
}

void CImageValue::setDrawingLock(bool lock)
{
    if (lock == m_drawingLock)
        return;
    m_drawingLock = lock;
    redrawViews();
    if (CNetManager::isHost())
        sendDrawingLock(nullptr);
    else if (CNetManager::isClient())
        for (IImageView* view : std::vector<IImageView*>(m_views.begin(), m_views.end()))
            if (m_views.count(view))
                view->onDrawingLocked();
}

void CImageValue::sendDrawingLock(CNetUser* user) const
{
    if (!CNetManager::isHost())
        return;
    CNetMessage message("IMGLR");
    message.writeString(getPath());
    message.writeByte(m_drawingLock ? 1 : 0);
    CNetManager::send(message, user);
}

void CImageValue::sendLinkAdd(const CImageLink& link, CNetUser* user) const
{
    if (!CNetManager::isNetworked())
        return;
    CNetMessage message("IMLAR");
    message.writeString(getPath());
    message.writeInt(link.m_id);
    message.writeBool(link.m_public);
    message.writeInt(link.m_x);
    message.writeInt(link.m_y);
    message.writeString(link.m_windowClass);
    message.writeString(link.m_recordName);
    CNetManager::send(message, user);
}

void CImageValue::sendLinkDelete(const CImageLink& link, CNetUser* user) const
{
    if (!CNetManager::isNetworked())
        return;
    CNetMessage message("IMLDR");
    message.writeString(getPath());
    message.writeInt(link.m_id);
    CNetManager::send(message, user);
}

void CImageValue::sendPublicLinksToUser(CNetUser* user) const
{
    for (const CImageLink& link : m_links)
        if (link.m_public)
            sendLinkAdd(link, user);
}

void CImageValue::sendStroke(const CImageStroke& stroke, bool quiet)
{
    if (!quiet && CNetManager::isNetworked())
    {
        bool host = CNetManager::isHost();
        CNetMessage message(host ? "IMSTR" : "IMSTQ");
        message.writeString(getPath());
        stroke.write(message);
        if (host)
            CNetManager::broadcast(message, nullptr);
        else
            CNetManager::sendToHost(message);
    }
    // Freehand ink is already in the local drawing: the tool drew it while the mouse moved.
    if (!stroke.isFreehand())
        applyStroke(stroke);
}

void CImageValue::requestLayerSnapshot(EImageLayer layer)
{
    if (!CNetManager::isClient())
        return;
    bool& asked = layer == EImageLayer::Mask ? m_maskSnapshotAsked : m_drawingSnapshotAsked;
    if (asked)
        return;
    asked = true;
    CNetMessage message("IMSSQ");
    message.writeString(getPath());
    message.writeInt(int32_t(layer));
    CNetManager::sendToHost(message);
}

void CImageValue::sendLayerSnapshot(EImageLayer layer, CNetUser* user)
{
    if (!CNetManager::isHost() || !user)
        return;
    CBitmap* bitmap = nullptr;
    if (layer == EImageLayer::Mask)
    {
        if (!m_mask)
            loadMaskFile();
        bitmap = m_mask.get();
    }
    else if (layer == EImageLayer::Drawing)
    {
        if (!m_drawing)
            loadDrawingFile();
        bitmap = m_drawing.get();
    }
    if (!bitmap)
        return;
    std::string fileName = std::string(layer == EImageLayer::Mask ? "mask_snapshot_" : "drawing_snapshot_") +
                           encodeName(user->getName()) + "_" + makeUniqueTimeStamp();
    SnapshotKey key{user->getName(), getPath(), int(layer)};
    auto& pending = pendingSnapshots();
    if (auto old = pending.find(key); old != pending.end())
    {
        deleteTempFile(old->second);
        pending.erase(old);
    }
    if (!bitmap->saveMaskToCampaignFile("temp/" + fileName))
    {
        logMessage("image: Could not write a layer snapshot (" + fileName + ")", kLogRuntime, kLogError);
        return;
    }
    pending[key] = fileName;
    CNetMessage message("IMSSR");
    message.writeString(getPath());
    message.writeInt(int32_t(layer));
    message.writeString("campaign/temp/" + fileName);
    CNetManager::sendToUser(message, user);
}

void CImageValue::mergeLayerSnapshot(EImageLayer layer, const std::string& snapshotPath, const uint8_t* bytes,
                                     size_t size)
{
    (layer == EImageLayer::Mask ? m_maskSnapshotAsked : m_drawingSnapshotAsked) = false;
    auto queue = [&](SQueuedSnapshot& slot)
    {
        slot.bytes.assign(bytes, bytes + size);
        slot.path = snapshotPath;
        slot.present = true;
    };
    if (layer == EImageLayer::Mask && !m_mask)
    {
        createMaskLayer();
        if (!m_mask)
        {
            queue(m_queuedMask);
            return;
        }
    }
    if (layer == EImageLayer::Drawing && !m_drawing && (m_base || !m_baseName.empty()))
    {
        createDrawingLayer();
        if (!m_drawing)
        {
            queue(m_queuedDrawing);
            return;
        }
    }
    CBitmap snapshot;
    bool decoded = bytes && size > 0 && snapshot.loadMaskFromMemory(bytes, size, 0, snapshotPath);
    if (layer == EImageLayer::Drawing && !m_base && m_baseName.empty() && decoded)
    {
        m_width = snapshot.getWidth();
        m_height = snapshot.getHeight();
        createDrawingLayer();
    }
    CBitmap* target = layer == EImageLayer::Mask      ? m_mask.get()
                      : layer == EImageLayer::Drawing ? m_drawing.get()
                                                      : nullptr;
    if (!target)
        return;
    if (decoded && (target->getWidth() != snapshot.getWidth() || target->getHeight() != snapshot.getHeight()))
    {
        if (layer == EImageLayer::Mask || m_base)
        {
            logMessage("image: Snapshot size (" + std::to_string(snapshot.getWidth()) + "," +
                           std::to_string(snapshot.getHeight()) + ") does not match base size (" +
                           std::to_string(target->getWidth()) + "," + std::to_string(target->getHeight()) +
                           ")",
                       kLogRuntime, kLogError);
            return;
        }
        m_width = snapshot.getWidth();
        m_height = snapshot.getHeight();
        createDrawingLayer();
        target = m_drawing.get();
        notifyDrawingSizeChanged();
        if (!target)
            return;
    }
    if (decoded && target->lock() && snapshot.lock())
    {
        for (int y = 0; y < target->getHeight(); ++y)
            for (int x = 0; x < target->getWidth(); ++x)
            {
                int alpha = std::min(255, target->getAlpha(x, y) + snapshot.getAlpha(x, y));
                target->setPixel(x, y, uint32_t(alpha) << 24);
            }
        snapshot.unlock();
        target->unlock();
    }
    else if (target->isLocked())
        target->unlock();
    if (layer == EImageLayer::Mask)
        updateMaskVisibility();
    rebuildOverlay();
    if (CNetManager::isClient())
    {
        CNetMessage message("IMSAQ");
        message.writeString(snapshotPath);
        CNetManager::sendToHost(message);
    }
}
