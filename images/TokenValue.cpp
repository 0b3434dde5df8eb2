/*
 * Stores the picture path of a token node, reads and writes it as XML and as a network string, and
 * holds the prototype of that path while it is bound. setPrototype and the first attached control
 * bind it; the last detached control, a new path and the destructor release it. The constructor
 * and destructor maintain a set of the living values, which the static functions walk to bind,
 * swap or drop prototypes.
 */
#include "images/TokenValue.h"

#include "base/Util.h"
#include "content/TokenPrototype.h"
#include "database/DataBaseExportInfo.h"
#include "database/DataBaseXml.h"
#include "io/DataNode.h"
#include "protocol/NetMessage.h"

#include <set>

namespace
{
// Never destroyed: values that outlive static destruction at exit still find their set.
std::set<CTokenValue*>& tokenValueSet()
{
    static auto* values = new std::set<CTokenValue*>();
    return *values;
}

// Paths that already name a module or a ruleset picture keep their form in an export.
bool isExportedAsStored(const std::string& path)
{
    return path.find('@') != std::string::npos || path.rfind("ruleset/", 0) == 0;
}
} // namespace

void registerTokenValue()
{
    setValueFactory(kValueToken,
                    [](CDataBaseNode* node) -> IDataBaseValue* { return new CTokenValue(node); });
}

CTokenValue::CTokenValue(CDataBaseNode* node) : IDataBaseValue(node)
{
    tokenValueSet().insert(this);
}

CTokenValue::~CTokenValue()
{
    releasePrototype();
    tokenValueSet().erase(this);
}

IDataBaseValue* CTokenValue::clone() const
{
    // The copy goes through the constructor, so it enters the set as well and counts in liveCount.
    auto* copy = new CTokenValue(getNode());
    copy->m_prototypePath = m_prototypePath;
    return copy;
}

void CTokenValue::writeXml(CXmlOutput& out, const std::string& name, int indent,
                           CDataBaseExportInfo* exportInfo, const CNodePathRemap*) const
{
    out.appendIndent(indent);
    out << '<' << name << " type=\"token\">";
    std::string exported;
    if (exportInfo && !isExportedAsStored(m_prototypePath))
        exported = exportInfo->getExportTokenPath(m_prototypePath);
    // An empty answer from the export keeps the stored path. Otherwise a/b.png exported by a
    // module named Caves is written as a/b.png@Caves.
    if (!exported.empty())
    {
        out.appendEscaped(exported);
        out << '@';
        out.appendEscaped(exportInfo->m_name);
    }
    else
    {
        out.appendEscaped(m_prototypePath);
    }
    out << "</" << name << ">\n";
}

void CTokenValue::readXml(CDataNode& element, CDataBaseImportInfo*)
{
    const char* text = element.getText();
    m_prototypePath = text ? text : "";
    replaceChar(m_prototypePath, '\\', '/');
}

void CTokenValue::writeNetPayload(CNetMessage& message) const
{
    message.writeString(m_prototypePath);
}

bool CTokenValue::readNetMessage(CNetMessage& message)
{
    std::string path = message.readString();
    if (message.isBad())
        return false;
    // The result is ignored: a path equal to the stored one is still a well read message.
    setPrototype(std::move(path));
    return true;
}

bool CTokenValue::setPrototype(std::string path)
{
    if (path == m_prototypePath)
        return false;
    // The marking keeps a copy for revert; its handlers may delete the node and this value with it.
    if (!markBeforeStore())
        return false;
    releasePrototype();
    m_prototypePath = std::move(path);
    if (!m_prototypePath.empty())
        bindPrototype();
    return true;
}

void CTokenValue::bindPrototype()
{
    // Does nothing while a prototype is bound, so setPrototype has to release the old one before
    // it binds the new path.
    if (!m_prototype && !m_prototypePath.empty())
        m_prototype = CTokenPrototype::findOrCreate(m_prototypePath);
}

void CTokenValue::releasePrototype()
{
    m_prototype.reset();
}

void CTokenValue::attachControl()
{
    if (m_controlCount <= 0)
        bindPrototype();
    ++m_controlCount;
}

void CTokenValue::detachControl()
{
    // With two controls the first detach takes the count from 2 to 1 and keeps the prototype; the
    // second reaches 0 and releases it.
    if (--m_controlCount <= 0)
        releasePrototype();
}

void CTokenValue::bindAllPrototypes()
{
    // Binding may register prototypes, which may call back into the set: walk a copy.
    std::set<CTokenValue*> values = tokenValueSet();
    for (CTokenValue* value : values)
    {
        // An earlier binding may have led to this value's deletion since the copy was made, so the
        // live set is asked before the pointer is used.
        if (tokenValueSet().count(value))
            value->bindPrototype();
    }
}

void CTokenValue::replacePrototype(const CTokenPrototype* oldPrototype,
                                   const std::shared_ptr<CTokenPrototype>& newPrototype)
{
    // A null old prototype would match every value that has nothing bound.
    if (!oldPrototype)
        return;
    for (CTokenValue* value : tokenValueSet())
    {
        if (value->m_prototype.get() == oldPrototype)
            value->m_prototype = newPrototype;
    }
}

void CTokenValue::forgetAllPrototypes()
{
    for (CTokenValue* value : tokenValueSet())
        value->m_prototype.reset();
}

size_t CTokenValue::liveCount()
{
    return tokenValueSet().size();
}
