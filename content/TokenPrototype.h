// Token prototypes: one token picture, known by its path, shared by every token, floater, token value and
// drag that shows it. The resource registry owns them; holders count their use with retain and release.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CBitmap;
class CDataFile;
class CNetMessage;
class CNetUser;

// Where the picture's file lives, read from the form of its path.
enum ETokenPrototypeKind
{
    kTokenKindShared = 0,   // "tokens/shared/..."
    kTokenKindHost = 1,     // "tokens/host/..."
    kTokenKindRuleset = 2,  // "ruleset/<ruleset>/..."
    kTokenKindCampaign = 3, // "campaign/tokens/..."
    kTokenKindModule = 4,   // any path with "@" and a module name
    kTokenKindOther = 5,    // anything else, such as "portrait_..." pictures made by the registry
};

// The transfer type of a token picture download.
constexpr int kTokenPictureTransfer = 3;

class CTokenPrototype
{
public:
    // Use findOrCreate; the constructor parses the path, obtains the picture and registers a valid prototype.
    CTokenPrototype(const std::string& path, CDataFile* file);
    virtual ~CTokenPrototype();
    CTokenPrototype(const CTokenPrototype&) = delete;
    CTokenPrototype& operator=(const CTokenPrototype&) = delete;

    // The registered prototype of the path (seen again, its picture replaced from the file when one is
    // given), else a new one; null when the path is rejected or, on the host and alone, no picture exists.
    static std::shared_ptr<CTokenPrototype> findOrCreate(const std::string& path, CDataFile* file = nullptr);
    static std::shared_ptr<CTokenPrototype> create(const std::string& path, CDataFile* file);
    // Registers every file below a data-directory folder under prefix + "/" + relative path.
    static void scanFolder(const std::string& folder, ETokenPrototypeKind kind, const std::string& prefix);
    // Registers every entry of a ruleset archive's token folder.
    static void scanRulesetArchive(const std::string& rulesetName, const std::string& tokenFolder);
    // Whether a prototype path may name a file on the host: no "..", drive letter or leading separator.
    static bool isSafeHostPath(const std::string& path);

    bool parsePath();
    bool loadBitmap();
    bool loadFromMemory(const void* data, size_t size);
    // Copies the picture (portrait prototypes); a null source is ignored.
    void setBitmap(CBitmap* source);
    void dropBitmap();

    void retain() { ++m_referenceCount; }
    // A module prototype leaves the registry with its last holder.
    void release();
    // Takes the prototype out of the registry (which may delete it).
    void unregister();

    // Client: asks the host whether its copy of the file is current.
    void sendFreshnessQuery(CDataFile* file);
    static void handleTOKHQ(CNetMessage& message, CNetUser& sender);
    static void handleTOKHR(CNetMessage& message);

    bool isValid() const { return m_valid; }
    const std::string& getPath() const { return m_path; }
    ETokenPrototypeKind getKind() const { return m_kind; }
    const std::string& getFileName() const { return m_fileName; }
    const std::string& getDisplayFolder() const { return m_displayFolder; }
    const std::string& getSourcePath() const { return m_sourcePath; }
    const std::string& getModuleName() const { return m_moduleName; }
    // The picture, decoded on first use when it waits for that.
    CBitmap* getBitmap() const
    {
        if (m_decodePending)
            decodePending();
        return m_bitmap.get();
    }
    int getOpaqueRadius() const
    {
        if (m_decodePending)
            decodePending();
        return m_opaqueRadius;
    }
    // Whether the picture has not been decoded yet (it will be when first used).
    bool isDecodePending() const { return m_decodePending; }
    int getReferenceCount() const { return m_referenceCount; }

    // The registry clears the flag before a rescan and drops what stays unseen.
    bool isConfirmed() const { return m_seen; }
    void setConfirmed(bool seen) { m_seen = seen; }
    // Host: whether the file of a picture already shown was written again since (a rescan then registers
    // a new prototype under the path, which every holder takes).
    bool changedOnDisk() const;

private:
    void decodePending() const;
    // The host's own file of a token folder or campaign picture; empty for the other kinds.
    std::string hostFilePath() const;

    bool m_valid = false;
    bool m_decodePending = false;
    ETokenPrototypeKind m_kind = kTokenKindOther;
    bool m_seen = true;
    std::string m_path;
    std::string m_fileName;
    std::string m_displayFolder;
    std::string m_sourcePath;
    std::string m_moduleName;
    std::shared_ptr<CBitmap> m_bitmap;
    int m_opaqueRadius = 0;
    int m_referenceCount = 0;
    // The modification time (nanoseconds) and size of the host's file when its picture was read.
    int64_t m_fileTime = 0;
    int64_t m_fileSize = -1;
};
