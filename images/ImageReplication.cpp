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
#include "images/TokenInstance.h"
#include "io/AtomicFile.h"
#include "platform/Clock.h"
#include "protocol/ImageClient.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"
#include "render/Bitmap.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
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

// Rows of a layer copied per frame: a band of about a megapixel (a few milliseconds).
constexpr int64_t kCopyPixelsPerStep = int64_t(1) << 20;
// Encoded layers kept for the next request while the layer stays unchanged.
constexpr size_t kMaxCachedSnapshots = 32;

using CBytes = std::shared_ptr<const std::vector<uint8_t>>;

// One snapshot on its way: the alpha plane copied band by band on the main thread, then encoded (unless
// an unchanged layer's encoding is at hand) and written by the worker.
struct SSnapshotWork
{
    SnapshotKey key;
    std::string fileName;
    std::string filePath;
    int width = 0;
    int height = 0;
    uint64_t version = 0;
    // The strokes the layer had taken when the copy was whole: later ones follow the announcement.
    uint64_t strokes = 0;
    int rowsCopied = 0;
    // Copies begun again because the layer changed under them; past a few, the rest is copied at once.
    int restarts = 0;
    // Since when the copy waits for a local stroke under way to end (0: not waiting).
    uint64_t inkWaitSince = 0;
    std::shared_ptr<uint8_t[]> plane;
    CBytes png;
    bool written = false;
    unsigned session = 0;
};

// One thread that encodes and writes one snapshot at a time.
class CSnapshotWorker
{
public:
    bool idle()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return !m_work && !m_running;
    }
    void post(SSnapshotWork work)
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_work = std::make_unique<SSnapshotWork>(std::move(work));
            if (!m_thread.joinable())
                m_thread = std::thread([this] { run(); });
        }
        m_wake.notify_one();
    }
    std::vector<SSnapshotWork> takeFinished()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return std::exchange(m_finished, {});
    }

private:
    void run()
    {
        for (;;)
        {
            std::unique_ptr<SSnapshotWork> work;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_work != nullptr; });
                work = std::move(m_work);
                m_running = true;
            }
            if (!work->png)
                work->png = std::make_shared<const std::vector<uint8_t>>(
                    encodeGreyPng(work->plane.get(), work->width, work->height));
            work->plane.reset();
            std::error_code error;
            std::filesystem::create_directories(std::filesystem::path(work->filePath).parent_path(), error);
            work->written = !work->png->empty() &&
                            writeFileAtomically(work->filePath, work->png->data(), work->png->size());
            std::lock_guard<std::mutex> guard(m_mutex);
            m_finished.push_back(std::move(*work));
            m_running = false;
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::unique_ptr<SSnapshotWork> m_work;
    std::vector<SSnapshotWork> m_finished;
    bool m_running = false;
    std::thread m_thread;
};

struct SSnapshotQueue
{
    CSnapshotWorker worker;
    // Requests in arrival order, each key once; the one being copied; the one with the worker.
    std::deque<SnapshotKey> waiting;
    std::unique_ptr<SSnapshotWork> copying;
    std::optional<SnapshotKey> encoding;
    // The latest encoding of each image's layer: (image path, layer) -> (layer version, PNG).
    std::map<std::pair<std::string, int>, std::pair<uint64_t, CBytes>> encoded;
    unsigned session = 0;
};

SSnapshotQueue& snapshotQueue()
{
    // Never destroyed: its worker thread may still wait when the program ends.
    static auto* queue = new SSnapshotQueue;
    return *queue;
}

