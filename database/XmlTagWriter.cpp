/*
 * Appends tags to the caller's text and keeps a stack of open names, so that tags close in reverse
 * order.
 */
#include "database/XmlTagWriter.h"

void CXmlTagWriter::newLine()
{
    m_out += '\n';
    if (m_depth > 0)
        m_out.append(size_t(m_depth), '\t');
}

void CXmlTagWriter::openTag(const char* name, bool onNewLine, const std::string& attributes)
{
    if (onNewLine)
        newLine();
    m_out += '<';
    m_out += name;
    if (!attributes.empty())
    {
        m_out += ' ';
        m_out += attributes;
    }
    m_out += '>';
    // Only the pointer is stored, so the name must stay valid until its tag is closed; a string
    // literal does.
    m_open.push_back(name);
}

void CXmlTagWriter::closeTag(bool onNewLine)
{
    if (m_open.empty())
        return;
    if (onNewLine)
        newLine();
    m_out += "</";
    m_out += m_open.back();
    m_out += '>';
    m_open.pop_back();
}

void CXmlTagWriter::closeAll()
{
    while (!m_open.empty())
        closeTag(true);
}
