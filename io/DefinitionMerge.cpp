/*
 * Clones a base element and applies the children of an overriding element to the clone one after
 * another, so each step sees what the earlier ones left and their order counts.
 * mergeDefinitionNodes checks its inputs, has mergeDefinitionElements build the tree and wraps the
 * outcome in a CDataNode root, while mergeDefinitionChild handles one child and calls itself for
 * nested levels. What one step must tell a later one is kept in the result itself, as a
 * "mergerule" attribute. Nodes are cloned before they are linked, because a TinyXML parent owns
 * and deletes its children.
 */
#include "io/DefinitionMerge.h"

#include <tinyxml.h>

#include <strings.h>

#include <cstring>
#include <vector>

namespace
{
const char* nameAttribute(const TiXmlElement* element)
{
    return element->Attribute("name");
}

// In name mode a missing "name" on either side means no match. The other modes compare element
// names, case included.
bool isCounterpart(int mode, const TiXmlElement* candidate, const TiXmlElement* override)
{
    if (mode == kMergeByNameAttribute)
    {
        const char* wanted = nameAttribute(override);
        const char* name = nameAttribute(candidate);
        return wanted && name && std::strcmp(wanted, name) == 0;
    }
    return candidate->ValueStr() == override->ValueStr();
}

// The first match in document order wins. In name mode an override without a "name" matches
// nothing, so its caller appends it as new.
TiXmlElement* findCounterpart(int mode, TiXmlElement* result, const TiXmlElement* override)
{
    if (mode == kMergeByNameAttribute && !nameAttribute(override))
        return nullptr;
    for (TiXmlElement* child = result->FirstChildElement(); child; child = child->NextSiblingElement())
    {
        if (isCounterpart(mode, child, override))
            return child;
    }
    return nullptr;
}

void removeCounterparts(int mode, TiXmlElement* result, const TiXmlElement* override)
{
    if (mode == kMergeByNameAttribute && !nameAttribute(override))
        return;
    // The matches are gathered first: RemoveChild deletes the node, and the walk would then read
    // the next sibling from freed memory.
    std::vector<TiXmlElement*> doomed;
    for (TiXmlElement* child = result->FirstChildElement(); child; child = child->NextSiblingElement())
    {
        if (isCounterpart(mode, child, override))
            doomed.push_back(child);
    }
    for (TiXmlElement* child : doomed)
        result->RemoveChild(child);
}

void copyAttributes(const TiXmlElement* from, TiXmlElement* to, const char* except)
{
    for (const TiXmlAttribute* a = from->FirstAttribute(); a; a = a->Next())
    {
        if (!except || std::strcmp(a->Name(), except) != 0)
            to->SetAttribute(a->Name(), a->Value());
    }
}

void appendCopy(TiXmlElement* result, const TiXmlNode* node)
{
    if (TiXmlNode* copy = node->Clone())
        result->LinkEndChild(copy);
}

// With script A in the result and an override B that holds C, the outcome is B containing C
// containing A, placed as the last child.
void mergeScript(const TiXmlElement* override, TiXmlElement* result)
{
    TiXmlNode* old = nullptr;
    if (TiXmlElement* existing = result->FirstChildElement("script"))
    {
        old = existing->Clone();
        result->RemoveChild(existing);
    }
    TiXmlNode* copy = override->Clone();
    result->LinkEndChild(copy);
    if (!old)
        return;
    // The overriding script holds the script it overrides as its innermost "script" child.
    TiXmlElement* deepest = copy->ToElement();
    while (TiXmlElement* inner = deepest->FirstChildElement("script"))
        deepest = inner;
    deepest->LinkEndChild(old);
}
} // namespace

TiXmlElement* mergeDefinitionElements(int mode, const TiXmlElement* base, const TiXmlElement* override)
{
    if (!base || !override)
        return nullptr;
    auto* result = new TiXmlElement(base->Value());
    copyAttributes(base, result, nullptr);
    for (const TiXmlNode* child = base->FirstChild(); child; child = child->NextSibling())
        appendCopy(result, child);
    // SetAttribute overwrites, so the override wins where both elements have an attribute.
    copyAttributes(override, result, "merge");
    for (const TiXmlNode* child = override->FirstChild(); child; child = child->NextSibling())
        mergeDefinitionChild(mode, child, result);
    return result;
}