// A refusal is logged once per user and file; the list is capped so a client cannot grow it forever.
void logRefusalOnce(const std::string& user, const std::string& what)
{
    static auto* logged = new std::set<std::pair<std::string, std::string>>;
    if (logged->size() >= 4096 || !logged->insert({user, what}).second)
        return;
    logMessage("image: Refused " + what + " to '" + user + "': the image is not shared with that user",
               kLogNetwork, kLogWarning);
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

// Host: a layer edit goes only to the users who may see the image.
void sendToLayerViewers(const CImageValue& image, const CNetMessage& message, const CNetUser* skip)
{
    for (CNetUser* user : CNetManager::getConnectedUsers())
        if (user != skip && image.isVisibleTo(user->getName()))
            CNetManager::sendToUser(message, user);
}

void dropMessage(const CNetMessage& message, const std::string& sender, const char* why)
{
    logMessage("image: Dropped '" + message.getCode() + "' from " + CNetManager::senderForLog(sender) + ": " +
                   why,
               kLogNetwork, kLogWarning);
}

void handleIMGAR(CNetMessage& message, CNetUser& sender)
{
    bool loaded = message.readByte() != 0;
    std::string path = message.readString();
    uint8_t digest[20] = {};
    message.readDigest(digest);
    if (message.isBad())
        return;
    if (CImageValue* image = findImage(path))
        image->setUserHasImage(CNetManager::asClient(sender), loaded);
}

void handleIMGLR(CNetMessage& message, CNetUser&)
{
    std::string path = message.readString();
    bool lock = message.readByte() != 0;
    if (message.isBad())
        return;
    if (CImageValue* image = findImage(path))
        image->setDrawingLock(lock);
}

void handleIMLAR(CNetMessage& message, CNetUser&)
{
    std::string path = message.readString();
    int32_t id = message.readInt();
    bool isPublic = message.readBool();
    int32_t x = message.readInt();
    int32_t y = message.readInt();
    std::string windowClass = message.readString();
    std::string record = message.readString();
    if (message.isBad())
        return;
    if (CImageValue* image = findImage(path))
        image->addLink(id, isPublic, x, y, windowClass, record, true);
}

void handleIMLDR(CNetMessage& message, CNetUser&)
{
    std::string path = message.readString();
    int32_t id = message.readInt();
    if (message.isBad())
        return;
    if (CImageValue* image = findImage(path))
        image->deleteLinkById(id);
}

// Reads a stroke message's image path and stroke; false (logged) when it is cut short.
bool readStroke(CNetMessage& message, CNetUser& sender, std::string& path, CImageStroke& stroke)
{
    path = message.readString();
    if (stroke.read(message))
        return true;
    dropMessage(message, sender.getName(), "the stroke is incomplete");
    return false;
}

void handleIMSTQ(CNetMessage& message, CNetUser& sender)
{
    std::string path;
    CImageStroke stroke;
    if (!readStroke(message, sender, path, stroke))
        return;
    CImageValue* image = findImage(path);
    // Clients draw and erase ink while the drawing is not locked; the mask is the host's.
    if (!image || stroke.isMask() || image->getDrawingLock() || !image->isVisibleTo(sender.getName()))
    {
        dropMessage(message, sender.getName(), "not a change that client may make");
        return;
    }
    image->applyStroke(stroke);
    message.makeReply();
    // A client whose snapshot of the layer is announced and not yet merged gets her own stroke back too:
    // the merge replaces her layer, and the snapshot may have been taken before the stroke arrived.
    CNetUser* client = CNetManager::asClient(sender);
    const SnapshotKey own{sender.getName(), path, int(EImageLayer::Drawing)};
    sendToLayerViewers(*image, message, pendingSnapshots().count(own) ? nullptr : client);
}

void handleIMSTR(CNetMessage& message, CNetUser& sender)
{
    std::string path;
    CImageStroke stroke;
    if (!readStroke(message, sender, path, stroke))
        return;
    if (CImageValue* image = findImage(path))
        image->applyStroke(stroke);
}

void handleIMSSQ(CNetMessage& message, CNetUser& sender)
{
    std::string path = message.readString();
    int32_t layer = message.readInt();
    if (message.isBad() || (layer != 0 && layer != 1))
        return;
    CImageValue* image = findImage(path);
    CNetUser* user = CNetManager::asClient(sender);
    if (!image || !user)
        return;
    if (!image->isVisibleTo(user->getName()))
    {
        logRefusalOnce(user->getName(), "a layer snapshot of '" + path + "'");
        return;
    }
    image->sendLayerSnapshot(EImageLayer(layer), user);
}

void handleIMSSR(CNetMessage& message, CNetUser&)
{
    std::string path = message.readString();
    int32_t layer = message.readInt();
    std::string snapshot = message.readString();
    std::string fileName;
    if (message.isBad() || !snapshotFileName(snapshot, fileName))
        return;
    if (CImageValue* image = findImage(path))
    {
        image->onLayerSnapshotAnnounced(layer != 0 ? EImageLayer::Mask : EImageLayer::Drawing, snapshot);
        CNetManager::requestFile(
            snapshot, true, layer != 0 ? EFileTransferType::MaskSnapshot : EFileTransferType::DrawingSnapshot,
            image->getPath());
    }
}

void handleIMSAQ(CNetMessage& message, CNetUser& sender)
{
    std::string snapshot = message.readString();
    std::string fileName;
    if (message.isBad() || !snapshotFileName(snapshot, fileName))
        return;
    // Only the snapshot made for that client.
    auto& pending = pendingSnapshots();
    for (auto it = pending.begin(); it != pending.end(); ++it)
        if (std::get<0>(it->first) == sender.getName() && it->second == fileName)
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
    CNetManager::setMessageHandler("IMSTQ", handleIMSTQ);
    CNetManager::setMessageHandler("IMSTR", handleIMSTR);
    CNetManager::setMessageHandler("IMSSQ", handleIMSSQ);
    CNetManager::setMessageHandler("IMSSR", handleIMSSR);
    CNetManager::setMessageHandler("IMSAQ", handleIMSAQ);
    CNetManager::addReconnectHandler(askForLayersAfterReconnection);
    registerPointerMessages();
}

void askForLayersAfterReconnection()
{
    if (!CNetManager::isClient())
        return;
    for (CImageValue* image :
         std::vector<CImageValue*>(CImageValue::liveImages().begin(), CImageValue::liveImages().end()))
        if (CImageValue::liveImages().count(image) && image->getNode())
            image->askAgainForLayers();
}

void forgetPendingSnapshots()
{
    pendingSnapshots().clear();
    SSnapshotQueue& queue = snapshotQueue();
    queue.waiting.clear();
    queue.copying.reset();
    queue.encoding.reset();
    queue.encoded.clear();
    ++queue.session;
}

namespace
{
// Announces a written snapshot to its user, in place of the older file of the same user, image and layer.
void announceSnapshot(SSnapshotWork& work)
{
    SSnapshotQueue& queue = snapshotQueue();
    const auto& [userName, imagePath, layer] = work.key;
    if (work.png && !work.png->empty())
    {
        const std::pair<std::string, int> slot{imagePath, layer};
        if (!queue.encoded.count(slot) && queue.encoded.size() >= kMaxCachedSnapshots)
            queue.encoded.erase(queue.encoded.begin());
        queue.encoded[slot] = {work.version, work.png};
    }
    if (!work.written)
    {
        logMessage("image: Could not write a layer snapshot (" + work.fileName + ")", kLogRuntime, kLogError);
        return;
    }
    CNetUser* user = CNetManager::findConnectedUser(userName);
    CImageValue* image = findImage(imagePath);
    // The strokes the layer took after the copy was made follow the announcement, so the user's merge
    // ends where the host's layer stands. When they are no longer all remembered, the layer is copied anew.
    std::vector<CImageStroke> later;
    if (user && image && !image->strokesSince(EImageLayer(layer), work.strokes, later))
    {
        deleteTempFile(work.fileName);
        if (std::find(queue.waiting.begin(), queue.waiting.end(), work.key) == queue.waiting.end())
            queue.waiting.push_back(work.key);
        return;
    }
    auto& pending = pendingSnapshots();
    if (auto old = pending.find(work.key); old != pending.end())
    {
        deleteTempFile(old->second);
        pending.erase(old);
    }
    if (!user || !image)
    {
        deleteTempFile(work.fileName);
        return;
    }
    pending[work.key] = work.fileName;
    CNetMessage message("IMSSR");
    message.writeString(imagePath);
    message.writeInt(int32_t(layer));
    message.writeString("campaign/temp/" + work.fileName);
    CNetManager::sendToUser(message, user);
    for (const CImageStroke& stroke : later)
    {
        CNetMessage strokeMessage("IMSTR");
        strokeMessage.writeString(imagePath);
        stroke.write(strokeMessage);
        CNetManager::sendToUser(strokeMessage, user);
    }
}

// The layer bitmap a request names (loaded from its file when absent); null when there is none to send.
CBitmap* snapshotLayer(const SnapshotKey& key, CImageValue*& image)
{
    image = findImage(std::get<1>(key));
    if (!image || !CNetManager::findConnectedUser(std::get<0>(key)) || !image->isVisibleTo(std::get<0>(key)))
        return nullptr;
    return image->layerForSnapshot(EImageLayer(std::get<2>(key)));
}

// Starts the next waiting request: an unchanged layer's encoding goes straight to the worker, anything
// else is copied band by band first.
void startNextSnapshot()
{
    SSnapshotQueue& queue = snapshotQueue();
    while (!queue.copying && !queue.waiting.empty())
    {
        SnapshotKey key = queue.waiting.front();
        queue.waiting.pop_front();
        CImageValue* image = nullptr;
        CBitmap* layer = snapshotLayer(key, image);
        if (!layer || !layer->isCreated())
            continue;
        auto work = std::make_unique<SSnapshotWork>();
        work->key = key;
        work->fileName =
            std::string(std::get<2>(key) == int(EImageLayer::Mask) ? "mask_snapshot_" : "drawing_snapshot_") +
            encodeName(std::get<0>(key)) + "_" + makeUniqueTimeStamp() + "_" + makeUnguessableName();
        if (!joinSafePath(gSession.getCampaignFolder() + "temp/", work->fileName, work->filePath,
                          kLogRuntime))
            continue;
        work->width = layer->getWidth();
        work->height = layer->getHeight();
        work->version = layer->contentVersion();
        work->session = queue.session;
        queue.copying = std::move(work);
    }
}

// Copies the next band of the layer; a layer that changed meanwhile is copied again from the top, and after
// a few such starts in one frame, so that ink that never pauses cannot hold a snapshot back for ever.
// An unchanged layer's encoding is taken as it is. The copy is whole when it matches the layer in one frame;
// the layer's stroke count is taken then.
constexpr int kRestartsBeforeWholeCopy = 3;

bool copyNextBand(SSnapshotWork& work, CBitmap& layer, const CImageValue& image)
{
    if (layer.getWidth() != work.width || layer.getHeight() != work.height)
        return false;
    if (layer.contentVersion() != work.version)
    {
        work.version = layer.contentVersion();
        work.rowsCopied = 0;
        work.png.reset();
        ++work.restarts;
    }
    const EImageLayer kind = EImageLayer(std::get<2>(work.key));
    if (work.rowsCopied == 0 && !work.png)
    {
        SSnapshotQueue& queue = snapshotQueue();
        auto cached = queue.encoded.find({std::get<1>(work.key), std::get<2>(work.key)});
        if (cached != queue.encoded.end() && cached->second.first == work.version)
        {
            work.png = cached->second.second;
            work.strokes = image.layerStrokeCount(kind);
            return true;
        }
    }
    if (!work.plane)
        // Left unset: its pages are touched band by band as the copy goes, not all in one frame.
        work.plane.reset(new uint8_t[size_t(work.width) * size_t(work.height)]);
    const int rows = work.restarts >= kRestartsBeforeWholeCopy
                         ? work.height
                         : int(std::max<int64_t>(1, kCopyPixelsPerStep / work.width));
    const int count = std::min(rows, work.height - work.rowsCopied);
    if (!layer.copyAlphaRows(work.rowsCopied, count,
                             work.plane.get() + size_t(work.rowsCopied) * size_t(work.width)))
        return false;
    work.rowsCopied += count;
    if (work.rowsCopied >= work.height)
        work.strokes = image.layerStrokeCount(kind);
    return true;
}
} // namespace

void stepLayerSnapshots()
{
    SSnapshotQueue& queue = snapshotQueue();
    for (SSnapshotWork& done : queue.worker.takeFinished())
    {
        if (done.session != queue.session)
            continue;
        queue.encoding.reset();
        announceSnapshot(done);
    }
    if (CNetManager::isClient())
        for (CImageValue* image :
             std::vector<CImageValue*>(CImageValue::liveImages().begin(), CImageValue::liveImages().end()))
            if (CImageValue::liveImages().count(image))
                image->stepLayerRequests();
    if (!CNetManager::isHost())
        return;
    startNextSnapshot();
    if (!queue.copying || !queue.worker.idle())
        return;
    SSnapshotWork& work = *queue.copying;
    CImageValue* image = nullptr;
    CBitmap* layer = snapshotLayer(work.key, image);
    if (!layer)
    {
        queue.copying.reset();
        return;
    }
    // Ink of a stroke the host is drawing is in the layer before the stroke is sent: the copy waits (a
    // while at most) for the stroke to end, so the user never gets a stroke's ink twice.
    if (std::get<2>(work.key) == int(EImageLayer::Drawing) && image->isLocalStrokeInProgress())
    {
        const uint64_t now = qmplat::tickCount();
        if (work.inkWaitSince == 0)
            work.inkWaitSince = now;
        if (now - work.inkWaitSince < CImageValue::kStrokeInProgressWaitMs)
            return;
        // Waited long enough: the copy is taken whole in this frame, with that ink out of the layer, so the
        // snapshot holds none of a stroke that may yet be cancelled (the stroke follows it once sent).
        bool taken = false;
        image->withoutUnsentInk(
            [&]
            {
                work.rowsCopied = 0;
                work.png.reset();
                work.restarts = std::max(work.restarts, kRestartsBeforeWholeCopy);
                work.version = layer->contentVersion();
                taken = copyNextBand(work, *layer, *image);
            });
        if (taken)
        {
            queue.encoding = work.key;
            queue.worker.post(std::move(work));
        }
        queue.copying.reset();
        return;
    }
    // The copy checks the layer once more in the frame it hands the work on: a stroke in between starts it
    // again.
    const bool copied = work.png || work.rowsCopied >= work.height;
    if ((!copied || layer->contentVersion() != work.version) && !copyNextBand(work, *layer, *image))
    {
        queue.copying.reset();
        return;
    }
    if (work.png || work.rowsCopied >= work.height)
    {
        queue.encoding = work.key;
        queue.worker.post(std::move(work));
        queue.copying.reset();
    }
}

namespace
{
// A path as the file server compares it: "/" for "\\", lower case.
std::string comparablePath(std::string text)
{
    std::replace(text.begin(), text.end(), '\\', '/');
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}
} // namespace

EImageFileAccess imageFileAccess(const std::string& path, const std::vector<std::string>& users)
{
    const auto lower = comparablePath;
    auto refuse = [&users](const std::string& what)
    {
        for (const std::string& user : users)
            logRefusalOnce(user, "'campaign/" + what + "'");
        if (users.empty())
            logRefusalOnce("", "'campaign/" + what + "'");
        return EImageFileAccess::Refused;
    };
    const std::string wanted = lower(path);
    auto forUser = [&users](const std::string& name)
    { return std::find(users.begin(), users.end(), name) != users.end(); };
    if (wanted.rfind("temp/", 0) == 0)
    {
        for (const auto& [key, fileName] : pendingSnapshots())
            if (lower("temp/" + fileName) == wanted)
                return forUser(std::get<0>(key)) ? EImageFileAccess::Allowed : refuse(path);
        return EImageFileAccess::Refused;
    }
    bool claimed = false;
    for (CImageValue* image : CImageValue::liveImages())
    {
        if (!image->getNode())
            continue;
        for (const std::string* name :
             {&image->getBaseName(), &image->getMaskName(), &image->getDrawingName()})
        {
            std::string safe;
            if (name->empty() || !normaliseRelativePath(*name, safe) || lower(safe) != wanted)
                continue;
            claimed = true;
            if (std::any_of(users.begin(), users.end(),
                            [image](const std::string& user) { return image->isVisibleTo(user); }))
                return EImageFileAccess::Allowed;
        }
    }
    // The folders of map pictures and layers: a file there that no image shows is no one's to fetch.
    for (const char* folder : {"images/", "maskedimages/", "drawings/"})
        claimed = claimed || wanted.rfind(folder, 0) == 0;
    return claimed ? refuse(path) : EImageFileAccess::NotAnImageFile;
}

bool isModulePictureShownTo(const std::string& module, const std::string& file,
                            const std::vector<std::string>& users)
{
    const std::string wanted = comparablePath(file);
    const std::string wantedToken = comparablePath(file + "@" + module);
    for (CImageValue* image : CImageValue::liveImages())
    {
        CDataBaseNode* node = image->getNode();
        if (!node)
            continue;
        std::vector<std::string> viewers;
        for (const std::string& user : users)
            if (image->isVisibleTo(user))
                viewers.push_back(user);
        if (viewers.empty())
            continue;
        if (node->getModuleFlags() && comparablePath(getNodeModuleName(node)) == comparablePath(module))
        {
            for (const std::string* name :
                 {&image->getBaseName(), &image->getMaskName(), &image->getDrawingName()})
            {
                std::string safe;
                if (!name->empty() && normaliseRelativePath(*name, safe) && comparablePath(safe) == wanted)
                    return true;
            }
        }
        for (const CTokenInstance* token : image->getTokens())
        {
            if (comparablePath(token->getPrototypePath()) != wantedToken)
                continue;
            if (std::any_of(viewers.begin(), viewers.end(),
                            [image, token](const std::string& user)
                            { return image->mayUserSee(user, token); }))
                return true;
        }
    }
    return false;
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
    {
        m_usersWithImage.push_back(user->getName());
        // Her copy of the map is whole now, however it came (sent as she joined, shared, from a module she
        // loaded from her own files after the host had placed tokens): the tokens she may see go to her as
        // they are, in place of the changes that came before she held the map.
        if (isHostSide())
            CTokenContainer::sendAllToUser(user);
    }
    updateEveryoneHasImage();
}

void CImageValue::forgetUserEverywhere(const std::string& userName)
{
    // The user is still in the list of users while it is being disconnected.
    std::vector<std::string> staying;
    CNetManager::getConnectedUserNames(staying);
    std::erase(staying, userName);
    for (CImageValue* image : std::vector<CImageValue*>(liveImages().begin(), liveImages().end()))
    {
        std::erase(image->m_usersWithImage, userName);
        image->updateEveryoneHasImage(staying);
    }
}

void CImageValue::updateEveryoneHasImage()
{
    std::vector<std::string> names;
    CNetManager::getConnectedUserNames(names);
    updateEveryoneHasImage(names);
}

void CImageValue::updateEveryoneHasImage(const std::vector<std::string>& names)
{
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
            sendToLayerViewers(*this, message, nullptr);
        else
            CNetManager::sendToHost(message);
    }
    // Freehand ink is already in the local drawing: the tool drew it while the mouse moved.
    if (!stroke.isFreehand())
        applyStroke(stroke);
    else if (!isClientSide())
        noteHostStroke(stroke);
}

