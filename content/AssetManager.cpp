/*
 * Keeps the named assets of the ruleset, extensions and campaign, with frames, fonts and icons
 * passed on to gResourceTable. Registering can set off further work: a portrait is combined with
 * every portrait set into icons and tokens, so the sets and their mask icons must be there first,
 * and a replaced token prototype is exchanged wherever it is held. On the host, image folders are
 * matched with database nodes and token folders with the registered prototypes. The free functions
 * at the end exchange token paths and portrait digests between host and clients.
 */
#include "content/AssetManager.h"

#include "base/Log.h"
#include "base/SafePath.h"
#include "content/DieShape.h"
#include "content/ExtensionManager.h"
#include "content/RulesetManager.h"
#include "content/TokenBagView.h"
#include "content/TokenPrototype.h"
#include "content/TokenPrototypeHolders.h"
#include "io/FileUtil.h"
#include "platform/TextCodec.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"
#include "render/Bitmap.h"
#include "render/ResourceTable.h"
#include "windows/Cursor.h"
#include "windows/DesktopPanel.h"
#include "windows/DragDataSeam.h"
#include "windows/HotKeyBar.h"
#include "windows/WindowClass.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <utility>

// The seam is created on first use, so it can be reached during static initialisation too.
// updateImageFolders() does nothing while no database is installed.
CSeam<IImageFolderDatabase>& imageFolderDatabaseSeam()
{
    static CSeam<IImageFolderDatabase> seam;
    return seam;
}

// Constructed before main() starts, so its constructor must not depend on anything set up later.
CAssetManager gAssetManager;
std::shared_ptr<CBitmapFrame> gLoadScreenFrame1;
std::shared_ptr<CBitmapFrame> gLoadScreenFrame2;
std::shared_ptr<CTextState> gLoadScreenFont;

