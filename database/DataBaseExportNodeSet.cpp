/*
 * Turns the export entries of a script into a tree keyed by element name, and writes that tree as
 * nested XML. addNode splits a dotted path, makes the missing levels and has readScriptEntry fill
 * the last one from the Lua value. writeXml later walks down the tree: a level with children
 * writes them, one without hands over to the campaign node it imports, and one with neither writes
 * just its created values. The Lua code leaves the stack as high as it found it.
 */
#include "database/DataBaseExportNodeSet.h"

#include "base/Log.h"
#include "base/NodeName.h"
#include "base/Util.h"
#include "database/DataBaseExportInfo.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseXml.h"

#include <lua.hpp>

#include <tuple>
#include <vector>

namespace
{
std::string tableString(lua_State* L, int table, const char* key)
{
    lua_getfield(L, table, key);
    // Copied before the pop, since Lua may free the string once it is off the stack. A number is
    // not taken as text and gives "".
    std::string text = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "";
    lua_pop(L, 1);
    return text;
}

// The key below the top of the stack as the element name of a created value; an empty key is logged and
// gives "".
std::string createdValueName(lua_State* L)
{
    // The callers check first that the key is a string: lua_tostring would turn a number key into
    // a string in place, which breaks lua_next.
    std::string name = makeNodeName(lua_tostring(L, -2));
    if (name.empty())
        logMessage("Export value with an empty name skipped", kLogDatabase, kLogWarning);
    return name;
}

int tableInteger(lua_State* L, int table, const char* key)
{
    lua_getfield(L, table, key);
    // Numeric strings count too, so "12" gives 12; 12.7 is cut to 12, and anything else gives 0.
    int value = lua_isnumber(L, -1) ? int(lua_tonumber(L, -1)) : 0;
    lua_pop(L, 1);
    return value;
}
} // namespace