void CImageValue::requestLayerSnapshot(EImageLayer layer)
{
    if (!CNetManager::isClient())
        return;
    SLayerRequest& request = layerRequest(layer);
    if (request.asked)
        return;
    request = SLayerRequest{};
    request.asked = true;
    request.since = qmplat::tickCount();
    // Strokes that waited for the picture are in the host's layer already: the snapshot brings them.
    (layer == EImageLayer::Mask ? m_queuedMaskStrokes : m_queuedDrawingStrokes).clear();
    CNetMessage message("IMSSQ");
    message.writeString(getPath());
    message.writeInt(int32_t(layer));
    CNetManager::sendToHost(message);
}

void CImageValue::sendLayerSnapshot(EImageLayer layer, CNetUser* user)
{
    if (!CNetManager::isHost() || !user || (layer != EImageLayer::Mask && layer != EImageLayer::Drawing))
        return;
    // One request per user, image and layer waits or is under way; a repeat is answered by that one.
    SSnapshotQueue& queue = snapshotQueue();
    SnapshotKey key{user->getName(), getPath(), int(layer)};
    if (std::find(queue.waiting.begin(), queue.waiting.end(), key) != queue.waiting.end() ||
        (queue.copying && queue.copying->key == key) || queue.encoding == key)
        return;
    queue.waiting.push_back(std::move(key));
}

