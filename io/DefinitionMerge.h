// Rulesets and extensions change an existing definition by defining it again: the merge builds a new
// element tree from a base element changed by an overriding one, steered by "merge" attributes in the
// override ("add", "resetandadd", "replace", "delete", anything else joins). Base and override stay as
// they were.
#pragma once

#include "io/DataNode.h"

class TiXmlElement;
class TiXmlNode;

enum EMergeMode
{
    // Counterparts are found by element name: panels, templates, final window classes, controls.
    kMergeByElementName = 0,
    // Counterparts are found by the "name" attribute: the controls inside a window class's "sheetdata".
    kMergeByNameAttribute = 1,
    // A window class merged over an existing one: as by element name, but "sheetdata" merges its
    // controls by their "name" attributes.
    kMergeWindowClass = 2,
};

// The merged tree as a new root that owns its elements; null when either node is missing or no element.
CDataNodePtr mergeDefinitionNodes(int mode, const CDataNodePtr& base, const CDataNodePtr& override);
// A new element (owned by the caller) holding the base changed by the override.
TiXmlElement* mergeDefinitionElements(int mode, const TiXmlElement* base, const TiXmlElement* override);
// Merges one child of an override element into a result element.
void mergeDefinitionChild(int mode, const TiXmlNode* overrideChild, TiXmlElement* result);
