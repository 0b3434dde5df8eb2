/*
 * Rewrites the text of link paths for a copied or exported subtree. addRecord notes a source's
 * path and module at the time of the call, together with the path it goes to. remapPath then tests
 * a link against the records in the order they were added, and the first match decides the result.
 * A link with a leading dot is resolved from the node that holds it; an absolute one is compared
 * name by name.
 */
#include "database/NodePathRemap.h"

#include "base/NodeName.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"

#include <algorithm>

namespace
{
// The views point into the caller's text, which must outlive them. Empty names are kept: "a..b"
// gives three names and an empty path gives one empty name.
std::vector<std::string_view> splitNames(std::string_view path)
{
    std::vector<std::string_view> names;
    while (true)
    {
        size_t dot = path.find('.');
        names.push_back(path.substr(0, dot));
        if (dot == std::string_view::npos)
            return names;
        path.remove_prefix(dot + 1);
    }
}

// An empty path counts as 0 here, where splitNames alone would give 1.
size_t countNames(const std::string& path)
{
    return path.empty() ? 0 : splitNames(path).size();
}
} // namespace

CNodePathRecord::CNodePathRecord(CDataBaseNode* source, CDataBaseNode* target)
    : CNodePathRecord(source, target ? target->getFullPath(false) : std::string())
{
}

CNodePathRecord::CNodePathRecord(CDataBaseNode* source, const std::string& targetPath)
    : m_source(source), m_targetPath(targetPath)
{
    if (source)
    {
        m_sourcePath = source->getFullPath(false);
        m_sourceModule = getNodeModuleName(source);
    }
}

bool CNodePathRecord::contains(const CDataBaseNode* node) const
{
    for (; node; node = node->getParent())
        if (node == m_source)
            return true;
    return false;
}

void CNodePathRemap::addRecord(CDataBaseNode* source, CDataBaseNode* target)
{
    if (source)
        m_records.emplace_back(source, target);
}

void CNodePathRemap::addRecord(CDataBaseNode* source, const std::string& targetPath)
{
    if (source)
        m_records.emplace_back(source, targetPath);
}

void CNodePathRemap::remapPath(std::string& out, const std::string& path, CDataBaseNode* base) const
{
    out = path;
    size_t at = path.find('@');
    std::string nodePath = path.substr(0, at);
    bool hasModule = at != std::string::npos;
    std::string module = hasModule ? path.substr(at + 1) : std::string();

    if (!nodePath.empty() && nodePath[0] == '.')
    {
        if (!base)
            return;
        CDataBaseNode* node = base->findNodeByPath(path, false);
        if (!node)
            return;
        // A relative link into a copied subtree stays relative, without its module, so it finds
        // the copy's own node. One that leads outside becomes a full path, because its dots would
        // count from another place in the copy.
        for (const CNodePathRecord& record : m_records)
            if (record.contains(node))
            {
                out = nodePath;
                return;
            }
        out = node->getFullPath(true);
        return;
    }
    if (hasModule && module == "*")
        return;

    std::vector<std::string_view> names = splitNames(nodePath);
    for (const CNodePathRecord& record : m_records)
    {
        if (record.m_sourceModule != module)
            continue;
        std::vector<std::string_view> sourceNames =
            record.m_sourcePath.empty() ? std::vector<std::string_view>() : splitNames(record.m_sourcePath);
        // A link names a node as a lookup would ("3rd" finds "id-3rd"); the source path holds the
        // nodes' own names.
        if (sourceNames.size() > names.size() ||
            !std::equal(sourceNames.begin(), sourceNames.end(), names.begin(),
                        [](std::string_view own, std::string_view written)
                        { return own == written || own == makeNodeName(written); }))
            continue;

        // The rest of the path after the source path, without its leading dot.
        std::string rest;
        for (size_t i = sourceNames.size(); i < names.size(); ++i)
        {
            if (!rest.empty() || i > sourceNames.size())
                rest += '.';
            rest += names[i];
        }
        // The link and its holder are in the same copied subtree, so the link is made relative.
        // With source "a.b", holder "a.b.c.d" and link "a.b.x", extra is 2 and the result is
        // "...x". With no holder inside and no target path the link stays as written.
        if (base && record.contains(base))
        {
            size_t extra = countNames(base->getFullPath(false)) - sourceNames.size();
            out = std::string(1 + extra, '.') + rest;
        }
        else if (!record.m_targetPath.empty())
            out = rest.empty() ? record.m_targetPath : record.m_targetPath + "." + rest;
        return;
    }
}