void CImageValue::mergeLayerSnapshot(EImageLayer layer, const std::string& snapshotPath, const uint8_t* bytes,
                                     size_t size)
{
    auto acknowledge = [&snapshotPath]
    {
        if (!CNetManager::isClient())
            return;
        CNetMessage message("IMSAQ");
        message.writeString(snapshotPath);
        CNetManager::sendToHost(message);
    };
    SLayerRequest& request = layerRequest(layer);
    if (isClientSide())
    {
        // Only the snapshot last announced for a request still open is merged; an older one is done with.
        if (!request.asked || request.announcedPath != snapshotPath)
        {
            acknowledge();
            return;
        }
        // A stroke the player is drawing has ink in the layer: the snapshot waits (a while at most) for the
        // stroke to end and be sent; merged before that, it takes the ink, which goes back over it.
        if (layer == EImageLayer::Drawing && isLocalStrokeInProgress())
        {
            const uint64_t now = qmplat::tickCount();
            if (!request.waiting.present)
                request.waitingSince = now;
            if (now - request.waitingSince < kStrokeInProgressWaitMs)
            {
                if (request.waiting.bytes.data() != bytes)
                    request.waiting.bytes.assign(bytes, bytes + size);
                request.waiting.path = snapshotPath;
                request.waiting.present = true;
                return;
            }
        }
    }
    // The merged layer holds none of a stroke still being drawn here: that ink goes back on top of it.
    const CDrawingChange change(*this, layer == EImageLayer::Drawing);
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
            // The request is over: the next stroke that finds no layer, or the next load, asks again.
            request = SLayerRequest{};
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
    // The snapshot is the host's layer as it stood when announced: it takes the place of what the layer
    // held, and the strokes that came after the announcement go on top of it.
    if (decoded)
        replaceLayerContent(*target, &snapshot);
    std::vector<CImageStroke> kept = std::move(request.kept);
    request = SLayerRequest{};
    for (const CImageStroke& stroke : kept)
        applyStroke(stroke);
    if (layer == EImageLayer::Mask)
        updateMaskVisibility();
    rebuildOverlay();
    acknowledge();
}

