/*
 * Creates node values from a type id and stores new numbers and texts in them. A type name is
 * first turned into an id, and the id then picks a built-in class or a registered factory. Setters
 * compare, mark the node, store, and answer whether anything changed; notifying is left to the
 * caller, after the store. Marking can run handlers that destroy the value, so a store goes ahead
 * only if the value survived it.
 */
#include "database/DataBaseValue.h"

#include "database/DataBaseNode.h"
#include "database/NodePool.h"
#include "database/WindowReferenceValue.h"

#include <strings.h>

namespace
{
// In the order the names are tested.
const struct
{
    const char* name;
    int type;
} kTypeNames[] = {
    {"number", kValueNumber}, {"string", kValueString}, {"formattedtext", kValueFormattedText},
    {"dice", kValueDice},     {"token", kValueToken},   {"windowreference", kValueWindowReference},
    {"image", kValueImage},
};
// Indexed directly by type id, so the window reference id, 8, is already out of bounds; slot 3
// stays null because registration refuses it.
ValueFactory gFactories[kValueWindowReference] = {};
} // namespace

// Ids outside 4 to 7 are ignored; registering an id again replaces its factory.
void setValueFactory(int type, ValueFactory factory)
{
    if (type > kValueString && type < kValueWindowReference && type != kValueNoType)
        gFactories[type] = factory;
}

void* CNumberValue::operator new(size_t size)
{
    return CNodePool<sizeof(CNumberValue)>::allocate(size);
}

void CNumberValue::operator delete(void* pointer, size_t size)
{
    CNodePool<sizeof(CNumberValue)>::release(pointer, size);
}

void* CStringValue::operator new(size_t size)
{
    return CNodePool<sizeof(CStringValue)>::allocate(size);
}

void CStringValue::operator delete(void* pointer, size_t size)
{
    CNodePool<sizeof(CStringValue)>::release(pointer, size);
}

IDataBaseValue* createValueOfType(int type, CDataBaseNode* node)
{
    switch (type)
    {
    case kValueNumber:
        return new CNumberValue(node);
    case kValueString:
        return new CStringValue(node);
    case kValueWindowReference:
        return new CWindowReferenceValue(node);
    default:
        if (type > kValueString && type < kValueWindowReference && gFactories[type])
            return gFactories[type](node);
        return nullptr;
    }
}

int valueTypeFromName(const char* name)
{
    if (!name)
        return kValueNone;
    for (const auto& entry : kTypeNames)
        if (strcasecmp(name, entry.name) == 0)
            return entry.type;
    return kValueNone;
}

int IDataBaseValue::notifyChanged(int noReplicate, uint32_t notifyFlags)
{
    if (!m_node)
        return -1;
    m_node->notifyValueChanged(noReplicate, notifyFlags);
    return 0;
}

bool IDataBaseValue::isWritable() const
{
    return !m_node || m_node->isWritable();
}

void IDataBaseValue::markNodeModified()
{
    if (m_node)
        m_node->markModified();
}

bool IDataBaseValue::markBeforeStore()
{
    CDataBaseNode* node = m_node;
    if (!node)
        return true;
    // Marking fires the integrity events, whose handlers may delete the node or revert its value: this
    // value object is then gone and must not be touched.
    bool current = node->getValue() == this;
    // Held until the return, since the node is still queried after the handlers have run.
    CNodeBusy busy(node);
    node->markModified();
    // A value that was not the node's own at the start, such as a clone, needs only a living node.
    return !node->isDead() && (!current || node->getValue() == this);
}

IDataBaseValue* CNumberValue::clone() const
{
    CNumberValue* copy = new CNumberValue(getNode());
    copy->m_value = m_value;
    return copy;
}

// The flag's sense is opposite to the string setters': true marks here, but skips marking there.
int CNumberValue::setValue(float value, bool mark)
{
    if (value == m_value)
        return 0;
    // This object may already be destroyed here, so return without touching a member.
    if (mark && !markBeforeStore())
        return 0;
    m_value = value;
    return 1;
}

CStringValue::~CStringValue()
{
    // Pieces received so far are kept outside this object and would otherwise outlive it.
    CStringValue::dropPendingChunks();
}

IDataBaseValue* CStringValue::clone() const
{
    CStringValue* copy = new CStringValue(getNode());
    copy->m_value = m_value;
    return copy;
}

int CStringValue::setValue(const std::string& value, bool noMark)
{
    if (value == m_value)
        return 0;
    if (!noMark && !markBeforeStore())
        return 0;
    m_value = value;
    return 1;
}

// On 0 the caller's text is left as it was.
int CStringValue::swapValue(std::string& value, bool noMark)
{
    if (value == m_value)
        return 0;
    if (!noMark && !markBeforeStore())
        return 0;
    m_value.swap(value);
    return 1;
}
