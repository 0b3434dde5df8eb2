// The attributes every control understands, the anchor model's readers and the script-side anchor changes.
#include "windows/WindowControl.h"

#include "base/Session.h"
#include "render/Graphics.h"
#include "windows/ControlFactorySeam.h"
#include "windows/Cursor.h"
#include "windows/WindowInstance.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

// Reads up to count comma-separated integers into values and returns how many were read; the
// remaining entries keep what the caller put there. Reading ends at the first piece that is no
// number, so "10, 20,x" gives 2, and a null text gives 0. Callers use the count to tell a missing
// value from a zero.
int parseControlIntList(const char* text, int32_t* values, int count)
{
    if (!text)
        return 0;
    int read = 0;
    const char* p = text;
    while (read < count)
    {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
            ++p;
        char* end = nullptr;
        errno = 0;
        // Base 10 is fixed, so "010" is ten and not an octal eight. On overflow strtoll saturates,
        // and the clamp below brings the result back into the coordinate range.
        long long value = std::strtoll(p, &end, 10);
        // No digit was consumed, as with an empty text or a trailing comma; the values read so far
        // still count.
        if (end == p)
            break;
        // The unsigned form of a negative value.
        if (value > 0x7fffffffLL && value <= 0xffffffffLL)
            value -= 0x100000000LL;
        // The clamp has to follow the wrap above: "4294967295" first becomes -1 and stays -1,
        // where clamping it first would turn it into the largest coordinate.
        values[read++] = clampControlCoordinate(value);
        p = end;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p != ',')
            break;
        ++p;
    }
    return read;
}

namespace
{
// Being outside client mode is what counts as host here; the "gm..." attributes below depend on
// it.
bool isHostUser()
{
    return !gSession.isClientMode();
}

// A null on either side compares as unequal, so callers can pass an absent attribute straight in.
bool equalsNoCase(const char* a, const char* b)
{
    return a && b && strcasecmp(a, b) == 0;
}

// Collects the child elements into a list first. The walk's position is kept by the element itself
// (nextChild takes no argument), so callers that look up further children do so only once the walk
// is over.
std::vector<CDataNodePtr> childElements(CDataNode& element)
{
    std::vector<CDataNodePtr> children;
    for (CDataNodePtr child = element.firstChild(); child; child = element.nextChild())
    {
        // Children that are no elements, such as text between tags, are left out.
        if (child->getElement())
            children.push_back(child);
    }
    return children;
}

// One control edge of a position preset: the target edge and the sign of the offset; none when unset.
struct SPresetEdge
{
    int edge; // -1: this control edge stays as it was
    int sign;
};

// One named "position" word: for each of the control's four edges, the target edge it attaches to
// and how the offset is applied.
struct SPositionPreset
{
    const char* name;
    SPresetEdge top, bottom, left, right;
};

constexpr int T = int(EAnchorEdge::kTop);
constexpr int B = int(EAnchorEdge::kBottom);
constexpr int L = int(EAnchorEdge::kLeft);
constexpr int R = int(EAnchorEdge::kRight);
constexpr SPresetEdge kNo{-1, 0};

// The columns are the control's own top, bottom, left and right. With "above" and offset "5,3" the
// control's bottom sits at the target's top with -3, its left at the target's left with -5 and its
// right at the target's right with +5; its top stays free for the height to decide.
constexpr SPositionPreset kPresets[] = {
    {"above", kNo, {T, -1}, {L, -1}, {R, +1}},         {"aboveleft", kNo, {T, -1}, {L, +1}, kNo},
    {"aboveright", kNo, {T, -1}, kNo, {R, -1}},        {"below", {B, +1}, kNo, {L, -1}, {R, +1}},
    {"belowleft", {B, +1}, kNo, {L, +1}, kNo},         {"belowright", {B, +1}, kNo, kNo, {R, -1}},
    {"left", {T, -1}, {B, +1}, kNo, {L, -1}},          {"lefthigh", {T, +1}, kNo, kNo, {L, -1}},
    {"leftlow", kNo, {B, -1}, kNo, {L, -1}},           {"right", {T, -1}, {B, +1}, {R, +1}, kNo},
    {"righthigh", {T, +1}, kNo, {R, +1}, kNo},         {"rightlow", kNo, {B, -1}, {R, +1}, kNo},
    {"insidetop", {T, +1}, kNo, {L, -1}, {R, +1}},     {"insidetopleft", {T, +1}, kNo, {L, +1}, kNo},
    {"insidetopright", {T, +1}, kNo, kNo, {R, -1}},    {"insidebottom", kNo, {B, -1}, {L, -1}, {R, +1}},
    {"insidebottomleft", kNo, {B, -1}, {L, +1}, kNo},  {"insidebottomright", kNo, {B, -1}, kNo, {R, -1}},
    {"insideleft", {T, -1}, {B, +1}, {L, +1}, kNo},    {"insideright", {T, -1}, {B, +1}, kNo, {R, -1}},
    {"over", {T, -1}, {B, +1}, {L, -1}, {R, +1}},      {"topleftcorner", kNo, {T, -1}, kNo, {L, -1}},
    {"toprightcorner", kNo, {T, -1}, {R, +1}, kNo},    {"bottomleftcorner", {B, +1}, kNo, kNo, {L, -1}},
    {"bottomrightcorner", {B, +1}, kNo, {R, +1}, kNo},
};

// Reads one number from a child element or attribute. When there is none, out keeps its value, so
// callers can pass a variable that already holds a default.
bool readInt(CDataNode& element, const char* name, int& out)
{
    int32_t value = 0;
    if (parseControlIntList(element.getChildTextOrAttribute(name), &value, 1) != 1)
        return false;
    out = value;
    return true;
}
} // namespace