void CImageValue::replaceLayerContent(CBitmap& target, CBitmap* snapshot)
{
    if (target.lock() && snapshot->lock())
    {
        for (int y = 0; y < target.getHeight(); ++y)
            for (int x = 0; x < target.getWidth(); ++x)
                target.setPixel(x, y, uint32_t(snapshot->getAlpha(x, y)) << 24);
        snapshot->unlock();
        target.unlock();
    }
    else if (target.isLocked())
        target.unlock();
}

void CImageValue::onLayerSnapshotAnnounced(EImageLayer layer, const std::string& snapshotPath)
{
    SLayerRequest& request = layerRequest(layer);
    // Whatever arrived before the announcement is in the snapshot, or the host sends it again after it.
    request.asked = true;
    request.announced = true;
    request.since = qmplat::tickCount();
    request.announcedPath = snapshotPath;
    request.downloaded = 0;
    request.kept.clear();
    request.waiting = {};
}

static_assert(CImageValue::kSnapshotStallMs > CImageClient::kStallMs,
              "a stalled snapshot download gives up its connection before its request is asked again");

void CImageValue::stepLayerRequests()
{
    for (EImageLayer layer : {EImageLayer::Mask, EImageLayer::Drawing})
    {
        SLayerRequest& request = layerRequest(layer);
        if (!request.asked)
            continue;
        if (request.waiting.present)
        {
            SQueuedSnapshot waiting = request.waiting;
            mergeLayerSnapshot(layer, waiting.path, waiting.bytes.data(), waiting.bytes.size());
            continue;
        }
        const uint64_t now = qmplat::tickCount();
        std::string failure;
        if (!request.announced)
        {
            // The host announced no snapshot (it could not write one, or the request was lost).
            if (now - request.since < kSnapshotRequestTimeoutMs)
                continue;
            failure = "was announced";
        }
        else if (uint64_t received = 0; CNetManager::findDownload(request.announcedPath, received))
        {
            // A download under way is kept however slow the link: only one that moves nothing asks again.
            if (received != request.downloaded)
            {
                request.downloaded = received;
                request.since = now;
            }
            if (now - request.since < kSnapshotStallMs)
                continue;
            failure = "arrived: its download moved nothing for " + std::to_string(kSnapshotStallMs / 1000) +
                      " seconds";
        }
        else
        {
            // The download is over and no merge ended the request: it failed, unless the snapshot came and
            // waits for the picture (a new one would wait as well).
            const SQueuedSnapshot& queued = layer == EImageLayer::Mask ? m_queuedMask : m_queuedDrawing;
            if (queued.present && queued.path == request.announcedPath)
                continue;
            failure = "could be downloaded";
        }
        logMessage("image: No snapshot of the " +
                       std::string(layer == EImageLayer::Mask ? "mask" : "drawing") + " of '" + getPath() +
                       "' " + failure + "; asking the host again",
                   kLogNetwork, kLogNotice);
        // Strokes kept for the missing snapshot are in the next one, or follow its announcement.
        request = SLayerRequest{};
        // A mask the image no longer has is not waited for.
        if (layer == EImageLayer::Mask && m_maskName.empty())
            continue;
        requestLayerSnapshot(layer);
    }
}

