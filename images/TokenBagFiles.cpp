#include "images/TokenBagFiles.h"

#include "base/Globals.h"
#include "base/Log.h"
#include "base/SafePath.h"
#include "images/TokenBagTree.h"
#include "io/AtomicFile.h"
#include "io/FileUtil.h"
#include "render/Bitmap.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
// A slot settings file is a few lines; anything far larger is not ours.
constexpr uint64_t kMaxSlotFileSize = 1 << 20;

bool readWholeFile(const std::string& path, uint64_t limit, std::vector<uint8_t>& out)
{
    uint64_t size = 0;
    FILE* file = openRegularFile(path, &size);
    if (!file)
        return false;
    std::unique_ptr<FILE, int (*)(FILE*)> closer(file, &std::fclose);
    if (size > limit)
        return false;
    out.resize(size_t(size));
    return size == 0 || std::fread(out.data(), 1, out.size(), file) == out.size();
}

// A file name part that names no folder and no module ("@" ends a prototype path's file part).
std::string safeNamePart(const std::string& text)
{
    std::string out;
    for (char c : encodeFileName(text))
    {
        if (c == '@')
            out += "%40";
        else
            out += c;
    }
    return out;
}

bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}
} // namespace

std::string tokenBagSlotFilePath(ENetMode mode, const std::string& campaign, const std::string& userName)
{
    if (campaign.empty())
        return std::string();
    switch (mode)
    {
    case kNetModeHost:
        return "campaigns/" + encodeFileName(campaign) + "/" + tokenBagSlotFileName(userName);
    case kNetModeClient:
    case kNetModeClientJoin:
        return "cache/" + encodeFileName(campaign) + "/" + tokenBagSlotFileName(userName);
    default:
        return std::string();
    }
}

void loadTokenBagSlots(CTokenBagTree& tree, const std::string& relativePath)
{
    std::string path;
    if (relativePath.empty() || !joinSafePath(gDataDir, relativePath, path, kLogRuntime))
        return;
    std::vector<uint8_t> bytes;
    if (!readWholeFile(path, kMaxSlotFileSize, bytes))
        return;
    tree.readSlotFile(std::string(bytes.begin(), bytes.end()));
}

bool saveTokenBagSlots(const CTokenBagTree& tree, const std::string& relativePath)
{
    std::string path;
    if (relativePath.empty() || !joinSafePath(gDataDir, relativePath, path, kLogRuntime))
        return false;
    const std::string text = tree.slotFileText();
    if (createDirectoriesForPath(path) && writeFileAtomically(path, text.data(), text.size()))
        return true;
    logMessage("tokenbag: Could not save token bag slots (" + relativePath + ")", kLogRuntime, kLogWarning);
    return false;
}

ETokenDropResult copyDroppedTokenPicture(const std::string& sourcePath, bool sharedBag,
                                         const std::string& bagPath, std::string& storedName,
                                         std::string& reason)
{
    std::string folder = sharedBag ? "tokens/shared/" : "tokens/host/";
    if (!bagPath.empty())
    {
        std::string below;
        if (!normaliseRelativePath(bagPath, below))
            return ETokenDropResult::UnsafeFolder;
        folder += below + "/";
    }
    // The bytes that are checked are the bytes that are written.
    std::vector<uint8_t> bytes;
    struct stat st;
    if (stat(sourcePath.c_str(), &st) != 0)
    {
        reason = std::strerror(errno);
        return ETokenDropResult::Unreadable;
    }
    if (!S_ISREG(st.st_mode))
    {
        reason = S_ISDIR(st.st_mode) ? "a folder" : "not a file";
        return ETokenDropResult::Unreadable;
    }
    if (uint64_t(st.st_size) > kMaxDroppedTokenPictureSize)
    {
        reason = "larger than " + std::to_string(kMaxDroppedTokenPictureSize >> 20) + " MB";
        return ETokenDropResult::Unreadable;
    }
    errno = 0;
    if (!readWholeFile(sourcePath, kMaxDroppedTokenPictureSize, bytes))
    {
        reason = errno ? std::strerror(errno) : "read failed";
        return ETokenDropResult::Unreadable;
    }
    if (bytes.empty() || !isImageBytes(bytes.data(), bytes.size()))
        return ETokenDropResult::NotAPicture;
    // A signature alone is not enough: a file of a format the loader refuses, or one that does not decode,
    // would lie in the token folder and never show in the bag.
    FIBITMAP* decoded = loadImageFromMemory(bytes.data(), bytes.size(), 0, sourcePath);
    if (!decoded)
        return ETokenDropResult::NotAPicture;
    freeImage(decoded);

    const size_t slash = sourcePath.find_last_of('/');
    std::string fileName = slash == std::string::npos ? sourcePath : sourcePath.substr(slash + 1);
    std::string extension;
    const size_t dot = fileName.rfind('.');
    if (dot != std::string::npos && dot > 0)
    {
        extension = fileName.substr(dot + 1);
        fileName.erase(dot);
    }
    // A name the folder listing would pass over must still show in the bag: a hidden name loses its
    // leading dot, a name without a picture's extension gets the one of its content.
    if (!hasPictureExtension("." + extension))
    {
        if (!extension.empty())
            fileName += "." + extension;
        extension = pictureExtensionOf(bytes.data(), bytes.size());
    }
    std::string base = safeNamePart(fileName);
    if (base.front() == '.')
        base.replace(0, 1, "%2E");
    const std::string suffix = "." + safeNamePart(extension);
    // The folder is the data folder's, which other programs on it fill too: a name is taken by the write
    // itself, never over a picture another program stored under it meanwhile.
    std::string target;
    bool written = false;
    for (int copy = 1; copy < 1000 && !written; ++copy)
    {
        storedName = copy == 1 ? base + suffix : base + " (" + std::to_string(copy) + ")" + suffix;
        if (!joinSafePath(gDataDir, folder + storedName, target, kLogRuntime))
            return ETokenDropResult::UnsafeFolder;
        if (exists(target))
            continue;
        if (!createDirectoriesForPath(target))
            break;
        written = writeNewFileAtomically(target, bytes.data(), bytes.size());
        if (!written && errno != EEXIST)
            break;
    }
    if (!written)
    {
        logMessage("tokenbag: Could not copy dropped file (" + sourcePath + ")", kLogRuntime, kLogWarning);
        return ETokenDropResult::Failed;
    }
    storedName = folder + storedName;
    return ETokenDropResult::Copied;
}
