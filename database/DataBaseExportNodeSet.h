// One level of the trie of export entries that a module export or DB.export builds: the campaign subtree
// the entry imports, and the values the export creates at the entry's element.
#pragma once

#include <map>
#include <memory>
#include <string>

class CDataBaseExportInfo;
class CXmlOutput;
struct lua_State;

class CDataBaseExportNodeSet
{
public:
    struct SCreatedLink
    {
        std::string className;
        std::string recordName;
        std::string moduleName;
    };

    // Adds the entry at the dotted path, read from the script value at the stack index; with an export,
    // the imported campaign node is remapped to the path.
    void addNode(const std::string& path, lua_State* L, int index, CDataBaseExportInfo* exportInfo);
    // Reads a string (the import path) or a table of export options.
    void readScriptEntry(lua_State* L, int index);
    // The level as module data: its element (none at indent 0), its created values and its children or
    // the campaign subtree it imports.
    void writeXml(CXmlOutput& out, const std::string& name, int indent,
                  CDataBaseExportInfo* exportInfo) const;
    // The created links, then the created strings, each in key order, at the indent.
    void writeCreatedValues(CXmlOutput& out, int indent) const;

    std::map<std::string, std::unique_ptr<CDataBaseExportNodeSet>> m_children;
    std::string m_importPath;
    std::map<std::string, SCreatedLink> m_createdLinks;
    std::map<std::string, std::string> m_createdStrings;
    bool m_hasCategory = false;
    std::string m_categoryName;
    int m_baseIcon = 0;
    int m_decalIcon = 0;
    bool m_static = false;

private:
    void writeOpen(CXmlOutput& out, const std::string& element, int indent) const;
};
