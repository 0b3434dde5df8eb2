#include "network/ImageServer.h"

#include "base/Log.h"
#include "base/SafePath.h"
#include "base/Util.h"
#include "content/ExtensionManager.h"
#include "content/ModuleManager.h"
#include "content/RulesetManager.h"
#include "io/DataFile.h"
#include "network/ImageSessionSeam.h"
#include "network/SessionManager.h"
#include "protocol/NetManager.h"
#include "protocol/NetUser.h"
#include "render/Bitmap.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace
{
std::string trimSeparators(const std::string& path)
{
    size_t first = path.find_first_not_of("/\\");
    if (first == std::string::npos)
        return {};
    size_t last = path.find_last_not_of("/\\");
    return path.substr(first, last - first + 1);
}

// A single folder or archive name: what the path helper accepts, unchanged and without a separator.
bool isPlainName(const std::string& name)
{
    std::string safe;
    return normaliseRelativePath(name, safe) && safe == name && name.find('/') == std::string::npos;
}

// The campaign folder publishes its pictures, the identities' portraits ("portraits/<id>", no extension)
// and the layer snapshots the host writes for a client ("temp/drawing_snapshot_..." and
// "temp/mask_snapshot_..."); never its database, scripts, chat log, state or settings files.
bool isPublishedCampaignFile(const std::string& path)
{
    auto singleBelow = [&path](const char* folder, const char* prefix)
    {
        size_t length = std::strlen(folder);
        if (path.compare(0, length, folder) != 0)
            return false;
        std::string rest = path.substr(length);
        return !rest.empty() && rest.find('/') == std::string::npos && rest.rfind(prefix, 0) == 0;
    };
    return hasPictureExtension(path) || singleBelow("portraits/", "") ||
           singleBelow("temp/", "drawing_snapshot_") || singleBelow("temp/", "mask_snapshot_");
}

// "<name>/<path>" with a plain name and a path the helper accepts.
bool splitOwnerPath(const std::string& rest, SFileRequestTarget& out)
{
    size_t slash = rest.find('/');
    if (slash == std::string::npos)
        return false;
    out.owner = rest.substr(0, slash);
    return isPlainName(out.owner) && normaliseRelativePath(rest.substr(slash + 1), out.path);
}

bool isLoadedRuleset(const std::string& name)
{
    const CRuleset* record = CRulesetManager::findRuleset(name);
    return record != nullptr && record->m_loaded;
}

bool isLoadedExtension(const std::string& name)
{
    const std::vector<std::string>& loaded = CExtensionManager::getLoadingList();
    return std::find(loaded.begin(), loaded.end(), name) != loaded.end();
}

// A file from a picture folder goes out only when its bytes are a picture: a text file or a database
// someone left there is not the session's to publish.
CServedFilePtr onlyPicture(CServedFilePtr file, const std::string& path)
{
    if (file && !isImageData(*file))
    {
        logMessage("File server: Refused '" + path + "': not a picture", kLogNetwork, kLogWarning);
        return nullptr;
    }
    return file;
}

// What the image values say of a campaign file; without them only the identities' portraits go out.
ECampaignFileAccess campaignFileAccess(const std::string& path, const std::vector<std::string>& users)
{
    if (IImageSession* images = imageSessionSeam().get())
        return images->campaignFileAccess(path, users);
    return path.rfind("portraits/", 0) == 0 ? ECampaignFileAccess::NotAnImageFile
                                            : ECampaignFileAccess::Refused;
}

// The listed user whose file-server token this is, connected or with its seat held; null when none.
CNetUser* findTokenOwner(const std::string* token)
{
    if (token == nullptr || token->empty())
        return nullptr;
    for (CNetUser* user : CNetManager::getConnectedUsers())
    {
        if (equalsInConstantTime(user->getFileToken(), *token))
            return user;
    }
    return nullptr;
}

// Why a request that names no connected user is refused, and how loud: a player's own request that was on
// its way as his connection dropped or as he left is ordinary; one without any user's token is a stranger's.
std::pair<std::string, ELogLevel> whyTokenRefused(const CNetUser* owner, const std::string* token)
{
    if (owner != nullptr)
        return {"its user '" + owner->getName() + "' is away, his seat held until he is back", kLogNotice};
    const std::string departed = token ? CNetManager::findDepartedFileTokenOwner(*token) : std::string();
    if (!departed.empty())
        return {"its user '" + departed + "' has left the game", kLogNotice};
    return {"the request carries no logged-in user's token", kLogWarning};
}

bool isModulePictureShown(const std::string& module, const std::string& file,
                          const std::vector<std::string>& users)
{
    IImageSession* images = imageSessionSeam().get();
    return images != nullptr && images->isModulePictureShown(module, file, users);
}

// A ruleset or extension file as it is now; the host's log names it when it changed since it was announced.
CServedFilePtr fromText(std::string& text, const std::string& remotePath)
{
    auto file = std::make_unique<CDataFile>();
    file->setContents(text);
    CSessionManager::checkServedFile(remotePath, *file);
    return std::make_unique<CServedFile>(std::move(file));
}

CServedFilePtr inMemory(CDataFilePtr file)
{
    return file ? std::make_unique<CServedFile>(std::move(file)) : nullptr;
}
} // namespace

