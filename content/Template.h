// A ruleset's reusable control definition: the "template" element names a piece of control XML that
// window classes use by writing the template's name as a control's element name. A template whose
// definition is named after another template builds on it: its definition is merged over that one's on
// first use.
#pragma once

#include "io/DataNode.h"

#include <string>

class CTemplate
{
public:
    CTemplate(std::string name, CDataNodePtr definition, int version);
    virtual ~CTemplate() = default;
    CTemplate(const CTemplate&) = delete;
    CTemplate& operator=(const CTemplate&) = delete;

    // The definition with the templates it builds on merged in (resolved once, on first use).
    CDataNodePtr getDefinition();
    const std::string& getName() const { return m_name; }
    // The defining version of the ruleset or extension that declared the template.
    int getVersion() const { return m_version; }
    bool isResolved() const { return m_resolved; }

private:
    std::string m_name;
    CDataNodePtr m_definition;
    int m_version = 3003;
    bool m_resolved = false;
    // Set while the template it builds on resolves: meeting it again means the templates form a cycle.
    bool m_resolving = false;
};

// The handler of the "template" element: registers the template named by its "name" attribute (a later
// one of the same name replaces the earlier) and records the script files inside it.
void parseTemplateDefinition(CDataNode& element, int version, const std::string& path);