// Applies the attributes shared by all controls, then builds the script object and enters the
// control into its window. Absent elements leave the members as they were, so defaults set earlier
// survive.
void CWindowControl::parseCommonAttributes(CDataNode& definition, int version)
{
    m_version = version;
    CDataNodePtr bounds = definition.getChild("bounds");
    if (bounds)
    {
        // The rectangle may be given as "rect" or as the text of the element itself.
        const char* text = bounds->getChildTextOrAttribute("rect");
        if (!text)
            text = bounds->getText();
        int32_t v[4] = {0, 0, 0, 0};
        // Numbers that are missing stay zero. The third and fourth are width and height, stored in
        // the right and bottom fields just as setStaticBounds stores them.
        parseControlIntList(text, v, 4);
        m_staticBounds = RECT{v[0], v[1], v[2], v[3]};
        // Set even when no number could be read. An "anchored" element is looked at only if there
        // is no "bounds" element.
        m_staticBoundsGiven = true;
    }
    else if (CDataNodePtr anchored = definition.getChild("anchored"))
        parseAnchored(*anchored);

    if (CDataNodePtr back = definition.getChild("backcolor"))
    {
        const char* text = back->getText();
        m_hasBackColor = true;
        m_backColor = parseColor(text ? text : "", true);
    }
    if (CDataNodePtr frameElement = definition.getChild("frame"))
    {
        m_frames[int(EControlFrame::kFrame)].readXml(*frameElement);
        // Resolving comes after reading, since it works on what readXml has just put into the
        // frame.
        resolveFrame(m_frames[int(EControlFrame::kFrame)]);
    }
    if (CDataNodePtr states = definition.getChild("stateframe"))
    {
        const std::pair<const char*, EControlFrame> kStates[] = {
            {"keyedit", EControlFrame::kKeyEdit},         {"hover", EControlFrame::kHover},
            {"drophilight", EControlFrame::kDropHilight}, {"drophover", EControlFrame::kDropHover},
            {"pressed", EControlFrame::kPressed},
        };
        for (const auto& [tag, which] : kStates)
        {
            if (CDataNodePtr state = states->getChild(tag))
            {
                m_frames[int(which)].readXml(*state);
                resolveFrame(m_frames[int(which)]);
            }
        }
    }
    if (CDataNodePtr tab = definition.getChild("tabtarget"))
    {
        if (const char* next = tab->getChildTextOrAttribute("next"))
            m_nextTabTarget = next;
        if (const char* prev = tab->getChildTextOrAttribute("prev"))
            m_prevTabTarget = prev;
    }
    if (CDataNodePtr drop = definition.getChild("droptypes"))
    {
        for (CDataNodePtr type = drop->getChild("type"); type; type = drop->nextNamedChild())
        {
            // A "type" element without text adds nothing.
            if (const char* text = type->getText())
                m_dropTypes.insert(text);
        }
    }
    if (CDataNodePtr tooltip = definition.getChild("tooltip"))
        parseTooltip(*tooltip);
    if (CDataNodePtr cursor = definition.getChild("cursor"))
    {
        const char* hover = cursor->getChildTextOrAttribute("hover");
        // Other words leave the hover cursor unchanged; onHover then falls back to the class's
        // cursor or the arrow.
        if (hover && std::strcmp(hover, "arrow") == 0)
            m_hoverCursor = kCursorArrow;
        else if (hover && std::strcmp(hover, "hand") == 0)
            m_hoverCursor = kCursorHand;
    }
    // "invisible" hides the control for everyone, "gmvisibleonly" just in client mode. "readonly"
    // and "gmeditonly" below divide the same way.
    if (definition.getChild("invisible"))
        m_visible = false;
    else if (definition.getChild("gmvisibleonly") && !isHostUser())
        m_visible = false;
    if (definition.getChild("disabled"))
        m_disabled = true;
    if (definition.getChild("readonly"))
        m_readOnly = true;
    else if (definition.getChild("gmeditonly") && !isHostUser())
        m_readOnly = true;

    // Comes after the attributes because the definition's scripts are loaded inside this call and
    // can already query the control. The window gets the control afterwards, with the script
    // object in place.
    createScriptObject(&definition);
    if (m_window)
        m_window->insertControl(this, definition.getAttribute("insertbefore"));
}

