// The value of a "dice" node: an ordered list of die shape names, such as a weapon's damage dice. A name
// may start with "-" for a die that counts against the total.
#pragma once

#include "database/DataBaseValue.h"

#include <string>
#include <vector>

// Registers the dice value as the database's value type 6.
void registerDiceValue();

class CDiceValue : public IDataBaseValue
{
public:
    explicit CDiceValue(CDataBaseNode* node) : IDataBaseValue(node) {}
    IDataBaseValue* clone() const override;
    int getTypeId() const override { return kValueDice; }
    const char* getTypeName() const override { return "dice"; }
    // Names joined by commas without blanks; empty names are left out.
    void writeXml(CXmlOutput& out, const std::string& name, int indent, CDataBaseExportInfo* exportInfo,
                  const CNodePathRemap* remap) const override;
    void readXml(CDataNode& element, CDataBaseImportInfo* import) override;
    // An int32 count, then the names as NUL-terminated strings.
    void writeNetPayload(CNetMessage& message) const override;
    bool readNetMessage(CNetMessage& message) override;

    // Marks the node modified, then appends the name when a die shape of that name is registered.
    // Notifying is the caller's.
    void addDie(const std::string& name);
    // False when there was nothing to clear; otherwise marks the node modified and empties the list.
    bool clear();

    const std::vector<std::string>& getDice() const { return m_dice; }
    // The names as they are written to XML ("d6,d6,-d4").
    std::string toText() const;
    // Replaces the list with the registered names of a comma-separated text; nothing is marked.
    void setFromText(const char* text);

private:
    std::vector<std::string> m_dice;
};
