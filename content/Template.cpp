/*
 * Turns a "template" element into a registered CTemplate and, when its definition is first asked
 * for, merges that over the template its root element is named after. Parsing stores only the
 * first child element, so a template may be declared before the one it builds on. getDefinition
 * walks the chain of bases recursively and keeps the merged tree in place of the raw one.
 */
#include "content/Template.h"

#include "base/Log.h"
#include "content/AssetManager.h"
#include "io/DefinitionMerge.h"
#include "script/ScriptBase.h"

#include <memory>

CTemplate::CTemplate(std::string name, CDataNodePtr definition, int version)
    : m_name(std::move(name)), m_definition(std::move(definition)), m_version(version)
{
}

CDataNodePtr CTemplate::getDefinition()
{
    if (m_resolved)
        return m_definition;
    // Set before the lookup, so a missing base or a cycle is not tried and logged again.
    m_resolved = true;
    if (!m_definition)
        return m_definition;
    const char* baseName = m_definition->getName();
    CTemplate* base = gAssetManager.findTemplate(baseName ? baseName : "");
    if (!base)
        return m_definition;
    // If A and B build on each other, B meets A resolving and returns its own definition unmerged.
    if (base == this || base->m_resolving)
    {
        logMessage("template: Templates include each other in a cycle (" + m_name + ")", kLogRuleset,
                   kLogError);
        return m_definition;
    }
    m_resolving = true;
    const CDataNodePtr baseDefinition = base->getDefinition();
    m_resolving = false;
    if (CDataNodePtr merged = mergeDefinitionNodes(kMergeByElementName, baseDefinition, m_definition))
        m_definition = merged;
    return m_definition;
}

void parseTemplateDefinition(CDataNode& element, int version, const std::string& path)
{
    CDataNodePtr definition;
    for (CDataNodePtr child = element.firstChild(); child; child = element.nextChild())
    {
        if (child->getElement())
        {
            definition = child;
            break;
        }
    }
    if (!definition)
        return;
    const char* name = element.getAttribute("name");
    if (!name || !*name)
    {
        logMessage("template: Must have a name attribute. File (" + path + ")", kLogRuleset, kLogError);
        return;
    }
    gAssetManager.registerTemplate(name, std::make_shared<CTemplate>(name, definition, version));
    registerScriptFiles(&element);
}
