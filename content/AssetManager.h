// The registry of everything a loaded ruleset and its extensions define and others look up by name:
// panels, portrait sets and identity portraits, frames, die shapes, fonts, text resources, window
// classes, icons, token prototypes, templates and script texts, plus a few text and image settings.
// Frames, fonts and icons are kept in render/'s resource table, where the drawing layers find them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/Seam.h"
#include "render/PixelAccess.h"

class CBitmap;
class CBitmapFrame;
class CDesktopPanel;
class CDieShape;
class CNetMessage;
class CTemplate;
class CTextState;
class CTokenPrototype;
class CWindowClass;

// The database side of the image update folders; installed by the database manager.
struct SImageFolderNode
{
    std::string name;      // child node name
    std::string imagePath; // the image value under the field name; empty when none
};
class IImageFolderDatabase
{
public:
    virtual ~IImageFolderDatabase() = default;
    // Finds or creates the node at the root path and lists its children.
    virtual std::vector<SImageFolderNode> listChildren(const std::string& rootPath,
                                                       const std::string& field) = 0;
    virtual void deleteChild(const std::string& rootPath, const std::string& childName) = 0;
    // Creates a child with a fresh unique name holding the image (and the name text when nameField is set).
    virtual void addImageChild(const std::string& rootPath, const std::string& field,
                               const std::string& imagePath, const std::string& nameField,
                               const std::string& nameText) = 0;
    virtual void announceChildUpdate(const std::string& rootPath) = 0;
};
CSeam<IImageFolderDatabase>& imageFolderDatabaseSeam();

struct SImageUpdateFolder
{
    std::string rootNode;
    std::string folder;
    std::string field;
    std::string nameField;
};

struct SPortraitSet
{
    std::string maskIcon;
    std::string baseIcon;
    bool createToken = false;
};

class CAssetManager
{
public:
    CAssetManager();
    virtual ~CAssetManager();

    // Settings read by the formatted text control, text fields and the image control.
    std::string m_shortcutIcon;
    std::string m_shortcutIconPublic;
    int m_shortcutHotSpotX = 0;
    int m_shortcutHotSpotY = 0;
    uint32_t m_selectionColor = 0xC0FFFFFF;
    // simple, normal, bold, italic, bolditalic, title
    std::string m_formattedTextFonts[6];
    // link, linkshare, emptylink, chat
    std::string m_linkIcons[4];

    CBitmapFrame* findFrame(const std::string& name) const;
    CTextState* findFont(const std::string& name) const;
    CBitmap* findIcon(const std::string& name) const;
    CTemplate* findTemplate(const std::string& name) const;
    CDieShape* findDieShape(const std::string& name) const;
    CTokenPrototype* findTokenPrototype(const std::string& path) const;
    std::shared_ptr<CTokenPrototype> findTokenPrototypeShared(const std::string& path) const;
    std::string getStringResource(const std::string& name) const;
    std::string getStringResourceOr(const char* name, const char* fallback) const;
    std::string pickExistingIcon(const char* first, const char* second, const char* third) const;
    const std::map<std::string, std::shared_ptr<CTokenPrototype>>& getTokenPrototypes() const
    {
        return m_tokenPrototypes;
    }
    std::vector<std::string> getIdentityPortraitNames() const;
    // Registered die shapes in name order.
    std::vector<std::string> getDieShapeNames() const;
    // Every die shape's desktop position again, after the desktop changed its size.
    void repositionDieShapes();
    const std::vector<SImageUpdateFolder>& getImageUpdateFolders() const { return m_imageUpdateFolders; }
    bool getScriptText(const std::string& rulesetName, const std::string& extensionName,
                       const std::string& fileName, std::string& text);

    // The family rule: an empty name does nothing; an entry under the name is removed (its object deleted
    // unless it is the very object given); then a non-null object is stored.
    void registerFrame(const std::string& name, std::shared_ptr<CBitmapFrame> frame);
    void registerFont(const std::string& name, std::shared_ptr<CTextState> font);
    void registerIcon(const std::string& name, std::shared_ptr<CBitmap> icon);
    void registerDieShape(const std::string& name, std::shared_ptr<CDieShape> shape);
    void registerTemplate(const std::string& name, std::shared_ptr<CTemplate> templ);
    // The family rule, then builds (or without a bitmap removes) the identity's portrait icons.
    void registerIdentityPortrait(const std::string& identity, std::shared_ptr<CBitmap> portrait);