bool CImageServer::parseRequestPath(const std::string& requestPath, SFileRequestTarget& out)
{
    out = SFileRequestTarget();
    std::string path = trimSeparators(requestPath);
    if (path.find('\0') != std::string::npos)
        return false;
    SFileRequestTarget target;
    if (size_t at = path.find('@'); at != std::string::npos)
    {
        target.owner = path.substr(at + 1);
        if (!isPlainName(target.owner) || !normaliseRelativePath(path.substr(0, at), target.path))
            return false;
        target.kind = EFileRequestKind::Module;
        out = target;
        return true;
    }
    std::replace(path.begin(), path.end(), '\\', '/');
    size_t slash = path.find('/');
    if (slash == std::string::npos)
        return false;
    std::string kind = path.substr(0, slash);
    std::string rest = path.substr(slash + 1);
    bool ok = false;
    if (kind == "ruleset")
    {
        target.kind = EFileRequestKind::Ruleset;
        ok = splitOwnerPath(rest, target);
    }
    else if (kind == "extension")
    {
        target.kind = EFileRequestKind::Extension;
        ok = splitOwnerPath(rest, target);
    }
    else if (kind == "campaign")
    {
        target.kind = EFileRequestKind::Campaign;
        ok = normaliseRelativePath(rest, target.path) && isPublishedCampaignFile(target.path);
    }
    else if (kind == "tokens")
    {
        target.kind = EFileRequestKind::Token;
        ok = normaliseRelativePath(rest, target.path);
    }
    else if (kind == "portraits")
    {
        target.kind = EFileRequestKind::Portrait;
        ok = normaliseRelativePath(rest, target.path);
    }
    if (ok)
        out = target;
    return ok;
}

