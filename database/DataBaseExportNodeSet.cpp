#include "database/DataBaseExportNodeSet.h"

#include "database/DataBaseXml.h"

void CDataBaseExportNodeSet::writeCreatedValues(CXmlOutput& out, int indent) const
{
    for (const auto& [name, link] : m_createdLinks)
    {
        out.appendIndent(indent);
        out << '<' << name << " type=\"windowreference\">\n";
        out.appendIndent(indent + 1);
        out << "<class>";
        out.appendEscaped(link.className);
        out << "</class>\n";
        out.appendIndent(indent + 1);
        out << "<recordname>";
        out.appendEscaped(link.recordName);
        if (!link.moduleName.empty())
        {
            out << '@';
            out.appendEscaped(link.moduleName);
        }
        out << "</recordname>\n";
        out.appendIndent(indent);
        out << "</" << name << ">\n";
    }
    for (const auto& [name, text] : m_createdStrings)
    {
        out.appendIndent(indent);
        out << '<' << name << " type=\"string\">";
        out.appendEscaped(text);
        out << "</" << name << ">\n";
    }
}
