/*
 * Reads panel elements into a registry that lives as long as the process. readPanel drops an
 * element that is not meant for the current role, then either builds a panel from it or applies
 * its merge attribute to the registered panel of that name. A merge combines the two elements and
 * sends the result through readPanel once more, so a merged panel is built and registered by the
 * same steps as a fresh one. The element kept in m_definition is what a later merge starts from.
 */
#include "windows/DesktopPanel.h"

#include "base/Log.h"
#include "base/Session.h"
#include "io/DefinitionMerge.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace
{
// By the name each was registered under, in registration order.
std::vector<std::pair<std::string, std::shared_ptr<CDesktopPanel>>>& panelRegistry()
{
    // A local static is built on the first call, so the list is ready whichever file registers or
    // asks first.
    static std::vector<std::pair<std::string, std::shared_ptr<CDesktopPanel>>> panels;
    return panels;
}

void logPanelError(const std::string& text)
{
    logMessage(text, kLogRuleset, kLogError);
}

// Returns whether the text exists, not whether it parsed: with text that is no number the result
// is true and out keeps its earlier value.
bool readInt(CDataNode& element, const char* name, int32_t& out)
{
    const char* text = element.getChildTextOrAttribute(name);
    if (!text)
        return false;
    int32_t value = 0;
    if (parseControlIntList(text, &value, 1) == 1)
        out = value;
    return true;
}

// Only "center" depends on the side: for top or bottom it is the vertical middle (kCenterY), for
// left or right the horizontal one (kCenterX).
EAnchorEdge edgeFromText(const std::string& text, EAnchorSide side)
{
    const bool vertical = side == EAnchorSide::kTop || side == EAnchorSide::kBottom;
    if (strcasecmp(text.c_str(), "left") == 0)
        return EAnchorEdge::kLeft;
    if (strcasecmp(text.c_str(), "right") == 0)
        return EAnchorEdge::kRight;
    if (strcasecmp(text.c_str(), "top") == 0)
        return EAnchorEdge::kTop;
    if (strcasecmp(text.c_str(), "bottom") == 0)
        return EAnchorEdge::kBottom;
    if (strcasecmp(text.c_str(), "center") == 0)
        return vertical ? EAnchorEdge::kCenterY : EAnchorEdge::kCenterX;
    // An unknown word anchors to the same edge as the anchor's own.
    static constexpr EAnchorEdge kOwnEdge[] = {EAnchorEdge::kTop, EAnchorEdge::kBottom, EAnchorEdge::kLeft,
                                               EAnchorEdge::kRight};
    // The side is the index here, so the table must keep the order of EAnchorSide.
    return kOwnEdge[int(side)];
}

void readAnchored(CDesktopPanel& panel, CDataNode& anchored)
{
    static constexpr const char* kSides[] = {"top", "bottom", "left", "right"};
    // The position of firstChild and nextChild is held by the node itself, so the children are
    // gathered before any other lookup is made.
    std::vector<CDataNodePtr> children;
    for (CDataNodePtr child = anchored.firstChild(); child; child = anchored.nextChild())
        children.push_back(child);
    for (const CDataNodePtr& child : children)
    {
        const char* tag = child->getName();
        if (!tag || !child->getElement())
            continue;
        if (std::strcmp(tag, "size") == 0)
        {
            readInt(*child, "width", panel.m_width);
            readInt(*child, "height", panel.m_height);
            continue;
        }
        // The index serves three times: for the tag in kSides, for m_anchors and as the
        // EAnchorSide value. All three must keep the same order.
        for (int side = 0; side < kAnchorCount; ++side)
        {
            if (std::strcmp(tag, kSides[side]) != 0)
                continue;
            CAnchorRecord& record = panel.m_anchors[side];
            // Starting from a blank record means that a side given twice keeps nothing of its
            // first definition.
            record = CAnchorRecord();
            record.defined = true;
            const char* anchor = child->getChildTextOrAttribute("anchor");
            // Without an "anchor" the tag itself is the word, so a bare "left" element anchors to
            // the left edge.
            record.edge = edgeFromText(anchor ? anchor : tag, EAnchorSide(side));
            if (const char* parent = child->getChildTextOrAttribute("parent"))
                record.parent = parent;
            // Panel anchors are absolute by default; "relation" can only say so again.
            if (const char* relation = child->getChildTextOrAttribute("relation"))
                record.absolute = record.absolute || strcasecmp(relation, "absolute") == 0;
            readInt(*child, "offset", record.offset);
        }
    }
    // Read after the children, so a size given on the anchored element itself replaces that of a
    // "size" child.
    if (anchored.getAttribute("width"))
        readInt(anchored, "width", panel.m_width);
    if (anchored.getAttribute("height"))
        readInt(anchored, "height", panel.m_height);
}

void readPlacement(CDesktopPanel& panel, CDataNode& element)
{
    // An anchored element directly under the panel is preferred to one inside "bounds". Once
    // either is found the rectangle is not read, and m_hasBounds stays false.
    CDataNodePtr anchored = element.getChild("anchored");
    CDataNodePtr bounds = element.getChild("bounds");
    if (!anchored && bounds)
        anchored = bounds->getChild("anchored");
    if (anchored)
    {
        readAnchored(panel, *anchored);
        return;
    }
    if (!bounds)
        return;
    const char* text = bounds->getChildTextOrAttribute("rect");
    if (!text)
        text = bounds->getText();
    if (!text)
        return;
    int32_t v[4] = {0, 0, 0, 0};
    parseControlIntList(text, v, 4);
    panel.m_bounds = RECT{v[0], v[1], v[2], v[3]};
    panel.m_hasBounds = true;
}

// With merged set, the element is the result of a merge and its merge attribute is ignored.
// Without that, an attribute surviving in the result would start the merge again.
void readPanel(const CDataNodePtr& element, int version, const std::string& fileName, bool merged)
{
    if (!element || !element->getElement())
        return;
    // The masks must share a bit. With "host,client" the mask is 3, and a local session (4) gives
    // 3 & 4 = 0, so the element is skipped. This holds for merging and deleting elements too.
    if (!(CDesktopPanel::parseModes(element->getAttribute("modes")) & CDesktopPanel::currentModeBit()))
        return;
    const char* nameText = element->getAttribute("name");
    const std::string name = nameText ? nameText : "";
    const char* merge = merged ? nullptr : element->getAttribute("merge");
    if (merge)
    {
        const std::string mode = merge;
        if (mode != "join" && mode != "merge" && mode != "delete")
        {
            logPanelError("panel: Defined with unrecognized merge attribute value (" + mode +
                          "). Skipped. File (" + fileName + ")");
            return;
        }
        // An empty name finds nothing, so an unnamed panel can be neither merged nor deleted.
        CDesktopPanel* existing = findDesktopPanel(name);
        if (!existing)
        {
            logPanelError("panel: Defined with a merge attribute, but the name attribute (" + name +
                          ") does not match an existing panel. Skipped. File (" + fileName + ")");
            return;
        }
        if (mode == "delete")
        {
            removeDesktopPanel(name);
            return;
        }
        // "join" and "merge" take the same path from here.
        CDataNodePtr result = mergeDefinitionNodes(kMergeByElementName, existing->m_definition, element);
        if (!result)
        {
            logPanelError("panel: Merge failed (" + name + "). File (" + fileName + ")");
            return;
        }
        // The merged panel keeps the version of the existing one, not that of the element merged
        // in. Registering the result removes the old entry, so existing must not be used after
        // this call, and the panel moves to the end of the order.
        readPanel(result, existing->m_version, fileName, true);
        return;
    }
    auto panel = std::make_shared<CDesktopPanel>();
    panel->m_name = name;
    panel->m_version = version;
    panel->m_definition = element;
    if (const char* className = element->getChildText("class"))
        panel->m_className = className;
    // For these flags the presence of the child counts and its text is not read: a "locked"
    // element containing "false" still locks the panel.
    panel->m_dynamic = element->getChild("dynamic") != nullptr;
    panel->m_locked = element->getChild("locked") != nullptr;
    readPlacement(*panel, *element);
    panel->m_disabled = element->getChild("disabled") != nullptr;
    // A named panel defined again without a merge attribute replaces the earlier one whole, while
    // unnamed panels pile up side by side.
    addDesktopPanel(name, std::move(panel));
}
} // namespace