// Reads the anchors in layers, each overriding the one before: the common target, the position
// preset, the width and height attributes, then the child elements. Changing this order changes
// which setting wins.
void CWindowControl::parseAnchored(CDataNode& anchored)
{
    std::string to;
    if (const char* text = anchored.getChildTextOrAttribute("to"))
    {
        // "to" names the parent of every anchor; an anchor's own "parent" overrides it.
        to = text;
        for (CAnchorRecord& a : m_anchors)
            a.parent = to;
    }
    // The pair is horizontal, then vertical; a missing number counts as 0.
    int32_t offset[2] = {0, 0};
    parseControlIntList(anchored.getChildTextOrAttribute("offset"), offset, 2);
    if (const char* position = anchored.getChildTextOrAttribute("position"))
    {
        for (const SPositionPreset& preset : kPresets)
        {
            if (strcasecmp(position, preset.name) != 0)
                continue;
            // The order must match the indices of m_anchors, where 0 and 1 are the vertical sides
            // top and bottom.
            const SPresetEdge edges[kAnchorCount] = {preset.top, preset.bottom, preset.left, preset.right};
            for (int side = 0; side < kAnchorCount; ++side)
            {
                // The preset leaves this side alone, including whatever it held before.
                if (edges[side].edge < 0)
                    continue;
                CAnchorRecord& a = m_anchors[side];
                a.defined = true;
                a.parent = to;
                a.edge = EAnchorEdge(edges[side].edge);
                // Top and bottom take the vertical offset, left and right the horizontal one. With
                // offset "5,3", "belowright" gives the top +3 and the right -5.
                const int value = side < 2 ? offset[1] : offset[0];
                a.offset = edges[side].sign * value;
            }
            break;
        }
    }
    int value = 0;
    int32_t number = 0;
    if (parseControlIntList(anchored.getAttribute("width"), &number, 1) == 1)
        m_anchoredWidth = number;
    if (parseControlIntList(anchored.getAttribute("height"), &number, 1) == 1)
        m_anchoredHeight = number;

    // Side elements refine or replace what the preset set: only the parts they name are changed,
    // so a lone "offset" keeps the preset's edge and target.
    for (const CDataNodePtr& child : childElements(anchored))
    {
        const char* tag = child->getName();
        int side = -1;
        if (std::strcmp(tag, "top") == 0)
            side = int(EAnchorSide::kTop);
        else if (std::strcmp(tag, "bottom") == 0)
            side = int(EAnchorSide::kBottom);
        else if (std::strcmp(tag, "left") == 0)
            side = int(EAnchorSide::kLeft);
        else if (std::strcmp(tag, "right") == 0)
            side = int(EAnchorSide::kRight);
        if (side >= 0)
        {
            CAnchorRecord& a = m_anchors[side];
            a.defined = true;
            if (const char* parent = child->getChildTextOrAttribute("parent"))
                a.parent = parent;
            // Without an "anchor" word the side attaches to the same-named edge of its target, so
            // a bare "left" element means left to left.
            const char* edge = child->getChildTextOrAttribute("anchor");
            if (!edge)
                edge = tag;
            // Decides which axis "center" refers to. An unknown edge word leaves the edge as it
            // was.
            const bool vertical = side < 2;
            if (equalsNoCase(edge, "left"))
                a.edge = EAnchorEdge::kLeft;
            else if (equalsNoCase(edge, "right"))
                a.edge = EAnchorEdge::kRight;
            else if (equalsNoCase(edge, "top"))
                a.edge = EAnchorEdge::kTop;
            else if (equalsNoCase(edge, "bottom"))
                a.edge = EAnchorEdge::kBottom;
            else if (equalsNoCase(edge, "center"))
                a.edge = vertical ? EAnchorEdge::kCenterY : EAnchorEdge::kCenterX;
            const char* relation = child->getChildTextOrAttribute("relation");
            if (equalsNoCase(relation, "absolute"))
                a.absolute = true;
            else if (equalsNoCase(relation, "relative"))
                a.absolute = a.current = false;
            else if (equalsNoCase(relation, "current"))
            {
                a.absolute = false;
                a.current = true;
            }
            if (parseControlIntList(child->getChildTextOrAttribute("offset"), &number, 1) == 1)
                a.offset = number;
        }
        else if (strcasecmp(tag, "size") == 0)
        {
            // The "size" element comes after the width and height attributes and so overrides
            // them, each number on its own.
            if (readInt(*child, "width", value))
                m_anchoredWidth = value;
            if (readInt(*child, "height", value))
                m_anchoredHeight = value;
        }
        else if (strcasecmp(tag, "sizelimits") == 0)
        {
            // Each limit is read separately; one that is missing or no number keeps its current
            // value.
            if (CDataNodePtr maximum = child->getChild("maximum"))
            {
                if (readInt(*maximum, "width", value))
                    m_maxWidth = value;
                if (readInt(*maximum, "height", value))
                    m_maxHeight = value;
            }
            if (CDataNodePtr minimum = child->getChild("minimum"))
            {
                if (readInt(*minimum, "width", value))
                    m_minWidth = value;
                if (readInt(*minimum, "height", value))
                    m_minHeight = value;
            }
        }
    }
}

