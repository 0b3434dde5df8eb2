// One level of the trie of export entries that a module export or DB.export builds: the campaign subtree
// the entry imports, and the values the export creates at the entry's element.
#pragma once

#include <map>
#include <memory>
#include <string>

class CXmlOutput;

class CDataBaseExportNodeSet
{
public:
    struct SCreatedLink
    {
        std::string className;
        std::string recordName;
        std::string moduleName;
    };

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
};
