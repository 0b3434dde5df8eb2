// Loading a module's data files into the module's own database root: "client.xml", "common.xml" and
// "db.xml" in that order, then on the host the campaign's saved changes to that module's data.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <unordered_set>

class CDataBaseNode;

class CDataBaseImportInfo
{
public:
    CDataBaseImportInfo() = default;
    virtual ~CDataBaseImportInfo() = default;

    // Loads the module's files into its root; the bits of the module files that were read and parsed
    // (1 db.xml, 2 client.xml, 4 common.xml), 0 when none or when the root cannot be made. The host
    // then merges the campaign's change file, checked against the digest of the module's data files
    // (null when the module has no record: no change file is read). A change file stamped as older
    // versions did (with the digest of db.xml alone, or of the whole archive: earlierDigests) is compared
    // with those as before. Unless skipNotification, the observers then hear of every node of the module's
    // database.
    uint32_t loadModuleDatabase(const std::string& moduleName, const uint8_t* dataDigest,
                                bool skipNotification,
                                std::initializer_list<const uint8_t*> earlierDigests = {});

    const std::string& getModuleName() const { return m_moduleName; }
    void setModuleName(const std::string& name) { m_moduleName = name; }
    // The module flag of the file being read; 0 before any file.
    uint32_t getSourceBit() const { return m_sourceBit; }
    void setSourceBit(uint32_t bit) { m_sourceBit = bit; }
    // False while the campaign's override file is merged.
    bool isBaseData() const { return m_baseData; }
    // Link records read from the module's formatted text get "@" and the module name.
    bool hasModuleSuffix() const { return m_moduleSuffix; }
    void setModuleSuffix(bool suffix) { m_moduleSuffix = suffix; }
    // On a client, the module's nodes that the host had sent before the module's own files were read: the
    // host's copy wins (its values, names, layers and access), and the files fill in only what it did not
    // send.
    bool isHostSent(const CDataBaseNode* node) const { return m_hostSent.count(node) != 0; }

private:
    std::unordered_set<const CDataBaseNode*> m_hostSent;
    std::string m_moduleName;
    uint32_t m_sourceBit = 0;
    bool m_baseData = true;
    bool m_moduleSuffix = true;
};