void CImageValue::askAgainForLayers()
{
    for (EImageLayer layer : {EImageLayer::Mask, EImageLayer::Drawing})
    {
        const bool held = (layer == EImageLayer::Mask ? m_mask : m_drawing) != nullptr;
        SLayerRequest& request = layerRequest(layer);
        if (!held && !request.asked)
            continue;
        // A stroke lost on the old connection, or an announcement lost there, would leave this layer apart
        // from the host's for the rest of the session; the strokes kept for the old request are in the
        // host's layer already.
        request = SLayerRequest{};
        if (layer == EImageLayer::Mask && m_maskName.empty())
            continue;
        requestLayerSnapshot(layer);
    }
}

CBitmap* CImageValue::layerForSnapshot(EImageLayer layer)
{
    const bool mask = layer == EImageLayer::Mask;
    // Strokes that wait for the picture (no map window open here) belong in the layer the user gets.
    if (!(mask ? m_mask : m_drawing) || !(mask ? m_queuedMaskStrokes : m_queuedDrawingStrokes).empty())
        loadLayers();
    if (mask)
        return m_mask.get();
    if (!m_drawing)
        createDrawingLayer();
    return m_drawing.get();
}

uint64_t CImageValue::layerStrokeCount(EImageLayer layer) const
{
    return (layer == EImageLayer::Mask ? m_maskJournal : m_drawingJournal).count;
}