    void registerPortraitSet(const std::string& name, const std::string& baseIcon,
                             const std::string& maskIcon, bool createToken);
    void setStringResource(const std::string& name, const std::string& text);
    void registerTokenPrototype(const std::string& path, std::shared_ptr<CTokenPrototype> prototype,
                                bool tokenBag);
    void removeModuleTokens(const std::string& moduleName);

    void reset();
    void clearTokenPrototypes();
    void requestIdentityPortrait(const std::string& identity);
    // The identity whose portrait gives a token picture of this path ("portrait_" + identity + "_" + set,
    // for a portrait set that makes tokens; the longest such set name wins); empty for any other path.
    std::string portraitTokenIdentity(const std::string& path) const;
    void updateImageFolders(bool force);
    void rescanTokenFolders();
    void keepLoadResources(const std::string& frame1, const std::string& frame2, const std::string& font,
                           const std::vector<std::string>& texts);

    // Composition of one portrait set: the portrait blended into the mask area over the base icon.
    static bool composePortraitPixels(const SPixelImage& portrait, const SPixelImage* base,
                                      const SPixelImage& mask, SPixelImage& result);

    // Until the database manager and the campaign layer provide them.
    void setCampaignFolder(const std::string& folder) { m_campaignFolder = folder; }
    void setCampaignName(const std::string& name) { m_campaignName = name; }
    void setImageUpdateFolders(std::vector<SImageUpdateFolder> folders)
    {
        m_imageUpdateFolders = std::move(folders);
    }
    void addImageUpdateFolder(const SImageUpdateFolder& folder) { m_imageUpdateFolders.push_back(folder); }
    void setImageCheckEnabled(bool enabled) { m_imageCheckEnabled = enabled; }
    bool isImageCheckEnabled() const { return m_imageCheckEnabled; }

private:
    void buildIdentityIcons(const std::string& identity, CBitmap* portrait);
    void removeIdentityIcons(const std::string& identity);

    std::map<std::string, SPortraitSet> m_portraitSets;
    std::map<std::string, std::shared_ptr<CBitmap>> m_identityPortraits;
    std::map<std::string, std::shared_ptr<CDieShape>> m_dieShapes;
    std::map<std::string, std::string> m_stringResources;
    std::map<std::string, std::shared_ptr<CTokenPrototype>> m_tokenPrototypes;
    std::map<std::string, std::shared_ptr<CTemplate>> m_templates;
    std::map<std::string, std::map<std::string, std::string>> m_rulesetScripts;
    std::map<std::string, std::map<std::string, std::string>> m_extensionScripts;

    std::string m_campaignFolder;
    std::string m_campaignName;
    std::vector<SImageUpdateFolder> m_imageUpdateFolders;
    bool m_imageCheckEnabled = true;
};

extern CAssetManager gAssetManager;

// Load-screen resources that survive the reset.
extern std::shared_ptr<CBitmapFrame> gLoadScreenFrame1;
extern std::shared_ptr<CBitmapFrame> gLoadScreenFrame2;
extern std::shared_ptr<CTextState> gLoadScreenFont;
std::string pickLoadingText();
void refreshTokenBag();

using FileVisitor = std::function<void(const std::string& relativePath, const std::string& fullPath)>;
// Calls visit(relativePath, fullPath) for every regular file below base + relative, where relativePath
// is relative + "/" + the names below it; dot entries are skipped and symbolic links never followed.
void forEachFileBelow(const std::string& base, const std::string& relative, const FileVisitor& visit);

// Peer messages of the registry. Builders fill a message; the senders go through the network manager.
void buildTokenLibraryMessage(CNetMessage& message, const std::string& prototypePath);
void buildPortraitRequestMessage(CNetMessage& message, const std::string& identity);
void buildPortraitDigestMessage(CNetMessage& message, const std::string& identity, const uint8_t* digest);
void sendTokenLibraryToClient(const std::string& user);
void sendPortraitsToClient(const std::string& user);
void handleTokenLibraryMessage(CNetMessage& message);
void handlePortraitRequestMessage(CNetMessage& message, const std::string& user);
// The identity manager's part of the portraits. app/ installs the implementation.
class IPortraitSource
{
public:
    virtual ~IPortraitSource() = default;
    // The SHA-1 of an identity's portrait file in the campaign's "portraits/" folder; false when there is
    // no such file.
    virtual bool portraitDigest(const std::string& identity, uint8_t* digest) = 0;
    // The identity manager's loadPortrait (identity, file name, campaign flag).
    virtual void loadPortrait(const std::string& identity, const std::string& fileName, bool campaign) = 0;
};
CSeam<IPortraitSource>& portraitSourceSeam();