CServedFilePtr CImageServer::openPublishedFile(const std::string& requestPath,
                                               const std::vector<std::string>& users)
{
    SFileRequestTarget target;
    if (!parseRequestPath(requestPath, target))
        return nullptr;
    std::string text;
    switch (target.kind)
    {
    case EFileRequestKind::Module:
        // A module's data files, thumbnail and pictures to the users the host lets load it; of any other
        // module only the pictures of the maps and tokens shown to the user.
        if (std::none_of(users.begin(), users.end(),
                         [&target](const std::string& user) {
                             return CModuleManager::isModuleFilePublished(user, target.owner, target.path);
                         }) &&
            !(CModuleManager::isModuleLoaded(target.owner) && hasPictureExtension(target.path) &&
              isModulePictureShown(target.owner, target.path, users)))
            return nullptr;
        return inMemory(openModuleDataFile(target.owner, target.path));
    case EFileRequestKind::Ruleset:
        if (!isLoadedRuleset(target.owner) ||
            !CRulesetManager::openRulesetFile(target.owner, target.path, text, false))
            return nullptr;
        return fromText(text, "ruleset/" + target.owner + "/" + target.path);
    case EFileRequestKind::Extension:
        if (!isLoadedExtension(target.owner) ||
            !CExtensionManager::openExtensionFile(target.owner, target.path, text))
            return nullptr;
        return fromText(text, "extension/" + target.owner + "/" + target.path);
    case EFileRequestKind::Campaign:
        // A map's picture and layers only to those the map is shared with, a snapshot only to its user.
        if (campaignFileAccess(target.path, users) == ECampaignFileAccess::Refused)
            return nullptr;
        return onlyPicture(openServedFile(EServedFolder::Campaign, target.path), requestPath);
    case EFileRequestKind::Token:
        return onlyPicture(openServedFile(EServedFolder::Tokens, target.path), requestPath);
    case EFileRequestKind::Portrait:
        return onlyPicture(openServedFile(EServedFolder::Portraits, target.path), requestPath);
    case EFileRequestKind::None:
        break;
    }
    return nullptr;
}

std::unique_ptr<qmplat::IPageGenerator> CImageServer::onConnection(const qmplat::CHttpRequest& request, int,
                                                                   const std::string& remoteAddress,
                                                                   qmplat::SHttpReply& reply)
{
    std::string path = trimSeparators(request.getPath());
    reply.headers.push_back("Server:Vantor image server/0.0");
    // A request is answered for the one connected user whose login token it carries, never by its address
    // alone: a second user at a player's address, a connection that never logged in and a seat only held
    // for reconnection get nothing.
    const std::string* token = request.findHeader(CImageClient::kLoginTokenHeader);
    CNetUser* owner = findTokenOwner(token);
    CNetUser* user = owner != nullptr && owner->getConnection() != nullptr ? owner : nullptr;
    CServedFilePtr file = user ? openPublishedFile(path, {user->getName()}) : nullptr;
    if (!file)
    {
        if (!user)
        {
            const auto [why, level] = whyTokenRefused(owner, token);
            logMessage("File server: Refused '" + path + "' to " + remoteAddress + ": " + why, kLogNetwork,
                       level);
        }
        else
        {
            // A module's thumbnail is optional: one the module does not have is no fault.
            SFileRequestTarget target;
            const bool optional = parseRequestPath(path, target) && target.kind == EFileRequestKind::Module &&
                                  target.path == "thumbnail.png";
            logMessage("Unable to locate requested file '" + path + "'", kLogNetwork,
                       optional ? kLogNotice : kLogWarning);
        }
        reply.status = "HTTP/1.1 404 NOT FOUND";
        reply.headers.push_back("Content-Length: 0");
        return nullptr;
    }
    reply.status = "HTTP/1.1 200 OK";
    reply.headers.push_back("Content-Type:image/x-any");
    reply.headers.push_back("Content-Length: " + std::to_string(file->getSize()));
    return std::make_unique<ImagePageGenerator>(std::move(file), path);
}

CImageServer::ImagePageGenerator::ImagePageGenerator(CServedFilePtr file, std::string path)
    : m_file(std::move(file)), m_path(std::move(path))
{
}

CImageServer::ImagePageGenerator::~ImagePageGenerator() = default;

uint32_t CImageServer::ImagePageGenerator::GetData(uint8_t* buffer, uint32_t size)
{
    if (!m_file || buffer == nullptr || m_position >= m_file->getSize())
        return 0;
    uint32_t count = m_file->readAt(m_position, buffer, size);
    m_position += count;
    // The reply ends short of its announced length: the client sees the connection close early and asks
    // again.
    if (count == 0)
        logMessage("File server: '" + m_path + "' became shorter or unreadable while it was sent",
                   kLogNetwork, kLogWarning);
    return count;
}
