// The value of a "token" node: the path of one token picture, with the picture's prototype bound while
// something shows it. Every token value is kept in one process-wide set, so that prototypes can be bound
// or replaced for all of them at once.
#pragma once

#include "database/DataBaseValue.h"

#include <memory>
#include <string>

class CTokenPrototype;

// Registers the token value as the database's value type 7.
void registerTokenValue();

class CTokenValue : public IDataBaseValue
{
public:
    explicit CTokenValue(CDataBaseNode* node);
    ~CTokenValue() override;

    // A copy of the path with no prototype bound and no controls attached.
    IDataBaseValue* clone() const override;
    int getTypeId() const override { return kValueToken; }
    const char* getTypeName() const override { return "token"; }
    // The escaped path; a module export writes shared, host and campaign tokens as their path in the
    // module followed by "@" and the module's name.
    void writeXml(CXmlOutput& out, const std::string& name, int indent, CDataBaseExportInfo* exportInfo,
                  const CNodePathRemap* remap) const override;
    // Stores the text with forward slashes; binds nothing and marks nothing.
    void readXml(CDataNode& element, CDataBaseImportInfo* import) override;
    // The path as one string.
    void writeNetPayload(CNetMessage& message) const override;
    // Applies the received path through setPrototype; false for a cut payload (nothing stored).
    bool readNetMessage(CNetMessage& message) override;

    const std::string& getPrototypePath() const { return m_prototypePath; }
    CTokenPrototype* getPrototype() const { return m_prototype.get(); }
    int getControlCount() const { return m_controlCount; }

    // False when the path is the stored one (or the marking's handlers deleted the value). Otherwise marks
    // the node modified, releases the prototype, stores the path and binds its prototype (unless empty).
    // Notifying is the caller's.
    bool setPrototype(std::string path);
    void bindPrototype();
    void releasePrototype();
    // A token control starts or stops showing the value: the first binds, the last releases.
    void attachControl();
    void detachControl();

    // bindPrototype for every token value.
    static void bindAllPrototypes();
    // Values holding the old prototype hold the new one (the registry replaced it under its path).
    static void replacePrototype(const CTokenPrototype* oldPrototype,
                                 const std::shared_ptr<CTokenPrototype>& newPrototype);
    // Every value forgets its prototype (the registry was reset).
    static void forgetAllPrototypes();
    static size_t liveCount();

private:
    std::shared_ptr<CTokenPrototype> m_prototype;
    std::string m_prototypePath;
    int m_controlCount = 0;
};