void mergeDefinitionChild(int mode, const TiXmlNode* overrideChild, TiXmlElement* result)
{
    if (!overrideChild || !result)
        return;
    if (overrideChild->ToText())
    {
        // Clear deletes the children and leaves the attributes. Of several texts in an override,
        // only the last therefore remains.
        result->Clear();
        appendCopy(result, overrideChild);
        return;
    }
    const TiXmlElement* override = overrideChild->ToElement();
    if (!override)
        return;

    if (mode == kMergeWindowClass && strcasecmp(override->Value(), "sheetdata") == 0)
    {
        TiXmlElement* sheet = result->FirstChildElement("sheetdata");
        if (!sheet)
        {
            appendCopy(result, override);
            return;
        }
        // From here on the controls are matched by "name", and the levels below a joined control
        // by element name again.
        for (const TiXmlNode* child = override->FirstChild(); child; child = child->NextSibling())
            mergeDefinitionChild(kMergeByNameAttribute, child, sheet);
        return;
    }
    if (strcasecmp(override->Value(), "script") == 0)
    {
        mergeScript(override, result);
        return;
    }

    TiXmlElement* counterpart = findCounterpart(mode, result, override);
    if (!counterpart)
    {
        appendCopy(result, override);
        return;
    }
    // The override's own "merge" comes first; without one, the "mergerule" mark on the counterpart
    // decides. With neither, the rule stays empty and the two are joined.
    std::string rule;
    if (const char* merge = override->Attribute("merge"))
    {
        rule = merge;
        counterpart->RemoveAttribute("mergerule");
    }
    else if (const char* mergeRule = counterpart->Attribute("mergerule"))
        rule = mergeRule;

    if (rule == "add")
        appendCopy(result, override);
    else if (rule == "resetandadd")
    {
        // The mark lets a whole list be replaced. If the base has two "item" elements and the
        // override gives three, the first with "resetandadd" and the others plain, the first
        // removes both old ones, and the next two find its mark and are added behind it.
        removeCounterparts(mode, result, override);
        TiXmlNode* copy = override->Clone();
        copy->ToElement()->SetAttribute("mergerule", "add");
        result->LinkEndChild(copy);
    }
    else if (rule == "replace")
    {
        counterpart->Clear();
        // Removing an attribute destroys it, so the loop takes the first one afresh each time
        // instead of stepping with Next.
        while (const TiXmlAttribute* a = counterpart->FirstAttribute())
            counterpart->RemoveAttribute(a->Name());
        copyAttributes(override, counterpart, nullptr);
        for (const TiXmlNode* child = override->FirstChild(); child; child = child->NextSibling())
            appendCopy(counterpart, child);
    }
    else if (rule == "delete")
        removeCounterparts(mode, result, override);
    else
    {
        // A join keeps what the counterpart has and the override doesn't mention. Nested levels
        // match by element name, whatever mode applied here.
        copyAttributes(override, counterpart, nullptr);
        for (const TiXmlNode* child = override->FirstChild(); child; child = child->NextSibling())
            mergeDefinitionChild(kMergeByElementName, child, counterpart);
    }
}

CDataNodePtr mergeDefinitionNodes(int mode, const CDataNodePtr& base, const CDataNodePtr& override)
{
    if (!base || !override || !base->getElement() || !override->getElement())
        return nullptr;
    TiXmlElement* merged = mergeDefinitionElements(mode, base->getElement(), override->getElement());
    auto document = std::make_shared<TiXmlDocument>();
    // The document takes over the merged element and the root then holds the document. The nodes
    // below have only bare pointers into it, so they must not be used after the root is gone.
    document->LinkEndChild(merged);
    auto root = std::make_shared<CDataNode>(merged);
    root->loadChildren();
    root->setDocument(std::move(document));
    return root;
}