namespace
{
// Set by keepLoadResources() and read by pickLoadingText().
std::vector<std::string> gLoadingTexts;

const char* const kDefaultFont = "defaultstringcontrol";

bool isRegularFile(const std::string& path)
{
    // lstat does not follow links, so a symbolic link does not count as a regular file, and
    // neither does a path that is missing.
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Regular files below base + relative, as relative + "/" + path with "/" separators.
void collectFiles(const std::string& base, const std::string& relative, std::set<std::string>& out)
{
    // The set sorts the paths, which makes the order independent of the directory listing.
    forEachFileBelow(base, relative,
                     [&out](const std::string& path, const std::string&) { out.insert(path); });
}

// An empty user name sends without a named receiver; this is how a client's portrait request
// leaves requestIdentityPortrait().
void sendToUser(CNetMessage& message, const std::string& user)
{
    if (user.empty())
        CNetManager::send(message, nullptr);
    else
        CNetManager::sendToUser(message, CNetUser::findOrCreate(user));
}

void receiveTokenLibrary(CNetMessage& message, CNetUser&)
{
    handleTokenLibraryMessage(message);
}

void receivePortraitRequest(CNetMessage& message, CNetUser& sender)
{
    // Passes on only the sender's name, which is what the reply is addressed to.
    handlePortraitRequestMessage(message, sender.getName());
}
} // namespace

// Calls visit for each regular file below the folder, with its path relative to base and its full
// path. The files come in the order of the directory listing, not sorted.
void forEachFileBelow(const std::string& base, const std::string& relative, const FileVisitor& visit)
{
    DIR* dir = opendir((base + relative).c_str());
    // A folder that is missing or cannot be read counts as empty and is not reported.
    if (dir == nullptr)
    {
        return;
    }
    // The listing tells each entry's kind on most file systems; only the others are asked with lstat.
    std::vector<std::pair<std::string, unsigned char>> entries;
    while (dirent* entry = readdir(dir))
    {
        // Leaves out hidden entries and also "." and "..", which would make the recursion endless.
        if (entry->d_name[0] != '.')
        {
            entries.emplace_back(entry->d_name, entry->d_type);
        }
    }
    // Closed before the recursion, so a deep tree does not keep one directory handle open per
    // level.
    closedir(dir);
    for (const auto& [name, type] : entries)
    {
        std::string childRelative = relative + "/" + name;
        std::string full = base + childRelative;
        bool isDirectory = type == DT_DIR;
        bool isRegular = type == DT_REG;
        if (type == DT_UNKNOWN)
        {
            struct stat st;
            // An entry that has disappeared since the listing is skipped.
            if (lstat(full.c_str(), &st) != 0)
            {
                continue;
            }
            isDirectory = S_ISDIR(st.st_mode);
            isRegular = S_ISREG(st.st_mode);
        }
        // A symbolic link is neither a directory nor a regular file here, so links are not
        // followed and cannot lead the walk in circles.
        if (isDirectory)
        {
            forEachFileBelow(base, childRelative, visit);
        }
        else if (isRegular)
        {
            visit(childRelative, full);
        }
    }
}

CSeam<IPortraitSource>& portraitSourceSeam()
{
    // Created on first use, like the seam for the image folders.
    static CSeam<IPortraitSource> seam;
    return seam;
}

CAssetManager::CAssetManager()
{
    // The handlers are static functions or wrappers without captures, so they hold no pointer to
    // this object.
    CNetManager::setMessageHandler("TLIBR", receiveTokenLibrary);
    CNetManager::setMessageHandler("CHPRQ", receivePortraitRequest);
    CNetManager::setMessageHandler("TOKHQ", CTokenPrototype::handleTOKHQ);
    CNetManager::setMessageHandler("TOKHR", [](CNetMessage& message, CNetUser&)
                                   { CTokenPrototype::handleTOKHR(message); });
    // Every slot starts with the default font; reset() restores the same state.
    for (std::string& font : m_formattedTextFonts)
    {
        font = kDefaultFont;
    }
}

CAssetManager::~CAssetManager() = default;

std::vector<std::string> CAssetManager::getDieShapeNames() const
{
    std::vector<std::string> names;
    names.reserve(m_dieShapes.size());
    for (const auto& entry : m_dieShapes)
        names.push_back(entry.first);
    return names;
}

void CAssetManager::repositionDieShapes()
{
    for (const auto& entry : m_dieShapes)
        if (entry.second)
            entry.second->updateScreenPosition();
}

CBitmapFrame* CAssetManager::findFrame(const std::string& name) const
{
    return gResourceTable.findFrame(name);
}

CTextState* CAssetManager::findFont(const std::string& name) const
{
    return gResourceTable.findFont(name);
}

CBitmap* CAssetManager::findIcon(const std::string& name) const
{
    return gResourceTable.findIcon(name);
}

CTemplate* CAssetManager::findTemplate(const std::string& name) const
{
    return findRegistered(m_templates, name);
}

// Returns a borrowed pointer, or null. For "-d6" the full name is tried first and then "d6"; a
// lone "-" has no positive form to fall back on.
CDieShape* CAssetManager::findDieShape(const std::string& name) const
{
    if (CDieShape* shape = findRegistered(m_dieShapes, name))
    {
        return shape;
    }
    // A negative die that is not registered as such is the positive one.
    if (name.size() > 1 && name[0] == '-')
    {
        return findRegistered(m_dieShapes, name.substr(1));
    }
    return nullptr;
}

// Finds a prototype by its exact path or, for a path ending in "@*", the first one whose path has
// the same part before the "@". Null when there is none.
std::shared_ptr<CTokenPrototype> CAssetManager::findTokenPrototypeShared(const std::string& path) const
{
    if (path.empty())
    {
        return nullptr;
    }
    auto found = m_tokenPrototypes.find(path);
    if (found != m_tokenPrototypes.end())
    {
        return found->second;
    }
    size_t at = path.find('@');
    // The star must be all that follows the first "@"; anything else after it is matched only as
    // an exact path.
    if (at != std::string::npos && path.compare(at + 1, std::string::npos, "*") == 0)
    {
        std::string prefix = path.substr(0, at + 1);
        // The map is sorted, so the first key not below the prefix either begins with it or no key
        // does. For "orc@*" the prefix is "orc@", and of "orc@A" and "orc@B" the first is taken.
        auto candidate = m_tokenPrototypes.lower_bound(prefix);
        if (candidate != m_tokenPrototypes.end() && candidate->first.compare(0, prefix.size(), prefix) == 0)
        {
            return candidate->second;
        }
    }
    return nullptr;
}

CTokenPrototype* CAssetManager::findTokenPrototype(const std::string& path) const
{
    // The pointer is borrowed; whoever needs it beyond the next change of the registry should use
    // the shared form.
    return findTokenPrototypeShared(path).get();
}

std::string CAssetManager::getStringResource(const std::string& name) const
{
    if (name.empty())
    {
        return {};
    }
    auto found = m_stringResources.find(name);
    // An unknown name gives an empty text, the same as a resource that is empty.
    return found == m_stringResources.end() ? std::string() : found->second;
}

std::string CAssetManager::getStringResourceOr(const char* name, const char* fallback) const
{
    std::string text = name ? getStringResource(name) : std::string();
    // A resource that exists but is empty also gets the fallback. Without a fallback the result
    // stays empty.
    if (text.empty() && fallback != nullptr)
    {
        return fallback;
    }
    return text;
}

std::string CAssetManager::pickExistingIcon(const char* first, const char* second, const char* third) const
{
    // The order of the arguments is the order of preference, and null names are skipped.
    for (const char* name : {first, second, third})
    {
        if (name != nullptr && findIcon(name) != nullptr)
        {
            return name;
        }
    }
    return {};
}

std::vector<std::string> CAssetManager::getIdentityPortraitNames() const
{
    std::vector<std::string> names;
    for (const auto& entry : m_identityPortraits)
    {
        names.push_back(entry.first);
    }
    return names;
}

// Loads a script's text through a cache kept per ruleset or per extension. A file that the
// extension lacks is looked for in the ruleset.
bool CAssetManager::getScriptText(const std::string& rulesetName, const std::string& extensionName,
                                  const std::string& fileName, std::string& text)
{
    if (fileName.empty())
    {
        return false;
    }
    std::string ruleset = rulesetName.empty() ? gRulesetManager.getSessionRulesetName() : rulesetName;
    // operator[] creates the cache when it is missing, so the reference is valid for the store at
    // the end as well.
    auto& cache = extensionName.empty() ? m_rulesetScripts[ruleset] : m_extensionScripts[extensionName];
    auto cached = cache.find(fileName);
    if (cached != cache.end())
    {
        text = cached->second;
        if (!extensionName.empty())
            CExtensionManager::addExtensionFile(extensionName, fileName);
        else
            CRulesetManager::addRulesetFile(ruleset, fileName);
        return true;
    }
    // With an empty extension name nothing is opened here and the ruleset branch below does the
    // work.
    bool found =
        !extensionName.empty() && CExtensionManager::openExtensionFile(extensionName, fileName, text);
    if (found)
        CExtensionManager::addExtensionFile(extensionName, fileName);
    if (!found)
    {
        // The fallback for extensions. A text found here is still cached under the extension's
        // name.
        found = CRulesetManager::openRulesetFile(ruleset, fileName, text);
        if (found)
            CRulesetManager::addRulesetFile(ruleset, fileName);
    }
    if (!found)
    {
        if (!extensionName.empty())
        {
            logMessage("Could not load script file (Extension: " + extensionName + ") (" + fileName + ")",
                       kLogRuleset, kLogWarning);
        }
        else
        {
            logMessage("Could not load script file (Ruleset: " + rulesetName + ") (" + fileName + ")",
                       kLogRuleset, kLogWarning);
        }
        // A failure is not cached, so the next call looks for the file again.
        return false;
    }
    cache[fileName] = text;
    return true;
}

void CAssetManager::registerFrame(const std::string& name, std::shared_ptr<CBitmapFrame> frame)
{
    // The table takes over the caller's reference.
    gResourceTable.registerFrame(name, std::move(frame));
}

void CAssetManager::registerFont(const std::string& name, std::shared_ptr<CTextState> font)
{
    gResourceTable.registerFont(name, std::move(font));
}

void CAssetManager::registerIcon(const std::string& name, std::shared_ptr<CBitmap> icon)
{
    gResourceTable.registerIcon(name, std::move(icon));
}

void CAssetManager::registerDieShape(const std::string& name, std::shared_ptr<CDieShape> shape)
{
    registerByName(m_dieShapes, name, std::move(shape));
}

void CAssetManager::registerTemplate(const std::string& name, std::shared_ptr<CTemplate> templ)
{
    registerByName(m_templates, name, std::move(templ));
}

// Stores the portrait and brings the icons made from it up to date: a bitmap builds them, null
// removes them.
void CAssetManager::registerIdentityPortrait(const std::string& identity, std::shared_ptr<CBitmap> portrait)
{
    if (identity.empty())
    {
        return;
    }
    // Taken before the move, which leaves portrait empty.
    CBitmap* bitmap = portrait.get();
    registerByName(m_identityPortraits, identity, std::move(portrait));
    if (bitmap != nullptr)
    {
        buildIdentityIcons(identity, bitmap);
    }
    else
    {
        removeIdentityIcons(identity);
    }
}

// Puts the portrait, cut out by the mask's alpha, over an optional base picture. False only when
// the mask has no area. The pixel arrays must hold width times height entries, since they are
// indexed without checks.
bool CAssetManager::composePortraitPixels(const SPixelImage& portrait, const SPixelImage* base,
                                          const SPixelImage& mask, SPixelImage& result)
{
    if (mask.width <= 0 || mask.height <= 0)
    {
        return false;
    }
    int baseWidth = base ? base->width : 0;
    int baseHeight = base ? base->height : 0;
    // Large enough for both pictures, so neither the mask nor the base is cut off.
    result.width = std::max(mask.width, baseWidth);
    result.height = std::max(mask.height, baseHeight);
    // Starts fully transparent, which is what remains wherever neither the base nor the mask
    // covers a pixel.
    result.pixels.assign(static_cast<size_t>(result.width) * result.height, 0);
    if (base != nullptr)
    {
        for (int y = 0; y < baseHeight; ++y)
        {
            // Copied row by row because the rows of the result may be longer than those of the
            // base. The base lies at the top left.
            std::copy_n(base->pixels.begin() + static_cast<size_t>(y) * baseWidth, baseWidth,
                        result.pixels.begin() + static_cast<size_t>(y) * result.width);
        }
    }
    // Centres the mask: one 40 pixels wide in a result of 50 starts at x = 5.
    int offsetX = (result.width - mask.width) / 2;
    int offsetY = (result.height - mask.height) / 2;
    // Scaled to the size of the mask, so the same index fits both pictures in the loop.
    SPixelImage scaled = CBitmap::rescalePixels(portrait, mask.width, mask.height);
    for (int y = 0; y < mask.height; ++y)
    {
        for (int x = 0; x < mask.width; ++x)
        {
            // Only the mask's alpha decides how much of the portrait shows; its colours and the
            // portrait's own alpha are not used.
            uint32_t alpha = mask.pixels[static_cast<size_t>(y) * mask.width + x] >> 24;
            uint32_t source = scaled.pixels[static_cast<size_t>(y) * mask.width + x];
            uint32_t& target = result.pixels[static_cast<size_t>(y + offsetY) * result.width + x + offsetX];
            // The alphas are added and capped at 255, so a mask over a solid base stays solid.
            uint32_t blended = std::min<uint32_t>(255, alpha + (target >> 24)) << 24;
            // The shifts 0, 8 and 16 are the three colour channels; the alpha above them is
            // already set.
            for (int shift = 0; shift <= 16; shift += 8)
            {
                uint32_t p = (source >> shift) & 0xFF;
                uint32_t r = (target >> shift) & 0xFF;
                // Example: portrait 200, base 100 and alpha 128 give (25600 + 12700) / 256 = 149.
                // The result is at most 254, so it cannot spill into the next channel.
                blended |= ((p * alpha + r * (255 - alpha)) / 256) << shift;
            }
            target = blended;
        }
    }
    return true;
}

// Makes one icon per portrait set from the portrait, and a token as well where the set asks for
// one.
void CAssetManager::buildIdentityIcons(const std::string& identity, CBitmap* portrait)
{
    const SBitmapAccess gBitmapAccess = getBitmapAccess();
    // The bitmap functions may be missing; without reading and creating there is nothing to build.
    if (gBitmapAccess.readPixels == nullptr || gBitmapAccess.createBitmap == nullptr)
    {
        return;
    }
    SPixelImage portraitPixels;
    if (!gBitmapAccess.readPixels(portrait, portraitPixels))
    {
        return;
    }
    for (const auto& [setName, set] : m_portraitSets)
    {
        SPixelImage mask;
        CBitmap* maskIcon = findIcon(set.maskIcon);
        // A set whose mask cannot be found or read is skipped, and the others are still built.
        if (maskIcon == nullptr || !gBitmapAccess.readPixels(maskIcon, mask))
        {
            continue;
        }
        SPixelImage base;
        CBitmap* baseIcon = findIcon(set.baseIcon);
        // The base is optional: without it the portrait is composed onto a transparent ground.
        bool haveBase = baseIcon != nullptr && gBitmapAccess.readPixels(baseIcon, base);
        SPixelImage composed;
        if (!composePortraitPixels(portraitPixels, haveBase ? &base : nullptr, mask, composed))
        {
            continue;
        }
        // removeIdentityIcons() builds the same name and portraitTokenIdentity() takes it apart,
        // so the three must agree on its form.
        std::string iconName = "portrait_" + identity + "_" + setName;
        CBitmap* existing = findIcon(iconName);
        if (existing != nullptr && gBitmapAccess.writePixels != nullptr)
        {
            // In place, so that everything showing the icon shows the new picture.
            gBitmapAccess.writePixels(existing, composed);
        }
        else
        {
            registerIcon(iconName, gBitmapAccess.createBitmap(composed));
        }
        if (set.createToken)
        {
            std::shared_ptr<CTokenPrototype> prototype = CTokenPrototype::findOrCreate(iconName);
            if (prototype)
            {
                prototype->setBitmap(gBitmapAccess.createBitmap(composed).get());
            }
        }
    }
}

// Goes through all sets, whether or not they make tokens; registering null for a token that does
// not exist changes nothing.
void CAssetManager::removeIdentityIcons(const std::string& identity)
{
    for (const auto& entry : m_portraitSets)
    {
        std::string iconName = "portrait_" + identity + "_" + entry.first;
        registerIcon(iconName, nullptr);
        registerTokenPrototype(iconName, nullptr, true);
    }
}

void CAssetManager::registerPortraitSet(const std::string& name, const std::string& baseIcon,
                                        const std::string& maskIcon, bool createToken)
{
    // The mask is required and the base may be empty. The set is only stored here: portraits
    // registered earlier get no icons for it.
    if (name.empty() || maskIcon.empty())
    {
        return;
    }
    m_portraitSets[name] = SPortraitSet{maskIcon, baseIcon, createToken};
}

void CAssetManager::setStringResource(const std::string& name, const std::string& text)
{
    if (!name.empty())
    {
        // A later text replaces an earlier one with the same name.
        m_stringResources[name] = text;
    }
}

// Adds, replaces or, with a null prototype, removes the entry for a path. With tokenBag false the
// new prototype is not put into the bag, which suits callers that refresh the whole bag
// themselves.
void CAssetManager::registerTokenPrototype(const std::string& path,
                                           std::shared_ptr<CTokenPrototype> prototype, bool tokenBag)
{
    if (path.empty())
    {
        return;
    }
    auto found = m_tokenPrototypes.find(path);
    if (found != m_tokenPrototypes.end())
    {
        // Registering the same prototype again would otherwise take it away from its holders and
        // give it back.
        if (found->second == prototype)
        {
            return;
        }
        // The entry goes first: a holder that lets go of the last reference to a module's prototype
        // unregisters it again, and must find nothing left to replace.
        const std::shared_ptr<CTokenPrototype> old = std::move(found->second);
        m_tokenPrototypes.erase(found);
        // The drag data at the cursor and on the hot keys, and the placed tokens take the new prototype
        // (or let go of the old one); the token bag is rebuilt below.
        mouseCursor().replaceTokenPrototype(old.get(), prototype);
        for (int bank = 0; bank < CHotKeyBar::kBanks; ++bank)
        {
            for (int key = 0; key < CHotKeyBar::kKeys; ++key)
            {
                // Empty hot keys have no data. A null prototype is passed on as well and tells the
                // holder that the old one is gone.
                if (IDragDropData* data = gHotKeyBar.slot(bank, key))
                    data->replaceTokenPrototype(old.get(), prototype);
            }
        }
        if (ITokenPrototypeHolders* holders = tokenPrototypeHoldersSeam().get())
            holders->replaceTokenPrototype(old.get(), prototype);
        // The bag holds its pictures without retaining them: it lets go of the old one in every case.
        if (ITokenBagView* bag = tokenBagView())
            bag->removePrototype(old.get());
    }
    if (prototype)
    {
        // Taken before the move into the map, because the bag needs the plain pointer afterwards.
        CTokenPrototype* added = prototype.get();
        m_tokenPrototypes.emplace(path, std::move(prototype));
        if (ITokenBagView* bag = tokenBagView(); bag && tokenBag)
            bag->addPrototype(added);
    }
}

void CAssetManager::removeModuleTokens(const std::string& moduleName)
{
    // Collected first, because unregister() changes the map and would break a loop over it. The
    // shared pointers also keep each prototype alive through its own call.
    std::vector<std::shared_ptr<CTokenPrototype>> matching;
    for (const auto& entry : m_tokenPrototypes)
    {
        if (entry.second->getModuleName() == moduleName)
        {
            matching.push_back(entry.second);
        }
    }
    for (const auto& prototype : matching)
    {
        prototype->unregister();
    }
    // One refresh after the loop covers all the removed prototypes.
    refreshTokenBag();
}

// Returns the manager to its defaults and drops what a ruleset registered. Token prototypes are
// not part of it; clearTokenPrototypes() handles them.
void CAssetManager::reset()
{
    m_shortcutIcon.clear();
    m_shortcutIconPublic.clear();
    m_shortcutHotSpotX = 0;
    m_shortcutHotSpotY = 0;
    m_selectionColor = 0xC0FFFFFF;
    // The fonts go back to the default name instead of an empty one, as in the constructor.
    for (std::string& font : m_formattedTextFonts)
    {
        font = kDefaultFont;
    }
    for (std::string& icon : m_linkIcons)
    {
        icon.clear();
    }
    clearDesktopPanels();
    m_identityPortraits.clear();
    gResourceTable.clear();
    m_dieShapes.clear();
    clearWindowClasses();
    m_templates.clear();
    m_portraitSets.clear();
    // With both script caches empty, getScriptText() reads changed files again.
    m_rulesetScripts.clear();
    m_extensionScripts.clear();
}

// Floaters on the desktop keep the pictures they hold: they outlive reloads and mode switches.
void CAssetManager::clearTokenPrototypes()
{
    // The refresh has to follow at once, since the token bag does not keep the prototypes alive.
    m_tokenPrototypes.clear();
    refreshTokenBag();
}

// Gets the portrait of an identity that has none yet. A client looks for a local copy and also
// asks over the network, while a host or local session just loads it.
void CAssetManager::requestIdentityPortrait(const std::string& identity)
{
    if (identity.empty() || m_identityPortraits.count(identity) != 0)
    {
        return;
    }
    if (CNetManager::isClient())
    {
        portraitSourceSeam()->loadPortrait(identity, "", false);
        // Sent whatever the local load found, so the client learns the digest of the portrait its
        // host has.
        CNetMessage message;
        buildPortraitRequestMessage(message, identity);
        sendToUser(message, "");
    }
    else if (gSession.getNetMode() == kNetModeHost || gSession.getNetMode() == kNetModeLocal)
    {
        portraitSourceSeam()->loadPortrait(identity, identity, true);
    }
}

// Finds the identity in an icon name made by buildIdentityIcons(), or returns an empty string if
// the path is not the name of a portrait token.
std::string CAssetManager::portraitTokenIdentity(const std::string& path) const
{
    static const std::string kPrefix = "portrait_";
    if (path.compare(0, kPrefix.size(), kPrefix) != 0)
    {
        return std::string();
    }
    std::string identity;
    size_t longestSet = 0;
    for (const auto& [setName, set] : m_portraitSets)
    {
        const std::string suffix = "_" + setName;
        // Set names may contain "_", so the longest match wins. With the sets "small" and
        // "very_small", "portrait_id7_very_small" gives "id7" and not "id7_very". The length test
        // also makes sure that at least one character is left for the identity.
        if (!set.createToken || setName.size() <= longestSet ||
            path.size() <= kPrefix.size() + suffix.size() ||
            path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
        {
            continue;
        }
        identity = path.substr(kPrefix.size(), path.size() - kPrefix.size() - suffix.size());
        longestSet = setName.size();
    }
    return identity;
}

// Matches the nodes of each image folder with the files on disk: nodes whose file is gone are
// deleted, and images without a node get one. force overrides only the switch for the check, not
// the other conditions.
void CAssetManager::updateImageFolders(bool force)
{
    if (!CNetManager::isHost() || (!m_imageCheckEnabled && !force) ||
        imageFolderDatabaseSeam().get() == nullptr || m_campaignFolder.empty())
    {
        return;
    }
    std::string campaign = m_campaignFolder;
    // The slash is needed because relative paths are appended directly and cut off again by the
    // length of campaign. back() is allowed here since an empty folder was ruled out above.
    if (campaign.back() != '/')
    {
        campaign += '/';
    }
    for (const SImageUpdateFolder& folder : m_imageUpdateFolders)
    {
        // The folder comes from the ruleset: it may only name something inside the campaign folder.
        std::string imageFolder;
        if (!normaliseRelativePath(folder.folder, imageFolder))
        {
            logMessage("Refused unsafe path (" + folder.folder + ")", kLogRuleset, kLogError);
            continue;
        }
        // Only files that no node names yet are opened to see whether they are images.
        std::set<std::string> files;
        collectFiles(campaign, imageFolder, files);
        bool changed = false;
        // Each node that still has its file takes that file out of the set, so what is left
        // afterwards are the files without a node.
        for (const SImageFolderNode& child :
             imageFolderDatabaseSeam()->listChildren(folder.rootNode, folder.field))
        {
            // A node without a picture does not come from a file and is left alone.
            if (child.imagePath.empty())
            {
                continue;
            }
            if (files.erase(child.imagePath) != 0)
            {
                continue;
            }
            // Stored paths lie in the campaign folder: a file there keeps its node. Paths written on
            // Windows may use "\" and another letter case.
            std::string relative;
            if (normaliseRelativePath(child.imagePath, relative))
            {
                // Finds the real spelling on disk: a stored "Images\Orc.PNG" can match the file
                // "images/orc.png".
                std::string found = resolvePathIgnoringCase(campaign, relative);
                if (isRegularFile(found))
                {
                    // Removed under its real spelling, or the file would get a second node below.
                    files.erase(found.substr(campaign.size()));
                    continue;
                }
            }
            // No regular file in the campaign folder belongs to this path any more.
            imageFolderDatabaseSeam()->deleteChild(folder.rootNode, child.name);
            changed = true;
        }
        for (const std::string& path : files)
        {
            // Decided by the content and not by the extension; other files are left without a
            // node.
            if (!isImageFileByContent(campaign + path))
            {
                continue;
            }
            std::string name;
            // Without a field for the name the child is added with an empty one.
            if (!folder.nameField.empty())
            {
                std::string extension;
                splitFilePath(path, nullptr, &name, &extension, nullptr);
                // The record's name is text the lists show; the picture's path stays the file's own bytes.
                name = qmplat::pathForDisplay(name);
            }
            imageFolderDatabaseSeam()->addImageChild(folder.rootNode, folder.field, path, folder.nameField,
                                                     name);
            changed = true;
        }
        // At most one announcement per folder, and none when nothing has changed.
        if (changed)
        {
            imageFolderDatabaseSeam()->announceChildUpdate(folder.rootNode);
        }
    }
}

// Compares the registered tokens with the token folders by marking and sweeping: the folder tokens
// lose their confirmation, the scans look at the folders again, and whatever is still unconfirmed
// is removed.
void CAssetManager::rescanTokenFolders()
{
    if (!CNetManager::isHost())
    {
        return;
    }
    for (const auto& entry : m_tokenPrototypes)
    {
        ETokenPrototypeKind kind = entry.second->getKind();
        // Only kinds that come from these folders are marked; the others keep the state they had.
        if (kind == kTokenKindShared || kind == kTokenKindHost || kind == kTokenKindCampaign)
        {
            entry.second->setConfirmed(false);
        }
    }
    // The sweep below relies on the scans confirming each token that is still there.
    CTokenPrototype::scanFolder("tokens/shared", kTokenKindShared, "tokens/shared");
    CTokenPrototype::scanFolder("tokens/host", kTokenKindHost, "tokens/host");
    if (!m_campaignName.empty())
    {
        // The folder on disk uses the encoded campaign name, while the last argument is the same
        // for every campaign.
        CTokenPrototype::scanFolder("campaigns/" + encodeFileName(m_campaignName) + "/tokens",
                                    kTokenKindCampaign, "campaign/tokens");
    }
    // The paths are collected first because registerTokenPrototype() erases from the map that this
    // loop walks.
    std::vector<std::string> unconfirmed;
    for (const auto& entry : m_tokenPrototypes)
    {
        if (!entry.second->isConfirmed())
        {
            unconfirmed.push_back(entry.first);
        }
    }
    // The token bag is rebuilt once below, not once per prototype that went away.
    for (const std::string& path : unconfirmed)
    {
        registerTokenPrototype(path, nullptr, false);
    }
    refreshTokenBag();
}

// Takes the load screen's resources out of the table, so that they survive the clearing in
// reset(). Each frame and the font are taken once and then kept, while the texts are replaced on
// every call.
void CAssetManager::keepLoadResources(const std::string& frame1, const std::string& frame2,
                                      const std::string& font, const std::vector<std::string>& texts)
{
    if (!gLoadScreenFrame1 && !frame1.empty())
        gLoadScreenFrame1 = gResourceTable.takeFrame(frame1);
    if (!gLoadScreenFrame2 && !frame2.empty())
        gLoadScreenFrame2 = gResourceTable.takeFrame(frame2);
    if (!gLoadScreenFont && !font.empty())
        gLoadScreenFont = gResourceTable.takeFont(font);
    gLoadingTexts = texts;
}

std::string pickLoadingText()
{
    // Also keeps the modulo below from dividing by zero.
    if (gLoadingTexts.empty())
    {
        return {};
    }
    return gLoadingTexts[static_cast<size_t>(std::rand()) % gLoadingTexts.size()];
}

void refreshTokenBag()
{
    // The bag is optional; without one there is nothing to refresh.
    if (ITokenBagView* bag = tokenBagView())
        bag->refreshBag();
}

void buildTokenLibraryMessage(CNetMessage& message, const std::string& prototypePath)
{
    message.setCode("TLIBR");
    // Carries only the path, from which the receiver finds or creates its own prototype.
    message.writeString(prototypePath);
}

void buildPortraitRequestMessage(CNetMessage& message, const std::string& identity)
{
    // The request holds just the identity; the answer is built by buildPortraitDigestMessage().
    message.setCode("CHPRQ");
    message.writeString(identity);
}

// Sends a digest in place of the picture. The digest must point to CNetMessage::kDigestSize bytes,
// the size of the buffers that the callers pass.
void buildPortraitDigestMessage(CNetMessage& message, const std::string& identity, const uint8_t* digest)
{
    message.setCode("CHPRR");
    message.writeString(identity);
    message.writeDigest(digest);
}

void sendTokenLibraryToClient(const std::string& user)
{
    // One message per shared prototype, in path order.
    for (const auto& entry : gAssetManager.getTokenPrototypes())
    {
        // Host and campaign tokens are left out, so their paths are not sent from here.
        if (entry.second->getKind() == kTokenKindShared)
        {
            CNetMessage message;
            buildTokenLibraryMessage(message, entry.first);
            sendToUser(message, user);
        }
    }
}

void sendPortraitsToClient(const std::string& user)
{
    for (const std::string& identity : gAssetManager.getIdentityPortraitNames())
    {
        uint8_t digest[CNetMessage::kDigestSize];
        // A portrait without a digest is skipped, and the remaining ones are still sent.
        if (portraitSourceSeam()->portraitDigest(identity, digest))
        {
            CNetMessage message;
            buildPortraitDigestMessage(message, identity, digest);
            sendToUser(message, user);
        }
    }
}

void handleTokenLibraryMessage(CNetMessage& message)
{
    std::string path = message.readString();
    // Tested after the read, so a message that was too short is caught here as well as an empty
    // path.
    if (message.isBad() || path.empty())
    {
        logMessage("Bad token library message dropped", kLogNetwork, kLogWarning);
        return;
    }
    // The result is not needed: the call is made so that the prototype exists in the registry.
    CTokenPrototype::findOrCreate(path);
}

// Answers a portrait request with the digest of that identity's portrait. A damaged request or one
// without an identity is logged and dropped.
void handlePortraitRequestMessage(CNetMessage& message, const std::string& user)
{
    std::string identity = message.readString();
    if (message.isBad() || identity.empty())
    {
        logMessage("Bad portrait request dropped", kLogNetwork, kLogWarning);
        return;
    }
    uint8_t digest[CNetMessage::kDigestSize];
    // An identity without a known portrait gets no answer at all, so the asking side must not wait
    // for one.
    if (portraitSourceSeam()->portraitDigest(identity, digest))
    {
        CNetMessage reply;
        buildPortraitDigestMessage(reply, identity, digest);
        sendToUser(reply, user);
    }
}