void CWindowControl::parseTooltip(CDataNode& tooltip)
{
    // A string resource takes precedence over a literal text.
    if (const char* res = tooltip.getChildTextOrAttribute("textres"))
        m_tooltipText = findControlStringResource(res);
    else if (const char* text = tooltip.getChildTextOrAttribute("text"))
        m_tooltipText = text;
    // The presence of "nodelay" is enough; its value is not looked at.
    if (tooltip.getChildTextOrAttribute("nodelay") || tooltip.getChild("nodelay"))
        m_tooltipDelay = 0;
    if (CDataNodePtr position = tooltip.getChild("position"))
    {
        int x = m_tooltipPosition.x;
        int y = m_tooltipPosition.y;
        const bool hasX = readInt(*position, "x", x);
        const bool hasY = readInt(*position, "y", y);
        // The element's text, as in "10,20", is used only when neither coordinate is given at all.
        // An "x" that is present but unreadable still blocks it, and the old position stays.
        if (!hasX && !hasY && !position->getChildTextOrAttribute("x") &&
            !position->getChildTextOrAttribute("y"))
        {
            int32_t v[2] = {0, 0};
            parseControlIntList(position->getText(), v, 2);
            x = v[0];
            y = v[1];
        }
        m_tooltipPosition = {x, y};
    }
    const char* anchor = tooltip.getChildTextOrAttribute("anchor");
    // A missing or unknown word anchors the tooltip to the mouse.
    m_tooltipAnchor = equalsNoCase(anchor, "control")   ? kTooltipAnchorControl
                      : equalsNoCase(anchor, "desktop") ? kTooltipAnchorDesktop
                                                        : kTooltipAnchorMouse;
    if (const char* align = tooltip.getChildTextOrAttribute("align"))
    {
        const std::pair<const char*, int> kAligns[] = {
            {"topleft", 1}, {"top", 2},    {"topright", 4},    {"left", 9},
            {"center", 10}, {"right", 12}, {"bottomleft", 17}, {"bottomright", 20}};
        // Set before the search so that an unlisted word ends with the default instead of an
        // earlier value.
        m_tooltipAlign = kTooltipAlignDefault;
        for (const auto& [name, flags] : kAligns)
        {
            if (strcasecmp(align, name) == 0)
                m_tooltipAlign = flags;
        }
    }
}