void CDesktopPanel::parseDefinition(const CDataNodePtr& element, int version, const std::string& fileName)
{
    readPanel(element, version, fileName, false);
}

// The words are searched for anywhere in the text, so the separator does not matter: "host,client"
// gives 1 | 2 = 3. A text with none of the words gives 0, which matches no role.
uint32_t CDesktopPanel::parseModes(const char* modes)
{
    if (!modes)
        return 7;
    const std::string text = modes;
    uint32_t bits = 0;
    if (text.find("host") != std::string::npos)
        bits |= 1;
    if (text.find("client") != std::string::npos)
        bits |= 2;
    if (text.find("local") != std::string::npos)
        bits |= 4;
    if (text.find("all") != std::string::npos)
        bits |= 7;
    return bits;
}

uint32_t CDesktopPanel::currentModeBit()
{
    switch (gSession.getNetMode())
    {
    case kNetModeLocal:
        return 4;
    case kNetModeClient:
        return 2;
    // Zero shares no bit with a mask, so a joining client skips even panels without a modes
    // attribute (7 & 0 = 0).
    case kNetModeClientJoin:
        return 0;
    case kNetModeNone:
    case kNetModeHost:
        break;
    }
    return 1;
}

// A null panel only removes the entry of that name.
void addDesktopPanel(const std::string& name, std::shared_ptr<CDesktopPanel> panel)
{
    removeDesktopPanel(name);
    if (panel)
        panelRegistry().emplace_back(name, std::move(panel));
}

void removeDesktopPanel(const std::string& name)
{
    // Unnamed panels are never replaced or found by name.
    if (name.empty())
        return;
    auto& panels = panelRegistry();
    // Adding removes the old entry first, so a name occurs at most once and the first match is
    // enough.
    const auto found = std::find_if(panels.begin(), panels.end(),
                                    [&name](const auto& entry) { return entry.first == name; });
    if (found != panels.end())
        panels.erase(found);
}

// The registry keeps ownership. The pointer must not be held across a call that removes, replaces
// or clears panels.
CDesktopPanel* findDesktopPanel(const std::string& name)
{
    if (name.empty())
        return nullptr;
    for (const auto& [key, panel] : panelRegistry())
    {
        if (key == name)
            return panel.get();
    }
    return nullptr;
}

void clearDesktopPanels()
{
    panelRegistry().clear();
}

// The copied list shares ownership, so a caller can walk it and keep its panels alive while the
// registry changes.
std::vector<std::shared_ptr<CDesktopPanel>> desktopPanels()
{
    std::vector<std::shared_ptr<CDesktopPanel>> panels;
    for (const auto& entry : panelRegistry())
        panels.push_back(entry.second);
    return panels;
}
