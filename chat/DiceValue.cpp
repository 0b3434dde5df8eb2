/*
 * Keeps a database value that is a list of die shape names and converts it to and from text, XML
 * and network messages. Text, messages and addDie all pass names through isRegisteredDie, so a
 * name without a shape in the asset manager is dropped silently.
 */
#include "chat/DiceValue.h"

#include "base/Util.h"
#include "content/AssetManager.h"
#include "database/DataBaseXml.h"
#include "io/DataNode.h"
#include "protocol/NetMessage.h"

namespace
{
// Far more than any dice list; a count above it is a bad message.
constexpr uint32_t kMaxNetDice = 100000;

bool isRegisteredDie(const std::string& name)
{
    return !name.empty() && gAssetManager.findDieShape(name) != nullptr;
}
} // namespace

void registerDiceValue()
{
    setValueFactory(kValueDice, [](CDataBaseNode* node) -> IDataBaseValue* { return new CDiceValue(node); });
}

IDataBaseValue* CDiceValue::clone() const
{
    // The copy belongs to the same node, and the caller receives a newly allocated object.
    CDiceValue* copy = new CDiceValue(getNode());
    copy->m_dice = m_dice;
    return copy;
}

std::string CDiceValue::toText() const
{
    std::string text;
    for (size_t i = 0; i < m_dice.size(); ++i)
    {
        if (m_dice[i].empty())
            continue;
        if (i > 0)
            text += ',';
        text += m_dice[i];
    }
    return text;
}

// Replaces the whole list, so null text leaves it empty. Repeated names are kept as separate dice.
void CDiceValue::setFromText(const char* text)
{
    m_dice.clear();
    if (!text)
        return;
    for (std::string& piece : splitString(text, ",", " \t\n\r"))
    {
        if (isRegisteredDie(piece))
            m_dice.push_back(std::move(piece));
    }
}

void CDiceValue::writeXml(CXmlOutput& out, const std::string& name, int indent, CDataBaseExportInfo*,
                          const CNodePathRemap*) const
{
    out.appendIndent(indent);
    out << '<' << name << " type=\"dice\">";
    out.appendEscaped(toText());
    out << "</" << name << ">\n";
}

void CDiceValue::readXml(CDataNode& element, CDataBaseImportInfo*)
{
    setFromText(element.getText());
}

void CDiceValue::writeNetPayload(CNetMessage& message) const
{
    // The count comes first, then one string per die, the order readNetMessage expects.
    message.writeInt(int32_t(m_dice.size()));
    for (const std::string& name : m_dice)
        message.writeString(name);
}

bool CDiceValue::readNetMessage(CNetMessage& message)
{
    uint32_t count = message.readCount(kMaxNetDice);
    // Names are gathered aside so that a bad message leaves the current dice untouched.
    // Unregistered names are still read, which keeps the message position right for the next one.
    std::vector<std::string> dice;
    for (uint32_t i = 0; i < count && !message.isBad(); ++i)
    {
        std::string name = message.readString();
        if (!message.isBad() && isRegisteredDie(name))
            dice.push_back(std::move(name));
    }
    if (message.isBad())
        return false;
    m_dice = std::move(dice);
    return true;
}

void CDiceValue::addDie(const std::string& name)
{
    if (!markBeforeStore())
        return;
    if (isRegisteredDie(name))
        m_dice.push_back(name);
}

// False means the list was already empty.
bool CDiceValue::clear()
{
    if (m_dice.empty())
        return false;
    if (!markBeforeStore())
        return true;
    m_dice.clear();
    return true;
}