bool CImageValue::strokesSince(EImageLayer layer, uint64_t count, std::vector<CImageStroke>& strokes) const
{
    const SStrokeJournal& journal = layer == EImageLayer::Mask ? m_maskJournal : m_drawingJournal;
    if (count > journal.count || journal.count - count > journal.recent.size())
        return false;
    strokes.assign(journal.recent.end() - ptrdiff_t(journal.count - count), journal.recent.end());
    return true;
}

void CImageValue::noteHostStroke(const CImageStroke& stroke)
{
    const bool mask = stroke.isMask() && !stroke.isFreehand();
    SStrokeJournal& journal = mask ? m_maskJournal : m_drawingJournal;
    ++journal.count;
    // Strokes are wanted only from a snapshot's copy to its announcement: with none under way, none are
    // kept.
    const SSnapshotQueue& queue = snapshotQueue();
    if (queue.waiting.empty() && !queue.copying && !queue.encoding)
    {
        journal.recent.clear();
        return;
    }
    if (journal.recent.size() >= kJournalStrokes)
        journal.recent.erase(journal.recent.begin(), journal.recent.begin() + kJournalStrokes / 2);
    journal.recent.push_back(stroke);
}

bool CImageValue::isLocalStrokeInProgress() const
{
    return std::any_of(m_views.begin(), m_views.end(),
                       [](const IImageView* view) { return view->isInkingStroke(); });
}
