/*
 * Implements the image value of a database node: a base picture under a mask and a drawing layer,
 * with grid, links, tokens and pointers. States read from XML or a message pass through setState,
 * which drops bitmaps that no longer match and may call loadLayers. The host loads layers from its
 * files for the first view and saves them when the last one goes. A client requests the picture
 * and the layer snapshots from the host, and work that needs the picture waits in queues. Local
 * changes end in notifyImageChanged, which on the host sends the value to its holders.
 */
#include "images/ImageValue.h"

#include "base/Log.h"
#include "base/SafePath.h"
#include "base/Session.h"
#include "base/Util.h"
#include "content/Module.h"
#include "content/ModuleManager.h"
#include "database/CampaignDatabase.h"
#include "database/DataBaseExportInfo.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseXml.h"
#include "database/ModuleImport.h"
#include "database/NodePathRemap.h"
#include "images/ImageView.h"
#include "images/PointerInstance.h"
#include "images/TokenInstance.h"
#include "images/TokenInterface.h"
#include "io/BackgroundFileWrite.h"
#include "io/DataFile.h"
#include "io/DataNode.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"
#include "render/Bitmap.h"
#include "render/MaskFile.h"
#include "windows/WindowClass.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

namespace
{
// These prefixes are part of the stored names, and names from peers and names about to be deleted
// are checked against them. Changing one makes existing names fail those checks.
const char* const kMaskFolder = "maskedimages/";
const char* const kDrawingFolder = "drawings/";
const char* const kDrawingPrefix = "drawings/drawing_";

std::string childText(CDataNode& element, const char* name)
{
    const char* text = element.getChildText(name);
    return text ? text : "";
}

bool hasChild(CDataNode& element, const char* name)
{
    return element.getChild(name) != nullptr;
}

std::string bareFileName(const std::string& path)
{
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name the host itself could have made for a file of that folder: relative, below the folder, no "..".
bool isOwnFileName(const std::string& name, const char* folder)
{
    std::string normal;
    if (!normaliseRelativePath(name, normal))
        return false;
    // A null folder accepts a relative path anywhere in the campaign, as base pictures are not
    // tied to one folder.
    return folder == nullptr || normal.rfind(folder, 0) == 0;
}

// The layer files a save is writing off the main loop: a database text taken meanwhile names them, as the
// save writes them before it.
std::set<std::string>& layerFilesBeingWritten()
{
    // saveLayerFile adds a name when it queues the file, and the file's written callback takes it
    // out again, whether or not the write succeeded.
    static std::set<std::string> names;
    return names;
}

// Layer files live in the host's campaign folder; without one there is nothing to look for.
bool layerFileWritten(const std::string& name)
{
    if (layerFilesBeingWritten().count(name))
        return true;
    std::string path;
    // Where the file cannot be looked up (on a client, without a campaign, or when the path is
    // refused) the answer is true, so that writeXml keeps the name instead of dropping it on a
    // guess.
    if (gSession.isClientMode() || gSession.getCampaignName().empty() ||
        !joinSafePath(gSession.getCampaignFolder(), name, path, kLogDatabase))
        return true;
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

void deleteCampaignFile(const std::string& name)
{
    std::string path;
    if (!joinSafePath(gSession.getCampaignFolder(), name, path, kLogDatabase))
        return;
    // A layer a save is writing off the main loop is written first, or it would come back.
    waitForCampaignFiles();
    std::error_code error;
    // The error_code form does not throw when the file cannot be removed, and the result is
    // ignored: a deletion is best effort.
    std::filesystem::remove(path, error);
}
} // namespace

SHexDimensions computeHexElementDimensions(int gridSize)
{
    // 30 degrees with pi taken as 3.14159, as stored maps were laid out with it.
    double a = std::tan(0.5235983333333333) * gridSize * 0.5;
    // Both values are cut to whole pixels: a grid size of 50 gives tan(30 degrees) * 25 = 14.43,
    // so 14, and 25. Rounding here instead would shift elements on stored maps.
    return {int(a), gridSize / 2};
}

void registerImageValue()
{
    setValueFactory(kValueImage,
                    [](CDataBaseNode* node) -> IDataBaseValue* { return new CImageValue(node); });
    registerImageMessages();
}

namespace
{
std::set<CImageValue*>& imageRegistry()
{
    // The set is never freed, so an image destroyed while statics are being torn down can still
    // take itself out of it.
    static auto* images = new std::set<CImageValue*>;
    return *images;
}
} // namespace

CImageValue::CImageValue(CDataBaseNode* node) : IDataBaseValue(node)
{
    CDXCore::registerObject(this);
    imageRegistry().insert(this);
}

CImageValue::~CImageValue()
{
    imageRegistry().erase(this);
    // The token container is a base class, so its own destructor would run after the members of
    // this class are gone. Destroying the tokens here means that a change they report still finds
    // the views.
    destroyAllTokens();
    CDXCore::unregisterObject(this);
}

const std::set<CImageValue*>& CImageValue::liveImages()
{
    // This is the live set, not a copy. A loop whose body can create or destroy images must walk a
    // copy and check each entry, as saveOpenLayers does.
    return imageRegistry();
}

bool CImageValue::isClientSide() const
{
    return gSession.isClientMode();
}

bool CImageValue::isHostSide() const
{
    return gSession.isHosting();
}

IDataBaseValue* CImageValue::clone() const
{
    // The names of the mask and the drawing are not passed on. Two values naming the same layer
    // file would let the deletion of one remove the file the other still uses.
    auto* copy = new CImageValue(getNode());
    copy->m_gridSize = m_gridSize;
    copy->m_gridOffsetX = m_gridOffsetX;
    copy->m_gridOffsetY = m_gridOffsetY;
    copy->m_baseName = m_baseName;
    copy->m_baseDigest = m_baseDigest;
    copy->m_width = m_width;
    copy->m_height = m_height;
    copy->m_links = m_links;
    return copy;
}

void CImageValue::copyStateFrom(const IDataBaseValue& other)
{
    // The type check must precede the cast, as other may be a value of any kind. The view set and
    // its count are taken over together because addView and removeView change them as a pair.
    if (other.getTypeId() != kValueImage)
        return;
    const auto& image = static_cast<const CImageValue&>(other);
    m_views = image.m_views;
    m_viewCount = image.m_viewCount;
}

std::string CImageValue::getPath() const
{
    CDataBaseNode* node = getNode();
    return node ? node->getFullPath(true) : std::string();
}

// --- the token container's owner ---

void CImageValue::onTokensChanged(bool fromNetwork)
{
    redrawViews();
    // A change that came from a peer is drawn but does not mark the node, as it is no edit made
    // here.
    if (!fromNetwork)
        markNodeModified();
}

bool CImageValue::isSharedWith(const std::string& userName) const
{
    CDataBaseNode* node = getNode();
    if (!node)
        return false;
    if (node->isPublic())
        return true;
    // A node that is not public needs a connected user: a name without a connection counts as not
    // shared, even if that user held the node before.
    CNetUser* user = CNetManager::findConnectedUser(userName);
    return user && node->isHolder(user);
}

bool CImageValue::isVisibleTo(const std::string& userName) const
{
    if (isSharedWith(userName))
        return true;
    CDataBaseNode* node = getNode();
    if (!node || !node->getModuleFlags())
        return false;
    // An image from a module is also visible without being shared: it is enough that one of the
    // module's data files is published to the user.
    const std::string module = getNodeModuleName(node);
    return std::any_of(std::begin(kModuleDataFiles), std::end(kModuleDataFiles),
                       [&](const SModuleDataFileName& file)
                       { return CModuleManager::isModuleFilePublished(userName, module, file.name); });
}

void CImageValue::sendValueToHolders()
{
    if (CDataBaseNode* node = getNode())
        node->sendToHolders(nullptr, false);
}

void CImageValue::collectLinkedPaths(std::set<std::string>& paths) const
{
    // Private links and links without a window class are left out. The set folds several links to
    // one record into a single path.
    for (const CImageLink& link : m_links)
        if (link.m_public && !link.m_windowClass.empty())
            paths.insert(link.m_recordName);
}

// --- names from peers ---

bool CImageValue::isAcceptableBaseName(const std::string& name)
{
    std::string normal;
    // An empty name means no picture and passes. A backslash is refused even if the normaliser
    // would accept it, so "images/town.jpg" can pass and "images\town.jpg" cannot.
    return name.empty() || (normaliseRelativePath(name, normal) && name.find('\\') == std::string::npos);
}

bool CImageValue::isAcceptableLayerName(EImageLayer layer, const std::string& name)
{
    if (name.empty())
        return true;
    const std::string prefix = layer == EImageLayer::Mask ? kMaskFolder : kDrawingPrefix;
    const std::string suffix = ".png";
    // The length test comes first because the lines below subtract these sizes. For a mask the
    // fixed parts take 13 + 4 characters, so "maskedimages/.png" (17) is refused and
    // "maskedimages/a.png" (18) goes on with the stem "a".
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    std::string stem = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // The stem must be a plain file name directly in the folder: a separator, a colon, ".." or an
    // embedded zero byte refuses it.
    return stem.find_first_of("/\\:") == std::string::npos && stem.find("..") == std::string::npos &&
           stem.find('\0') == std::string::npos;
}

// --- XML ---

void CImageValue::writeXml(CXmlOutput& out, const std::string& name, int indent,
                           CDataBaseExportInfo* exportInfo, const CNodePathRemap* remap) const
{
    // Writes the text as it is given, so names must go through escapeXml before they get here.
    // Numbers and fixed words need no escaping.
    auto element = [&](const char* tag, const std::string& text)
    {
        out.appendIndent(indent + 1);
        out << '<' << tag << '>' << text << "</" << tag << ">\n";
    };
    // An export leaves out an image without a picture altogether, including its links and tokens.
    if (exportInfo && m_baseName.empty())
        return;
    out.appendIndent(indent);
    out << '<' << name << " type=\"image\">\n";
    if (exportInfo)
    {
        // In an export the text holds the bare name and the archive gets the bytes under that same
        // name: "images/town.jpg" becomes "town.jpg" in both. Mask and drawing stay out of
        // exports.
        std::string bare = bareFileName(m_baseName);
        element("bitmap", escapeXml(bare));
        if (CDataFilePtr file = openCampaignDataFile(m_baseName); file && file->getBuffer())
            exportInfo->writeArchiveFile(bare, file->getBuffer(), file->getSize());
    }
    else
    {
        if (!m_baseName.empty())
            element("bitmap", escapeXml(m_baseName));
        // A layer whose file was never written is not named: the next start would find nothing there.
        if (!m_maskName.empty() && layerFileWritten(m_maskName))
            element("mask", escapeXml(m_maskName));
        if (!m_drawingName.empty() && layerFileWritten(m_drawingName))
            element("drawing", escapeXml(m_drawingName));
    }
    // Without a grid size the type, offsets and snap are not written either, so they come back as
    // zero on the next read.
    if (m_gridSize != 0)
    {
        if (m_gridType == 1 || m_gridType == 2)
            element("gridtype", m_gridType == 1 ? "hexcolumn" : "hexrow");
        element("gridsize", std::to_string(m_gridSize));
        element("gridoffset", std::to_string(m_gridOffsetX) + "," + std::to_string(m_gridOffsetY));
        // Just on or off is stored. The number behind "on" is chosen again in readXml from the
        // snap values set for square and hex grids.
        if (!exportInfo && m_gridSnap != 0)
            element("gridsnap", m_gridSnap == 1 ? "off" : "on");
    }
    if (!exportInfo)
    {
        const int mode = getDefaultOrientationMode();
        if (mode == 1 || mode == 2)
            element("tokenorientationmode", mode == 1 ? "rotation" : "facing");
        if (m_clientViewOn)
            element("clientview", std::to_string(m_clientView.left) + "," + std::to_string(m_clientView.top) +
                                      "," + std::to_string(m_clientView.right) + "," +
                                      std::to_string(m_clientView.bottom));
    }
    if (!m_links.empty())
    {
        out.appendIndent(indent + 1);
        out << "<shortcuts>\n";
        for (const CImageLink& link : m_links)
        {
            out.appendIndent(indent + 2);
            out << "<shortcut>\n";
            auto field = [&](const char* tag, const std::string& text)
            {
                out.appendIndent(indent + 3);
                out << '<' << tag << '>' << text << "</" << tag << ">\n";
            };
            if (link.m_public)
            {
                out.appendIndent(indent + 3);
                out << "<public />\n";
            }
            field("x", std::to_string(link.m_x));
            field("y", std::to_string(link.m_y));
            field("class", escapeXml(link.m_windowClass));
            std::string record = link.m_recordName;
            // The remap works on a copy of the name, so writing an export leaves the link itself
            // unchanged.
            if (remap)
                remap->remapPath(record, link.m_recordName, getNode());
            field("recordname", escapeXml(record));
            out.appendIndent(indent + 2);
            out << "</shortcut>\n";
        }
        out.appendIndent(indent + 1);
        out << "</shortcuts>\n";
    }
    {
        // Writing prunes targets of tokens that are gone, which changes nothing a reader would see.
        std::ostringstream tokens;
        const_cast<CImageValue*>(this)->CTokenContainer::writeXml(tokens, indent + 1, exportInfo);
        out << tokens.str();
    }
    writePointersXml(out, indent + 1, exportInfo != nullptr);
    out.appendIndent(indent);
    out << "</" << name << ">\n";
}

void CImageValue::readXml(CDataNode& given, CDataBaseImportInfo* import)
{
    const CDataNodePtr view = given.indexedView();
    // The element refers to what the view pointer holds, so the view has to live until the end of
    // the read.
    CDataNode& element = *view;
    SImageState state;
    state.baseName = childText(element, "bitmap");
    state.maskName = childText(element, "mask");
    state.drawingName = childText(element, "drawing");
    state.gridSize = int32_t(std::strtol(childText(element, "gridsize").c_str(), nullptr, 10));
    unsigned offsetX = 0;
    unsigned offsetY = 0;
    // Both offsets start at 0 and keep that where the text is missing or ends early: "12" gives 12
    // and 0. setState later reduces them to the grid size.
    std::sscanf(childText(element, "gridoffset").c_str(), "%u,%u", &offsetX, &offsetY);
    state.gridOffsetX = int32_t(offsetX);
    state.gridOffsetY = int32_t(offsetY);
    std::string type = childText(element, "gridtype");
    state.gridType = type == "hexcolumn" ? 1 : type == "hexrow" ? 2 : 0;
    std::string snap = childText(element, "gridsnap");
    state.gridSnap = snap == "on"    ? (state.gridType == 0 ? m_squareSnapValue : m_hexSnapValue)
                     : snap == "off" ? 1
                                     : 0;
    // Six directions for the two hex types and eight otherwise. This is the default, which a count
    // stored with the tokens replaces further down.
    state.orientationCount = state.gridType == 1 || state.gridType == 2 ? 6 : 8;
    std::string mode = childText(element, "tokenorientationmode");
    state.orientationMode = mode == "rotation" ? 1 : mode == "facing" ? 2 : 0;
    if (hasChild(element, "clientview"))
    {
        state.clientViewOn = true;
        std::sscanf(childText(element, "clientview").c_str(), "%d,%d,%d,%d", &state.clientView.left,
                    &state.clientView.top, &state.clientView.right, &state.clientView.bottom);
    }
    if (CDataNodePtr shortcuts = element.getChild("shortcuts"))
    {
        // The old links go just when the element is present; XML without shortcuts leaves the list
        // as it was.
        m_links.clear();
        for (CDataNodePtr link = shortcuts->getChild("shortcut"); link; link = shortcuts->nextNamedChild())
        {
            const char* windowClass = link->getChildText("class");
            const char* record = link->getChildText("recordname");
            const char* x = link->getChildText("x");
            const char* y = link->getChildText("y");
            // A shortcut lacking one of its four texts is skipped and the rest are still read.
            if (!windowClass || !record || !x || !y)
                continue;
            std::string recordName = record;
            std::string className = windowClass;
            // A name with a leading dot is relative to the data source of its window class:
            // ".id-1" with the source "notes" becomes "notes.id-1". If the class is not found, the
            // name stays as it is.
            if (!recordName.empty() && recordName[0] == '.')
                if (CWindowClass* found = findWindowClass(className))
                    recordName = found->m_dataSource + recordName;
            // Records of an imported module get its name, so "notes.id-1" from module "Keep"
            // becomes "notes.id-1@Keep". Web links and names that already carry a module are left
            // alone. This must follow the completion above, which puts text in front.
            if (className != "url" && import && !import->getModuleName().empty() &&
                recordName.find('@') == std::string::npos)
                recordName += "@" + import->getModuleName();
            addLink(-1, link->getChild("public") != nullptr, int32_t(std::strtol(x, nullptr, 10)),
                    int32_t(std::strtol(y, nullptr, 10)), className, recordName, true);
        }
    }
    if (CDataNodePtr tokens = element.getChild("tokens"))
    {
        CTokenContainer::readXml(tokens.get());
        // A count stored with the tokens (a script chose it) outlives the grid type's default.
        if (const char* count = tokens->getChildText("orientationcount"); count && *count)
            state.orientationCount = getOrientationCount();
    }
    if (CDataNodePtr pointers = element.getChild("pointers"))
        readPointersXml(*pointers);
    // Comes last so that tokens, links and pointers already exist when loading the layers limits
    // their positions to the picture and updates what the mask hides.
    setState(state);
}

// --- network form ---

void CImageValue::writeNetPayload(CNetMessage& message) const
{
    // readNetMessage takes the fields in exactly this order, and the client view rectangle is
    // present just when its flag is 1. Links, tokens and pointers are not part of it: sendToUser
    // sends them in messages of their own.
    message.writeString(m_baseName);
    message.writeDigest(m_baseDigest.data());
    message.writeString(m_maskName);
    message.writeString(m_drawingName);
    message.writeInt(m_gridSize);
    message.writeInt(m_gridType);
    message.writeInt(m_gridOffsetX);
    message.writeInt(m_gridOffsetY);
    message.writeInt(getDefaultOrientationMode());
    message.writeInt(getOrientationCount());
    message.writeInt(m_gridSnap);
    message.writeInt(m_clientViewOn ? 1 : 0);
    if (m_clientViewOn)
    {
        message.writeInt(m_clientView.left);
        message.writeInt(m_clientView.top);
        message.writeInt(m_clientView.right);
        message.writeInt(m_clientView.bottom);
    }
}

bool CImageValue::readNetMessage(CNetMessage& message)
{
    // Everything is read into a local state first, so a message that is cut short or refused
    // changes nothing in this value.
    SImageState state;
    state.baseName = message.readString();
    message.readDigest(state.digest.data());
    state.maskName = message.readString();
    state.drawingName = message.readString();
    state.gridSize = message.readInt();
    state.gridType = message.readInt();
    state.gridOffsetX = message.readInt();
    state.gridOffsetY = message.readInt();
    state.orientationMode = message.readInt();
    state.orientationCount = message.readInt();
    state.gridSnap = message.readInt();
    state.clientViewOn = message.readInt() != 0;
    if (state.clientViewOn)
    {
        state.clientView.left = message.readInt();
        state.clientView.top = message.readInt();
        state.clientView.right = message.readInt();
        state.clientView.bottom = message.readInt();
    }
    if (message.isBad())
        return false;
    // Names from a peer are confined: a base picture inside the campaign, layers in their own form.
    if (!isAcceptableBaseName(state.baseName) || !isAcceptableLayerName(EImageLayer::Mask, state.maskName) ||
        !isAcceptableLayerName(EImageLayer::Drawing, state.drawingName))
    {
        logMessage("image: Refused file names (" + state.baseName + ", " + state.maskName + ", " +
                       state.drawingName + ")",
                   kLogNetwork, kLogWarning);
        return false;
    }
    // An unknown grid type does not refuse the message but falls back to 0, the square grid.
    if (state.gridType < 0 || state.gridType > 2)
        state.gridType = 0;
    setState(state);
    return true;
}

void CImageValue::sendToUser(CNetUser* user) const
{
    if (!getNode())
        return;
    // The value goes first, so that links, tokens and pointers are sent after the image they
    // belong to. Links and the drawing lock are the host's to send.
    IDataBaseValue::sendToUser(user);
    bool host = isHostSide();
    if (host)
        sendPublicLinksToUser(user);
    CTokenContainer::sendAllToUser(user);
    CPointerContainer::sendAllToUser(user);
    if (host)
        sendDrawingLock(user);
}

// --- state ---

SImageState CImageValue::getState() const
{
    SImageState state;
    state.baseName = m_baseName;
    state.digest = m_baseDigest;
    state.maskName = m_maskName;
    state.drawingName = m_drawingName;
    state.gridType = m_gridType;
    state.gridSize = m_gridSize;
    state.gridOffsetX = m_gridOffsetX;
    state.gridOffsetY = m_gridOffsetY;
    state.gridSnap = m_gridSnap;
    state.orientationMode = getDefaultOrientationMode();
    state.orientationCount = getOrientationCount();
    state.clientViewOn = m_clientViewOn;
    state.clientView = m_clientView;
    return state;
}

void CImageValue::setState(const SImageState& state)
{
    // A bitmap survives while its name stays the same, so a change of the grid alone loads nothing
    // again. The base also depends on the digest, because new content can arrive under the old
    // name.
    if (state.baseName.empty() || state.baseName != m_baseName || state.digest != m_baseDigest)
        m_base.reset();
    m_baseName = state.baseName;
    m_baseDigest = state.digest;
    if (state.maskName.empty() || state.maskName != m_maskName)
        m_mask.reset();
    // A player's drawing without a name is the host's drawing the host had not named yet (made from the
    // same strokes, or from the snapshot it sent): the host's name for it leaves it as it is.
    const bool namesOwnDrawing = isClientSide() && m_drawingName.empty() && !state.drawingName.empty();
    if ((state.drawingName.empty() || state.drawingName != m_drawingName) && !namesOwnDrawing)
        m_drawing.reset();
    m_maskName = state.maskName;
    m_drawingName = state.drawingName;
    // Every state from a peer or a file passes here: its grid numbers are brought into range on the way in.
    const int gridSize = gridSizeInRange(state.gridSize);
    const int gridOffsetX = gridOffsetInRange(state.gridOffsetX, gridSize);
    const int gridOffsetY = gridOffsetInRange(state.gridOffsetY, gridSize);
    // The comparison uses the reduced numbers: with size 50 an incoming offset of 60 is 10, and
    // views are not told of a change if 10 is what they have.
    bool gridChanged = state.gridType != m_gridType || gridSize != m_gridSize ||
                       gridOffsetX != m_gridOffsetX || gridOffsetY != m_gridOffsetY;
    m_gridSize = gridSize;
    m_gridType = state.gridType;
    m_gridSnap = state.gridSnap;
    m_gridOffsetX = gridOffsetX;
    m_gridOffsetY = gridOffsetY;
    setDefaultOrientationMode(state.orientationMode, true);
    setOrientationCount(state.orientationCount, true);
    m_clientViewOn = state.clientViewOn;
    m_clientView = state.clientViewOn ? state.clientView : SImageRect{};
    // A value without node (a probe of a received message) only keeps what it read.
    if (getNode() && (m_viewCount > 0 || isClientSide()))
        loadLayers();
    // The tokens were read before the mask's name: on the host their visibility follows the mask now.
    else if (getNode())
        updateMaskVisibility();
    if (gridChanged)
        for (IImageView* view : std::vector<IImageView*>(m_views.begin(), m_views.end()))
            view->onGridStateChanged();
}

bool CImageValue::loadBaseImage()
{
    CDataBaseNode* node = getNode();
    std::string module = node && node->getModuleFlags() ? getNodeModuleName(node) : std::string();
    CDataFilePtr file =
        module.empty() ? openCampaignDataFile(m_baseName) : openModuleDataFile(module, m_baseName);
    if (!file || !file->getBuffer())
        return false;
    const uint8_t* digest = file->getDigest();
    bool stored = std::any_of(m_baseDigest.begin(), m_baseDigest.end(), [](uint8_t b) { return b != 0; });
    // On a client a local file with another digest than the host's counts as not loaded, which
    // makes loadLayers request the host's file. A stored digest of zeros means none is known, and
    // any file is taken.
    if (isClientSide() && stored && digest && std::memcmp(digest, m_baseDigest.data(), 20) != 0)
        return false;
    auto bitmap = std::make_unique<CBitmap>();
    if (!bitmap->loadFromMemory(file->getBuffer(), file->getSize(), true, m_baseName))
        return false;
    // The digest of the file in use is kept, and on the host writeNetPayload passes it on to the
    // clients.
    if (digest)
        std::memcpy(m_baseDigest.data(), digest, 20);
    m_base = std::move(bitmap);
    return true;
}

bool CImageValue::loadLayers()
{
    // The order matters: the base comes first because mask and drawing files are compared with its
    // size, then each layer followed by the strokes that waited for it, and last the size, the
    // positions and the overlay that depend on them all.
    bool result = true;
    bool client = isClientSide();
    if (!m_baseName.empty() && !m_base)
    {
        bool loaded = loadBaseImage();
        if (client)
        {
            if (loaded)
                sendAvailability(true);
            else if (!m_baseDownloadPending)
            {
                CDataBaseNode* node = getNode();
                std::string module = node && node->getModuleFlags() ? getNodeModuleName(node) : std::string();
                // A campaign picture is requested as "campaign/images/town.jpg", one from a module
                // as "images/town.jpg@Keep".
                std::string remote = module.empty() ? "campaign/" + m_baseName : m_baseName + "@" + module;
                if (CNetManager::requestFile(remote, false, EFileTransferType::Image, getPath()))
                    m_baseDownloadPending = true;
            }
        }
        else if (!loaded)
        {
            logMessage("image: Invalid file (" + m_baseName + ")", kLogDatabase, kLogError);
            // The result turns false for a missing picture on the host alone. A client returns
            // true, as its picture can still arrive by download.
            result = false;
        }
    }
    else if (m_base && client)
        sendAvailability(true);

    if (!m_mask && !m_maskName.empty())
    {
        if (client)
            requestLayerSnapshot(EImageLayer::Mask);
        else
            loadMaskFile();
    }
    // Strokes that waited for the picture: the host makes the layer they need; a client without the layer
    // asks the host for it, whose layer holds them.
    applyQueuedStrokes(m_queuedMaskStrokes);

    if (!m_drawing)
    {
        if (client)
        {
            if (!m_drawingName.empty())
                requestLayerSnapshot(EImageLayer::Drawing);
            else if (m_baseName.empty())
            {
                m_width = m_defaultWidth;
                m_height = m_defaultHeight;
                requestLayerSnapshot(EImageLayer::Drawing);
            }
        }
        else if (!m_drawingName.empty())
            loadDrawingFile();
        else if (!m_base)
        {
            m_width = m_defaultWidth;
            m_height = m_defaultHeight;
        }
    }
    applyQueuedStrokes(m_queuedDrawingStrokes);

    // The base decides the size. The drawing does so just for an image without a loaded picture,
    // and the defaults set above remain if there is neither.
    if (m_base)
    {
        m_width = m_base->getWidth();
        m_height = m_base->getHeight();
    }
    else if (m_drawing)
    {
        m_width = m_drawing->getWidth();
        m_height = m_drawing->getHeight();
    }
    // Without a bitmap the size may not be the real one, and positions cut to it could not be
    // restored.
    if (m_base || m_drawing)
        clampContentsToSize();
    updateMaskVisibility();
    rebuildOverlay();
    return result;
}

void CImageValue::applyQueuedStrokes(std::vector<CImageStroke>& queue)
{
    std::vector<CImageStroke> strokes;
    // The queue is emptied before the strokes are applied. One that applyStroke has to queue again
    // then lands in the empty queue and not in the vector being walked.
    strokes.swap(queue);
    for (const CImageStroke& stroke : strokes)
        applyStroke(stroke);
}

void CImageValue::clampContentsToSize()
{
    for (CTokenInstance* token : getTokens())
        token->clampPosition(m_width, m_height);
    for (const auto& pointer : pointers())
    {
        // Just the upper bound is enforced for pointers and links: on a picture 800 wide an end at
        // 900 moves to 800, while smaller values stay as they are.
        pointer->m_startX = std::min(pointer->m_startX, m_width);
        pointer->m_startY = std::min(pointer->m_startY, m_height);
        pointer->m_endX = std::min(pointer->m_endX, m_width);
        pointer->m_endY = std::min(pointer->m_endY, m_height);
    }
    for (CImageLink& link : m_links)
    {
        link.m_x = std::min(link.m_x, m_width);
        link.m_y = std::min(link.m_y, m_height);
    }
}

void CImageValue::onBaseImageLoaded()
{
    m_baseDownloadPending = false;
    m_base.reset();
    // With the digest cleared, loadBaseImage accepts the file that is now on disk and stores that
    // file's digest.
    m_baseDigest.fill(0);
    if (!m_baseName.empty() && loadBaseImage())
    {
        m_width = m_base->getWidth();
        m_height = m_base->getHeight();
        sendAvailability(true);
    }
    if (m_queuedMask.present)
    {
        // The snapshot is moved out and the slot reset before the merge, so that a merge which has
        // to queue it again does not have its entry wiped afterwards.
        SQueuedSnapshot queued = std::move(m_queuedMask);
        m_queuedMask = {};
        mergeLayerSnapshot(EImageLayer::Mask, queued.path, queued.bytes.data(), queued.bytes.size());
    }
    if (m_queuedDrawing.present)
    {
        SQueuedSnapshot queued = std::move(m_queuedDrawing);
        m_queuedDrawing = {};
        mergeLayerSnapshot(EImageLayer::Drawing, queued.path, queued.bytes.data(), queued.bytes.size());
    }
    // Strokes are replayed after the snapshots, onto the merged layers. If the picture still
    // failed to load they stay queued.
    if (m_base)
    {
        applyQueuedStrokes(m_queuedMaskStrokes);
        applyQueuedStrokes(m_queuedDrawingStrokes);
    }
    rebuildOverlay();
}

void CImageValue::notifyImageChanged()
{
    // Only a host marks the node and sends the value to its holders. Elsewhere the change stays
    // local and just the overlay is rebuilt.
    if (isHostSide())
    {
        markNodeModified();
        if (CDataBaseNode* node = getNode())
            node->sendToHolders(nullptr, false);
    }
    rebuildOverlay();
}

void CImageValue::setDefaultSize(int width, int height)
{
    m_defaultWidth = width;
    m_defaultHeight = height;
}

// --- views ---

bool CImageValue::addView(IImageView* view)
{
    // The first view loads the layers and gets the result; later ones get true without another
    // attempt. The count is raised after loading, so setState still sees no view if it runs
    // meanwhile.
    bool result = m_viewCount > 0 ? true : loadLayers();
    ++m_viewCount;
    m_views.insert(view);
    // A view that joins late is told of the tokens already there. The callback may add or remove
    // tokens, so a copy is walked and each token is looked up again before use.
    if (CTokenInterface* tokenView = view ? view->getTokenView() : nullptr)
        for (CTokenInstance* token : std::vector<CTokenInstance*>(getTokens()))
            if (findToken(token->getId()) == token)
                tokenView->onTokenAdded(token);
    return result;
}

void CImageValue::removeView(IImageView* view)
{
    m_viewCount = std::max(0, m_viewCount - 1);
    m_views.erase(view);
    if (m_viewCount == 0)
    {
        // A client's layers are the host's snapshots: only the host keeps layer files.
        if (!isClientSide())
        {
            // Saving has to come before freeBitmaps: saveLayerFile takes a missing layer for
            // nothing to do, so in the other order the edits would be lost without an error.
            saveMaskFile();
            saveDrawingFile();
        }
        freeBitmaps();
    }
}

void CImageValue::freeBitmaps()
{
    m_base.reset();
    m_mask.reset();
    m_drawing.reset();
    m_overlay.reset();
}

void CImageValue::redrawViews()
{
    // A view's callback may remove views, itself included. The copy keeps the loop valid and the
    // lookup skips those that are gone.
    for (IImageView* view : std::vector<IImageView*>(m_views.begin(), m_views.end()))
        if (m_views.count(view))
            view->onImageRedraw();
}

// Guards a change of the drawing while views show ink they have not sent. The outermost guard
// lifts that ink before the change. A nested one just raises the counter, from 1 to 2, so the ink
// is not lifted twice. With drawing false the counter is not touched.
CImageValue::CDrawingChange::CDrawingChange(CImageValue& image, bool drawing)
{
    if (!drawing || image.m_drawingChanges++ > 0)
    {
        if (drawing)
            m_image = &image;
        return;
    }
    m_image = &image;
    for (IImageView* view : std::vector<IImageView*>(image.m_views.begin(), image.m_views.end()))
        if (image.m_views.count(view))
            view->liftUnsentInk();
}

CImageValue::CDrawingChange::~CDrawingChange()
{
    // The counter falls before the test, so with two nested guards the inner one leaves 1 and
    // returns, and the outer one reaches 0 and has the views put their ink back.
    if (!m_image || --m_image->m_drawingChanges > 0)
        return;
    for (IImageView* view : std::vector<IImageView*>(m_image->m_views.begin(), m_image->m_views.end()))
        if (m_image->m_views.count(view))
            view->reinkUnsentInk();
}

void CImageValue::withoutUnsentInk(const std::function<void()>& work)
{
    // The guard lives until the function returns, so the ink also comes back if the work throws.
    const CDrawingChange change(*this, true);
    work();
}

void CImageValue::notifyDrawingSizeChanged()
{
    for (IImageView* view : std::vector<IImageView*>(m_views.begin(), m_views.end()))
        if (m_views.count(view))
            view->onDrawingSizeChanged();
}

// --- grid and client view ---

int CImageValue::gridSizeInRange(int size)
{
    return std::clamp(size, 0, kMaxImageSide);
}

int CImageValue::gridOffsetInRange(int offset, int size)
{
    // Without a grid the offsets are kept as they came (no grid is drawn from them).
    if (size <= 0)
        return offset;
    // The remainder keeps the sign of the offset, so a negative one is moved up by one cell: with
    // size 50, -10 becomes 40 and 120 becomes 20.
    const int reduced = offset % size;
    return reduced < 0 ? reduced + size : reduced;
}

bool CImageValue::setGridSize(int size)
{
    size = gridSizeInRange(size);
    if (size == m_gridSize)
        return false;
    m_gridSize = size;
    // The old offsets may exceed a smaller cell: 45 under size 50 becomes 15 under size 30. A size
    // of 0 keeps them.
    m_gridOffsetX = gridOffsetInRange(m_gridOffsetX, size);
    m_gridOffsetY = gridOffsetInRange(m_gridOffsetY, size);
    notifyImageChanged();
    return true;
}

bool CImageValue::setGridOffset(int x, int y)
{
    int s = m_gridSize;
    if (s <= 0)
        return false;
    const int nx = gridOffsetInRange(x, s);
    const int ny = gridOffsetInRange(y, s);
    if (nx == m_gridOffsetX && ny == m_gridOffsetY)
        return false;
    m_gridOffsetX = nx;
    m_gridOffsetY = ny;
    notifyImageChanged();
    return true;
}

bool CImageValue::setGridType(EGridType type)
{
    if (int(type) == m_gridType)
        return false;
    m_gridType = int(type);
    bool hex = type == EGridType::HexColumn || type == EGridType::HexRow;
    // Changing the type resets the orientation count and the snap to the defaults of the new type,
    // so a count chosen before is replaced.
    setOrientationCount(hex ? 6 : 8, true);
    m_gridSnap = hex ? m_hexSnapValue : m_squareSnapValue;
    notifyImageChanged();
    return true;
}

void CImageValue::setGridSnapOn(bool on)
{
    // In m_gridSnap 1 stands for off, while on is stored as the number configured for the kind of
    // grid in use.
    int value = !on ? 1 : m_gridType == 0 ? m_squareSnapValue : m_hexSnapValue;
    if (value == m_gridSnap)
        return;
    m_gridSnap = value;
    notifyImageChanged();
}

void CImageValue::setSnapValues(int square, int hex)
{
    m_squareSnapValue = square;
    m_hexSnapValue = hex;
}

bool CImageValue::toggleClientView(const SImageRect& rect)
{
    if (m_clientViewOn)
    {
        m_clientViewOn = false;
        notifyImageChanged();
        return false;
    }
    // The flag must be set before the rectangle, as setClientViewRect notifies nobody while the
    // view is off.
    m_clientViewOn = true;
    setClientViewRect(rect);
    return true;
}

int CImageValue::setClientViewRect(const SImageRect& rect)
{
    m_clientView = rect;
    // The rectangle is kept even while the view is off, but then nothing is sent and the result is
    // 0.
    if (!m_clientViewOn)
        return 0;
    notifyImageChanged();
    return 1;
}

// --- layer lifetime ---

void CImageValue::createMaskLayer()
{
    // An existing mask is kept. A new one needs the base picture loaded, since it is made in its
    // size.
    if (m_mask || !m_base)
        return;
    auto mask = std::make_unique<CBitmap>();
    if (!mask->create(m_width, m_height, false, true))
        return;
    if (mask->lock())
    {
        mask->fillAlpha(0);
        mask->unlock();
    }
    m_mask = std::move(mask);
    // Just the host side names the file; a client's mask stays nameless until the host's state
    // brings the name. The name is set before notifyImageChanged so that the state sent there
    // contains it.
    if (!isClientSide() && m_maskName.empty())
        m_maskName = kMaskFolder + makeUniqueTimeStamp() + ".png";
    // A new mask covers everything: tokens under it must not stay in the players' view.
    updateMaskVisibility();
    notifyImageChanged();
}

void CImageValue::createDrawingLayer()
{
    markNodeModified();
    m_drawing.reset();
    int width = m_width;
    int height = m_height;
    if (m_base)
    {
        width = m_base->getWidth();
        height = m_base->getHeight();
    }
    else if (!m_baseName.empty())
        return;
    if (width <= 0 || height <= 0)
        return;
    auto drawing = std::make_unique<CBitmap>();
    if (!drawing->create(width, height, false, true))
        return;
    if (drawing->lock())
    {
        drawing->clearLocked();
        drawing->unlock();
    }
    m_drawing = std::move(drawing);
    if (!isClientSide() && m_drawingName.empty())
    {
        m_drawingName = kDrawingPrefix + makeUniqueTimeStamp() + ".png";
        // The players learn the name with the drawing (made for the first ink, or for a player's request),
        // not at the host's next change of the map.
        if (CDataBaseNode* node = isHostSide() ? getNode() : nullptr)
            node->sendToHolders(nullptr, false);
    }
}

void CImageValue::deleteLayerFile(std::string& name, const char* folder)
{
    // The file is deleted on the host and just for a name inside the given folder. The name is
    // cleared in every case, through the reference, so callers must not need it afterwards.
    if (isHostSide() && !name.empty() && isOwnFileName(name, folder))
        deleteCampaignFile(name);
    name.clear();
}

void CImageValue::deleteMaskLayer()
{
    // Bitmap and name both go before visibility is updated, because isPointUnmasked reports the
    // whole picture as visible just when neither is left.
    m_mask.reset();
    deleteLayerFile(m_maskName, kMaskFolder);
    updateMaskVisibility();
    notifyImageChanged();
}

void CImageValue::deleteDrawingLayer()
{
    // Views take back their unsent ink while the old drawing disappears and get it inked again
    // when this function ends.
    const CDrawingChange change(*this, true);
    m_drawing.reset();
    deleteLayerFile(m_drawingName, kDrawingFolder);
    notifyImageChanged();
}

void CImageValue::loadMaskFile()
{
    if (m_mask || m_maskName.empty())
        return;
    auto mask = std::make_unique<CBitmap>();
    // A mask must match the base pixel for pixel. One that cannot be read or has another size is
    // dropped with its name, and on the host its file is deleted. While the base is not loaded the
    // size is not compared.
    if (!mask->loadMaskFromCampaignFile(m_maskName, 0, true) ||
        (m_base && (mask->getWidth() != m_base->getWidth() || mask->getHeight() != m_base->getHeight())))
    {
        logMessage("image: Discarded mask layer (" + m_maskName + ")", kLogDatabase, kLogWarning);
        deleteLayerFile(m_maskName, kMaskFolder);
        return;
    }
    m_mask = std::move(mask);
}

void CImageValue::loadDrawingFile()
{
    if (m_drawing || m_drawingName.empty())
        return;
    auto drawing = std::make_unique<CBitmap>();
    // The same rule as for the mask. Without a base the drawing may have any size, and loadLayers
    // then takes the image size from it.
    if (!drawing->loadMaskFromCampaignFile(m_drawingName, 0, true) ||
        (m_base &&
         (drawing->getWidth() != m_base->getWidth() || drawing->getHeight() != m_base->getHeight())))
    {
        logMessage("image: Discarded drawing layer (" + m_drawingName + ")", kLogDatabase, kLogWarning);
        deleteLayerFile(m_drawingName, kDrawingFolder);
        return;
    }
    m_drawing = std::move(drawing);
}

bool CImageValue::saveLayerFile(CBitmap* layer, std::string& name, EImageLayer kind, BackgroundFiles* later)
{
    // No bitmap means that nothing is held here that could differ from the file, so this counts as
    // success.
    if (!layer)
        return true;
    if (name.empty())
        name = (kind == EImageLayer::Mask ? std::string(kMaskFolder) : std::string(kDrawingPrefix)) +
               makeUniqueTimeStamp() + ".png";
    auto failed = [](const std::string& layerName)
    {
        logMessage("image: Could not save layer (" + layerName + "); the previous file is kept", kLogDatabase,
                   kLogError);
    };
    if (later)
    {
        // The pixels are copied now, so the layer can go on changing while the copy is encoded and
        // written later. The closure shares ownership of the copy and keeps it alive until then.
        auto copy = std::make_shared<SMaskFileCopy>();
        if (!copyForMaskFile(*layer, name, *copy))
        {
            failed(name);
            return false;
        }
        SBackgroundFile file;
        file.path = copy->path;
        file.makeFolders = true;
        file.encode = [copy](std::string& bytes) { return encodeMaskFile(*copy, bytes); };
        // Entered before the write happens, so that XML taken in the meantime still names the
        // layer although its file may not exist yet.
        layerFilesBeingWritten().insert(name);
        file.written = [failed, name, path = copy->path](int error)
        {
            layerFilesBeingWritten().erase(name);
            if (!error)
                return;
            // logSaveError is not given the error code, so it is put back into errno first.
            errno = error;
            logSaveError(path);
            failed(name);
        };
        later->push_back(std::move(file));
        // True here means queued. A write that fails later is reported by the callback and not by
        // this result.
        return true;
    }
    // A save of the campaign being written off the main loop may hold the same file: it goes first, so
    // that it never lands over this newer one.
    waitForCampaignFiles();
    // The bitmap writes atomically: a failed save leaves the old file as it was.
    if (layer->saveMaskToCampaignFile(name))
        return true;
    failed(name);
    return false;
}

bool CImageValue::saveMaskFile()
{
    return saveLayerFile(m_mask.get(), m_maskName, EImageLayer::Mask);
}

bool CImageValue::saveDrawingFile()
{
    return saveLayerFile(m_drawing.get(), m_drawingName, EImageLayer::Drawing);
}

bool CImageValue::saveOpenLayers(BackgroundFiles* later)
{
    bool ok = true;
    for (CImageValue* image : std::vector<CImageValue*>(liveImages().begin(), liveImages().end()))
    {
        // Saving one image may destroy another, so each entry of the copy is looked up again.
        // Clients' images are skipped because their layers belong to the host, and images without
        // a node because they are not part of the database.
        if (!liveImages().count(image) || image->isClientSide() || !image->getNode())
            continue;
        // The call stands before "&& ok" on purpose of order: the other way round, one failed
        // layer would keep all later ones from being saved.
        ok = image->saveLayerFile(image->m_mask.get(), image->m_maskName, EImageLayer::Mask, later) && ok;
        ok =
            image->saveLayerFile(image->m_drawing.get(), image->m_drawingName, EImageLayer::Drawing, later) &&
            ok;
    }
    return ok;
}

bool CImageValue::isPointUnmasked(int x, int y) const
{
    // The host decides what players see from its mask file even while no view holds the layers (tokens
    // are read, moved and sent with the map closed); a client waits for the host's snapshot.
    if (!m_mask && !m_maskName.empty() && !isClientSide() && getNode())
        const_cast<CImageValue*>(this)->loadMaskFile();
    // Without a bitmap the name decides. No name means no mask, so everything is visible; a name
    // whose layer is not here yet hides every point.
    if (!m_mask)
        return m_maskName.empty();
    if (x < 0 || y < 0 || x >= m_mask->getWidth() || y >= m_mask->getHeight())
        return false;
    // The caller may already hold the lock, for instance while testing many points. The function
    // then reads under that lock and leaves it in place. Otherwise it locks the one pixel and
    // unlocks it again.
    bool lockedHere = !m_mask->isLocked();
    RECT one{x, y, x + 1, y + 1};
    if (lockedHere && !m_mask->lock(&one))
        return false;
    bool visible = m_mask->getAlpha(x, y) != 0;
    if (lockedHere)
        m_mask->unlock();
    return visible;
}

void CImageValue::clearForDelete()
{
    deleteAllTokens(true);
    clear(true);
    deleteMaskLayer();
    deleteDrawingLayer();
    if (!m_baseName.empty())
    {
        CDataBaseNode* node = getNode();
        // The picture file is deleted just for the host's own campaign nodes. A picture of a
        // module belongs to the module, and there the name is cleared and the file stays.
        if (isHostSide() && node && !node->getModuleFlags() && isOwnFileName(m_baseName, nullptr))
            deleteCampaignFile(m_baseName);
        m_baseName.clear();
        m_baseDigest.fill(0);
        m_base.reset();
    }
}

// --- links ---

void CImageValue::addLink(int32_t id, bool isPublic, int32_t x, int32_t y, const std::string& windowClass,
                          const std::string& recordName, bool quiet)
{
    if (!quiet)
        markNodeModified();
    auto found =
        std::find_if(m_links.begin(), m_links.end(), [id](const CImageLink& l) { return l.m_id == id; });
    // A negative id asks for a new link with the next free number. An id that is already known
    // updates that link in place, and an unknown one is appended under the id given, so a peer's
    // numbering can be kept.
    if (id >= 0 && found != m_links.end())
    {
        found->m_public = isPublic;
        found->m_x = x;
        found->m_y = y;
        found->m_windowClass = windowClass;
        found->m_recordName = recordName;
    }
    else
    {
        CImageLink link;
        link.m_id = id >= 0 ? id : m_nextLinkId++;
        link.m_public = isPublic;
        link.m_x = x;
        link.m_y = y;
        link.m_windowClass = windowClass;
        link.m_recordName = recordName;
        m_links.push_back(link);
        // Quiet additions, such as those from readXml, are not announced one by one. sendToUser
        // sends the public links along with the image.
        if (!quiet && isHostSide() && isPublic)
            sendLinkAdd(link, nullptr);
    }
    notifyChanged(1, 3u | (quiet ? 4u : 0u));
}

void CImageValue::deleteLinkById(int32_t id)
{
    deleteLink(id);
}

void CImageValue::deleteLink(int32_t id)
{
    auto found =
        std::find_if(m_links.begin(), m_links.end(), [id](const CImageLink& l) { return l.m_id == id; });
    if (found == m_links.end())
        return;
    markNodeModified();
    // The message is built from the entry, so it must go out before erase invalidates it. Private
    // links were not announced to players and need no deletion message.
    if (isHostSide() && found->m_public)
        sendLinkDelete(*found, nullptr);
    m_links.erase(found);
    notifyChanged(1, 3);
}

void CImageValue::setLinkPublic(bool isPublic, const int32_t* id)
{
    bool marked = false;
    for (CImageLink& link : m_links)
    {
        // A null id means all links. Links already in the wanted state are skipped, so they send
        // nothing, and the node is marked at most once and not at all if nothing changes.
        if ((id && link.m_id != *id) || link.m_public == isPublic)
            continue;
        if (!marked)
        {
            markNodeModified();
            marked = true;
        }
        link.m_public = isPublic;
        if (isHostSide())
        {
            if (isPublic)
                sendLinkAdd(link, nullptr);
            else
                sendLinkDelete(link, nullptr);
        }
        // The linked record follows the link in both directions: it is shared when the link
        // becomes public and withdrawn when the link becomes private.
        shareLinkedNode(isPublic, getNode(), link.m_recordName);
    }
}
