// Writes the nested tags of one formatted text's XML body: a stack of open tag names and the tab depth
// that containers raise. Closing takes the name from the stack, so callers only count closes.
#pragma once

#include <string>
#include <vector>

class CXmlTagWriter
{
public:
    CXmlTagWriter(std::string& out, int depth) : m_out(out), m_depth(depth) {}

    // On a new line: a line feed and depth tabs first. attributes is the text after the name's blank.
    void openTag(const char* name, bool newLine, const std::string& attributes = std::string());
    // Nothing when no tag is open.
    void closeTag(bool newLine);
    // Every tag still open, each on a new line.
    void closeAll();
    void raiseDepth() { ++m_depth; }
    void lowerDepth() { --m_depth; }
    int depth() const { return m_depth; }
    size_t openCount() const { return m_open.size(); }

private:
    void newLine();

    std::string& m_out;
    int m_depth;
    std::vector<const char*> m_open;
};
