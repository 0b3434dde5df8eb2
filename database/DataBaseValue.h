// Typed node values: the interface every value class implements, the value type ids and names, and the
// number and string values.
#pragma once

#include <cstdint>
#include <set>
#include <string>

class CDataBaseNode;

enum EDataBaseValueType
{
    kValueNone = 0,
    kValueNumber = 1,
    kValueString = 2,
    kValueNoType = 3, // never created
    kValueFormattedText = 4,
    kValueImage = 5,
    kValueDice = 6,
    kValueToken = 7,
    kValueWindowReference = 8,
};

// The id of a type name, compared without regard to case; 0 for a missing or unknown name.
int valueTypeFromName(const char* name);
// The type name of an id ("number", "string", ...); empty for 0, 3 and unknown ids.
const char* valueTypeName(int type);

// One value of a node. A value knows the node that owns it; a window control may keep a value without a
// node for itself. Setters never notify: a caller that got "changed" calls notifyChanged(0, 3) once.
class IDataBaseValue
{
public:
    explicit IDataBaseValue(CDataBaseNode* node) : m_node(node) {}
    virtual ~IDataBaseValue() = default;
    IDataBaseValue(const IDataBaseValue&) = delete;
    IDataBaseValue& operator=(const IDataBaseValue&) = delete;

    // A value of the same class with the same node and content.
    virtual IDataBaseValue* clone() const = 0;
    // Carries runtime state over from a value of the same class (revert); nothing by default.
    virtual void copyStateFrom(const IDataBaseValue& /*other*/) {}
    // The node's notifyValueChanged; 0, or -1 without a node.
    int notifyChanged(int noReplicate, uint32_t notifyFlags);
    virtual int getTypeId() const = 0;
    virtual const char* getTypeName() const = 0;
    // Adds the full paths of the nodes this value links to; nothing by default.
    virtual void collectLinkedPaths(std::set<std::string>& /*paths*/) const {}
    // Told when the node is about to be deleted (image values drop what they hold); nothing by default.
    virtual void clearForDelete() {}

    CDataBaseNode* getNode() const { return m_node; }
    void setNode(CDataBaseNode* node) { m_node = node; }
    // The node's isWritable; true without a node.
    bool isWritable() const;
    // The node's markModified; nothing without a node.
    void markNodeModified();

private:
    CDataBaseNode* m_node;
};

// Value classes of other subsystems (formatted text, image, dice, token, window reference) register a
// factory for their type id; a type without one leaves a plain node.
using ValueFactory = IDataBaseValue* (*)(CDataBaseNode* node);
void setValueFactory(int type, ValueFactory factory);
// A new value of the type for the node, or none for 0, 3 and types without a class.
IDataBaseValue* createValueOfType(int type, CDataBaseNode* node);

class CNumberValue : public IDataBaseValue
{
public:
    explicit CNumberValue(CDataBaseNode* node) : IDataBaseValue(node) {}
    IDataBaseValue* clone() const override;
    int getTypeId() const override { return kValueNumber; }
    const char* getTypeName() const override { return "number"; }

    float getValue() const { return m_value; }
    // 1 when the number changed (NaN always does), else 0; with mark the node is marked modified first.
    int setValue(float value, bool mark);

private:
    float m_value = 0.0f;
};

class CStringValue : public IDataBaseValue
{
public:
    explicit CStringValue(CDataBaseNode* node) : IDataBaseValue(node) {}
    IDataBaseValue* clone() const override;
    int getTypeId() const override { return kValueString; }
    const char* getTypeName() const override { return "string"; }

    const std::string& getValue() const { return m_value; }
    // 1 when the text changed, else 0; unless noMark the node is marked modified first.
    int setValue(const std::string& value, bool noMark);

private:
    std::string m_value;
};
