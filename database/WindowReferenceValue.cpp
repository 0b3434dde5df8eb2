/*
 * Stores the window class and record path of a link and carries both through cloning, XML and
 * network messages. Edits, and the texts read from a message, go through setValue, which skips
 * unchanged texts; readXml writes the members directly. Relative record names are kept as written
 * and resolved only when getRecordPath is asked.
 */
#include "database/WindowReferenceValue.h"

#include "database/DataBaseNode.h"
#include "database/DataBaseXml.h"
#include "database/ModuleImport.h"
#include "database/NodePathRemap.h"
#include "io/DataNode.h"
#include "protocol/NetMessage.h"

IDataBaseValue* CWindowReferenceValue::clone() const
{
    auto* copy = new CWindowReferenceValue(getNode());
    copy->m_className = m_className;
    copy->m_recordName = m_recordName;
    return copy;
}

std::string CWindowReferenceValue::getRecordPath() const
{
    CDataBaseNode* node = getNode();
    if (!node || m_recordName.empty() || m_recordName[0] != '.')
        return m_recordName;
    CDataBaseNode* record = node->findNodeByPath(m_recordName, true);
    return record ? record->getFullPath(true) : m_recordName;
}

bool CWindowReferenceValue::setValue(const std::string& className, const std::string& recordName, bool noMark)
{
    // An unchanged pair returns before the marking, so storing the same link again does not mark
    // the node as modified.
    if (className == m_className && recordName == m_recordName)
        return false;
    // Copies: the texts may be this value's own, and the marking's handlers may replace it.
    std::string newClass = className;
    std::string newRecord = recordName;
    if (!noMark && !markBeforeStore())
        return false;
    // The marking has already succeeded here, so a refusal leaves both old texts in place and
    // never a mixed pair.
    m_className.swap(newClass);
    m_recordName.swap(newRecord);
    return true;
}

void CWindowReferenceValue::writeXml(CXmlOutput& out, const std::string& name, int indent,
                                     CDataBaseExportInfo*, const CNodePathRemap* remap) const
{
    out.appendIndent(indent);
    out << '<' << name << " type=\"windowreference\">\n";
    out.appendIndent(indent + 1);
    out << "<class>";
    out.appendEscaped(m_className);
    out << "</class>\n";
    out.appendIndent(indent + 1);
    out << "<recordname>";
    // The path is remapped into a local text: the export writes the link for the copy while the
    // stored value stays as it is.
    if (remap)
    {
        std::string remapped;
        remap->remapPath(remapped, m_recordName, getNode());
        out.appendEscaped(remapped);
    }
    else
        out.appendEscaped(m_recordName);
    out << "</recordname>\n";
    out.appendIndent(indent);
    out << "</" << name << ">\n";
}

namespace
{
// The text of the child element; "" for an empty one (which is written for an empty text), false
// without the child.
bool childText(CDataNode& element, const char* name, std::string& out)
{
    CDataNodePtr child = element.getChild(name);
    if (!child)
        return false;
    const char* text = child->getText();
    out = text ? text : "";
    return true;
}
} // namespace

void CWindowReferenceValue::readXml(CDataNode& given, CDataBaseImportInfo* import)
{
    const CDataNodePtr view = given.indexedView();
    CDataNode& element = *view;
    // A missing child leaves the member as it was, while an empty child empties it. Without a
    // record name there is nothing to complete with a module, so reading ends there.
    childText(element, "class", m_className);
    if (!childText(element, "recordname", m_recordName))
        return;
    // A link written inside a module keeps pointing into that module.
    if (!m_recordName.empty() && m_className != "url" && import && !import->getModuleName().empty() &&
        m_recordName.find('@') == std::string::npos)
        m_recordName += "@" + import->getModuleName();
}

void CWindowReferenceValue::writeNetPayload(CNetMessage& message) const
{
    message.writeString(m_className);
    message.writeString(m_recordName);
}

bool CWindowReferenceValue::readNetMessage(CNetMessage& message)
{
    std::string className = message.readString();
    std::string recordName = message.readString();
    // Both strings are read before the message is tested, so a message cut short leaves the value
    // untouched.
    if (message.isBad())
        return false;
    // noMark is set, so what arrives from the network does not mark the node. True means the
    // message was read, even if the texts were the same.
    setValue(className, recordName, true);
    return true;
}