void CDataBaseExportNodeSet::addNode(const std::string& path, lua_State* L, int index,
                                     CDataBaseExportInfo* exportInfo)
{
    // Each level is keyed by its element name: two texts that name one node make one entry. Every name
    // between dots counts: a path that is empty or has an empty name ("q..r", "t.") names no node, and
    // is refused as a whole rather than written under a path it did not give.
    std::vector<std::string> components;
    for (size_t start = 0;;)
    {
        // For "a.b" the first round finds the dot at 1 and takes "a", and the second starts at 2,
        // finds no dot and takes "b". For "t." the second round starts at the end of the text and
        // takes an empty name. The whole path is split before the tree is touched, so a refused
        // path leaves no levels behind.
        const size_t dot = path.find('.', start);
        components.push_back(makeNodeName(path.substr(start, dot == std::string::npos ? dot : dot - start)));
        if (components.back().empty())
        {
            logMessage("Export entry '" + path + "' skipped: it has an empty name", kLogDatabase,
                       kLogWarning);
            return;
        }
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    CDataBaseExportNodeSet* level = this;
    std::string nodePath;
    for (const std::string& component : components)
    {
        // Existing levels are reused: "a.b" and "a.c" share the level "a", and a repeated path
        // reads its options onto the same level.
        std::unique_ptr<CDataBaseExportNodeSet>& child = level->m_children[component];
        if (!child)
            child = std::make_unique<CDataBaseExportNodeSet>();
        level = child.get();
        nodePath += (nodePath.empty() ? "" : ".") + component;
    }
    level->readScriptEntry(L, index);
    // Records the mapped element names rather than the given text, so the remap agrees with the
    // elements that writeXml makes. An import that names no campaign node gets no record.
    if (exportInfo && !level->m_importPath.empty())
        if (CDataBaseNode* node = gCampaignRoot->findNodeByPath(level->m_importPath, false))
            exportInfo->getPathRemap().addRecord(node, nodePath);
}

void CDataBaseExportNodeSet::readScriptEntry(lua_State* L, int index)
{
    // The pushes below move the top, so a relative index would soon name another slot. With five
    // values on the stack, -1 becomes 5.
    if (index < 0)
        index = lua_gettop(L) + index + 1;
    if (lua_type(L, index) == LUA_TSTRING)
    {
        m_importPath = lua_tostring(L, index);
        return;
    }
    if (!lua_istable(L, index))
        return;
    // The deepest use below is four slots: an option table, a key, its value and one field of that
    // value.
    lua_checkstack(L, 6);
    if (std::string import = tableString(L, index, "import"); !import.empty())
        m_importPath = import;

    lua_getfield(L, index, "category");
    if (lua_istable(L, -1))
    {
        const int category = lua_gettop(L);
        // Set even when the name is empty; this flag, not the name, decides whether the parent
        // writes category groups.
        m_hasCategory = true;
        m_categoryName = tableString(L, category, "name");
        m_baseIcon = tableInteger(L, category, "base");
        m_decalIcon = tableInteger(L, category, "decal");
    }
    lua_pop(L, 1);

    lua_getfield(L, index, "createlink");
    if (lua_istable(L, -1))
    {
        const int links = lua_gettop(L);
        lua_pushnil(L);
        while (lua_next(L, links))
        {
            if (lua_type(L, -2) == LUA_TSTRING && lua_istable(L, -1))
            {
                const int link = lua_gettop(L);
                // Two keys that map to one element name share an entry. The one visited last
                // stays, and lua_next promises no order.
                if (const std::string name = createdValueName(L); !name.empty())
                    m_createdLinks[name] = {tableString(L, link, "class"), tableString(L, link, "recordname"),
                                            tableString(L, link, "module")};
            }
            // Pops the value alone: lua_next needs the key to find the next pair.
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);

    lua_getfield(L, index, "createstring");
    if (lua_istable(L, -1))
    {
        const int strings = lua_gettop(L);
        lua_pushnil(L);
        while (lua_next(L, strings))
        {
            if (lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TSTRING)
                if (const std::string name = createdValueName(L); !name.empty())
                    m_createdStrings[name] = lua_tostring(L, -1);
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);

    lua_getfield(L, index, "static");
    // Only switches the flag on, so a later entry for the same path cannot clear it.
    if (lua_toboolean(L, -1))
        m_static = true;
    lua_pop(L, 1);
}

void CDataBaseExportNodeSet::writeOpen(CXmlOutput& out, const std::string& element, int indent) const
{
    out.appendIndent(indent);
    out << '<' << element << (m_static ? " static=\"true\">\n" : ">\n");
}

void CDataBaseExportNodeSet::writeXml(CXmlOutput& out, const std::string& name, int indent,
                                      CDataBaseExportInfo* exportInfo) const
{
    // Keys were mapped as they were added.
    const std::string& element = name;
    // Children take precedence: a level that has them does not use its own import path.
    if (!m_children.empty())
    {
        if (indent != 0)
            writeOpen(out, element, indent);
        writeCreatedValues(out, indent + 1);
        bool anyCategory = false;
        // One child with a category is enough to put all of its siblings into groups as well.
        for (const auto& [key, child] : m_children)
            anyCategory = anyCategory || child->m_hasCategory;
        if (anyCategory)
        {
            using Group = std::tuple<std::string, int, int>;
            // Children with equal name and icons share one element. If "a" and "c" have ("X", 1,
            // 0) and "b" has no category, "b" goes under ("", 0, 0), and "a" and "c" go together
            // under "X". The pointers refer to m_children, which does not change during the
            // writing.
            std::map<Group, std::vector<std::pair<const std::string*, const CDataBaseExportNodeSet*>>> groups;
            for (const auto& [key, child] : m_children)
            {
                Group group = child->m_hasCategory
                                  ? Group(child->m_categoryName, child->m_baseIcon, child->m_decalIcon)
                                  : Group(std::string(), 0, 0);
                groups[group].push_back({&key, child.get()});
            }
            for (const auto& [group, members] : groups)
            {
                out.appendIndent(indent + 1);
                out << "<category name=\"";
                out.appendEscaped(std::get<0>(group));
                out << "\" baseicon=\"" << int32_t(std::get<1>(group)) << "\" decalicon=\""
                    << int32_t(std::get<2>(group)) << "\">\n";
                // Two deeper, because the category element takes up a level of its own.
                for (const auto& [key, child] : members)
                    child->writeXml(out, *key, indent + 2, exportInfo);
                out.appendIndent(indent + 1);
                out << "</category>\n";
            }
        }
        else
        {
            for (const auto& [key, child] : m_children)
                child->writeXml(out, key, indent + 1, exportInfo);
        }
        if (indent != 0)
        {
            out.appendIndent(indent);
            out << "</" << element << ">\n";
        }
        return;
    }
    if (!m_importPath.empty())
    {
        // An import path that names no campaign node writes nothing at all. Otherwise this level
        // goes along, which gives the node access to its created values and options.
        if (CDataBaseNode* node = gCampaignRoot->findNodeByPath(m_importPath, false))
            node->exportXml(out, indent, this, exportInfo, name,
                            exportInfo ? &exportInfo->getPathRemap() : nullptr);
        return;
    }
    writeOpen(out, element, indent);
    writeCreatedValues(out, indent + 1);
    out.appendIndent(indent);
    out << "</" << element << ">\n";
}

void CDataBaseExportNodeSet::writeCreatedValues(CXmlOutput& out, int indent) const
{
    for (const auto& [name, link] : m_createdLinks)
    {
        out.appendIndent(indent);
        // The names came through makeNodeName when they were read and serve directly as tags; the
        // class and record texts are escaped.
        out << '<' << name << " type=\"windowreference\">\n";
        out.appendIndent(indent + 1);
        out << "<class>";
        out.appendEscaped(link.className);
        out << "</class>\n";
        out.appendIndent(indent + 1);
        out << "<recordname>";
        out.appendEscaped(link.recordName);
        // Record "npc.orc" with module "Beasts" gives "npc.orc@Beasts"; without a module there is
        // no "@".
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
        out.appendStringValue(text);
        out << "</" << name << ">\n";
    }
}