// Replaces the whole anchor and reports whether anything changed. An identical anchor returns
// false without a layout request, so a script may repeat the call cheaply.
bool CWindowControl::setAnchor(EAnchorSide side, const std::string& target, EAnchorEdge edge,
                               EAnchorRelation relation, int offset)
{
    CAnchorRecord wanted;
    wanted.defined = true;
    wanted.parent = target;
    wanted.absolute = relation == EAnchorRelation::kAbsolute;
    wanted.current = relation == EAnchorRelation::kCurrent;
    wanted.edge = edge;
    wanted.offset = clampControlCoordinate(offset);
    CAnchorRecord& a = m_anchors[int(side)];
    if (a == wanted)
        return false;
    a = wanted;
    // An anchor change withdraws the static bounds; the other anchor and size setters do the same,
    // while setStaticBounds turns them on again.
    m_staticBoundsGiven = false;
    requestWindowLayout();
    return true;
}

// Only the defined flag is cleared; target, edge and offset remain in the record.
void CWindowControl::resetAnchor(EAnchorSide side)
{
    CAnchorRecord& a = m_anchors[int(side)];
    if (!a.defined)
        return;
    a.defined = false;
    m_staticBoundsGiven = false;
    requestWindowLayout();
}

void CWindowControl::setAnchoredWidth(int width)
{
    // Every negative value is folded into -1, the value the script side passes for nil. So -20
    // after -1 is no change and asks for no layout.
    width = width < 0 ? -1 : clampControlCoordinate(width);
    if (width == m_anchoredWidth)
        return;
    m_anchoredWidth = width;
    m_staticBoundsGiven = false;
    requestWindowLayout();
}

void CWindowControl::setAnchoredHeight(int height)
{
    height = height < 0 ? -1 : clampControlCoordinate(height);
    if (height == m_anchoredHeight)
        return;
    m_anchoredHeight = height;
    m_staticBoundsGiven = false;
    requestWindowLayout();
}

void CWindowControl::setStaticBounds(int x, int y, int width, int height)
{
    const RECT bounds{clampControlCoordinate(x), clampControlCoordinate(y), clampControlCoordinate(width),
                      clampControlCoordinate(height)};
    // Equal numbers are skipped only while the static bounds are in force; after an anchor change
    // the same numbers must switch them on again.
    if (m_staticBoundsGiven && bounds == m_staticBounds)
        return;
    m_staticBounds = bounds;
    m_staticBoundsGiven = true;
    requestWindowLayout();
}
