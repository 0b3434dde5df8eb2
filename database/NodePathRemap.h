// Rewriting of link paths when a subtree is copied or exported, so that links into the copied subtrees
// follow the copy.
#pragma once

#include <string>
#include <vector>

class CDataBaseNode;

class CNodePathRecord
{
public:
    CNodePathRecord(CDataBaseNode* source, CDataBaseNode* target);
    CNodePathRecord(CDataBaseNode* source, const std::string& targetPath);

    // True when the node is the source or lies below it.
    bool contains(const CDataBaseNode* node) const;

    CDataBaseNode* m_source;
    std::string m_sourcePath;   // the source's full path without module
    std::string m_sourceModule; // empty for the campaign
    std::string m_targetPath;   // may be empty
};

class CNodePathRemap
{
public:
    // Nothing when the source is none.
    void addRecord(CDataBaseNode* source, CDataBaseNode* target);
    void addRecord(CDataBaseNode* source, const std::string& targetPath);
    // The path rewritten for the copy; base is the node that holds the link, or none.
    void remapPath(std::string& out, const std::string& path, CDataBaseNode* base) const;
    const std::vector<CNodePathRecord>& records() const { return m_records; }

private:
    std::vector<CNodePathRecord> m_records;
};
