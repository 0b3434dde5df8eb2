// Typed node values: the interface every value class implements, the value type ids and names, and the
// number and string values.
#pragma once

#include <cstdint>
#include <set>
#include <string>

class CDataBaseExportInfo;
class CDataBaseImportInfo;
class CDataBaseNode;
class CDataNode;
class CNetMessage;
class CNetUser;
class CNodePathRemap;
class CXmlOutput;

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

// Where one piece of a value sent in several messages lies in the whole: its first byte and the length of
// the whole.
struct SValuePiece
{
    uint32_t offset = 0;
    uint32_t total = 0;
};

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

    // The value's element of the database XML form: indent tabs, <name type="kind">, the content, </name>
    // and a line feed. Nothing by default.
    virtual void writeXml(CXmlOutput& /*out*/, const std::string& /*name*/, int /*indent*/,
                          CDataBaseExportInfo* /*exportInfo*/, const CNodePathRemap* /*remap*/) const
    {
    }
    // Reads the content of a value element; nothing by default.
    virtual void readXml(CDataNode& /*element*/, CDataBaseImportInfo* /*import*/) {}
    // The payload of "DATAR" after the node header.
    virtual void writeNetPayload(CNetMessage& /*message*/) const {}
    // Reads the payload of a received "DATAR" and stores it. A payload that runs past the end of the
    // message stores nothing and answers false (the message is then bad).
    virtual bool readNetMessage(CNetMessage& /*message*/) { return true; }
    // Reads a payload that is one piece of a value sent in several messages; the value changes only with
    // its last one. A piece that does not follow the ones before drops them and answers false (logged).
    // A value never sent in pieces refuses every piece.
    virtual bool readNetPiece(CNetMessage& /*message*/, const SValuePiece& /*piece*/) { return false; }
    // The bytes received so far of a value sent in pieces whose last piece has not come.
    virtual size_t getPendingBytes() const { return 0; }
    // A "DATAR" with the node's header and the payload, to the user (on a client always to the host).
    // Values too large for one message send several.
    virtual void sendToUser(CNetUser* user) const;
    // True while a value sent in several messages has received some but not its last: nothing changed
    // yet, so there is nothing to notify or pass on.
    virtual bool isAwaitingChunks() const { return false; }
    // Forgets the parts received of a value sent in several messages: the rest of it is not taken, and the
    // next value must not begin with them.
    virtual void dropPendingChunks() {}

    CDataBaseNode* getNode() const { return m_node; }
    void setNode(CDataBaseNode* node) { m_node = node; }
    // The node's isWritable; true without a node.
    bool isWritable() const;
    // The node's markModified; nothing without a node.
    void markNodeModified();

protected:
    // markNodeModified for a setter that stores afterwards: false when the handlers of the marking deleted
    // the node or replaced its value, so that this value is gone and nothing may be stored.
    bool markBeforeStore();

public:
private:
    CDataBaseNode* m_node;
};

// Value classes of other subsystems (formatted text, image, dice, token) register a factory for their type
// id; a type without one leaves a plain node. Number, string and window reference values are built in.
using ValueFactory = IDataBaseValue* (*)(CDataBaseNode* node);
void setValueFactory(int type, ValueFactory factory);
// A new value of the type for the node, or none for 0, 3 and types without a class.
IDataBaseValue* createValueOfType(int type, CDataBaseNode* node);

class CNumberValue : public IDataBaseValue
{
public:
    explicit CNumberValue(CDataBaseNode* node) : IDataBaseValue(node) {}
    // From the node pool (database/NodePool.h), as nodes are.
    static void* operator new(size_t size);
    static void operator delete(void* pointer, size_t size);
    IDataBaseValue* clone() const override;
    int getTypeId() const override { return kValueNumber; }
    const char* getTypeName() const override { return "number"; }
    void writeXml(CXmlOutput& out, const std::string& name, int indent, CDataBaseExportInfo* exportInfo,
                  const CNodePathRemap* remap) const override;
    void readXml(CDataNode& element, CDataBaseImportInfo* import) override;
    void writeNetPayload(CNetMessage& message) const override;
    bool readNetMessage(CNetMessage& message) override;

    float getValue() const { return m_value; }
    // 1 when the number changed (NaN always does), else 0; with mark the node is marked modified first.
    int setValue(float value, bool mark);

private:
    float m_value = 0.0f;
};

class CStringValue : public IDataBaseValue
{
public:
    // A text whose "DATAR" would not fit one message goes in pieces of this many bytes.
    static constexpr size_t kPieceSize = 32000;
    // The longest text sent or taken in pieces; a longer one is neither (logged).
    static constexpr size_t kMaxPiecedLength = size_t(256) << 20;

    explicit CStringValue(CDataBaseNode* node) : IDataBaseValue(node) {}
    ~CStringValue() override;
    static void* operator new(size_t size);
    static void operator delete(void* pointer, size_t size);
    IDataBaseValue* clone() const override;
    int getTypeId() const override { return kValueString; }
    const char* getTypeName() const override { return "string"; }
    void writeXml(CXmlOutput& out, const std::string& name, int indent, CDataBaseExportInfo* exportInfo,
                  const CNodePathRemap* remap) const override;
    void readXml(CDataNode& element, CDataBaseImportInfo* import) override;
    void writeNetPayload(CNetMessage& message) const override;
    bool readNetMessage(CNetMessage& message) override;
    // One message while the text fits, else pieces of kPieceSize, each with the change's stamp and where
    // it lies in the text.
    void sendToUser(CNetUser* user) const override;
    // The pieces before the last are kept aside (see database/DataBaseReplication.cpp); the last one
    // stores the whole text.
    bool readNetPiece(CNetMessage& message, const SValuePiece& piece) override;
    size_t getPendingBytes() const override;
    bool isAwaitingChunks() const override;
    void dropPendingChunks() override;

    const std::string& getValue() const { return m_value; }
    // 1 when the text changed, else 0; unless noMark the node is marked modified first.
    int setValue(const std::string& value, bool noMark);
    // As setValue, taking the text's buffer: when it returns 1, value holds the text as it was.
    int swapValue(std::string& value, bool noMark);

private:
    std::string m_value;
};
