// The window reference value: a link from a node to a record together with the window class that shows
// it (a list entry pointing at a spell, a sheet's link to an item). Following the link is the window
// reference control's business; the value only stores, copies, saves and replicates the two texts.
#pragma once

#include "database/DataBaseValue.h"

#include <string>

class CWindowReferenceValue : public IDataBaseValue
{
public:
    // Both texts empty; the node may be none (a control's own value).
    explicit CWindowReferenceValue(CDataBaseNode* node) : IDataBaseValue(node) {}

    IDataBaseValue* clone() const override;
    int getTypeId() const override { return kValueWindowReference; }
    const char* getTypeName() const override { return "windowreference"; }
    void writeXml(CXmlOutput& out, const std::string& name, int indent, CDataBaseExportInfo* exportInfo,
                  const CNodePathRemap* remap) const override;
    void readXml(CDataNode& element, CDataBaseImportInfo* import) override;
    void writeNetPayload(CNetMessage& message) const override;
    bool readNetMessage(CNetMessage& message) override;

    const std::string& getClassName() const { return m_className; }
    const std::string& getRecordName() const { return m_recordName; }
    // A record name starting with "." resolved from the owning node to the record's full path (with its
    // module); the stored name when there is no owning node or nothing resolves.
    std::string getRecordPath() const;
    // False when both texts are unchanged; otherwise stores them (unless noMark, after marking the node
    // modified) and returns true. The caller notifies.
    bool setValue(const std::string& className, const std::string& recordName, bool noMark);

private:
    std::string m_className;
    std::string m_recordName;
};
