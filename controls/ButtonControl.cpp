/*
 * Implements a button whose state is a number held in a bound database value, with a list of looks
 * for the states and optional lists for being pressed and hovered. The definition fills the lists
 * once; after that a click, a script or the value itself changes the number, and drawing reads it
 * afresh. A change runs from setState through the value's notification to onValueChanged, which
 * tells observers, the window and then the scripts. Handlers on that path may destroy the button,
 * so members are touched afterwards only once a scope or reference shows that it still exists.
 */
#include "controls/ButtonControl.h"

#include "base/Log.h"
#include "controls/ControlEvent.h"
#include "controls/ControlInput.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseValue.h"
#include "render/Bitmap.h"
#include "render/Graphics.h"
#include "render/RenderFiles.h"
#include "render/ResourceTable.h"
#include "render/TextState.h"
#include "windows/ControlFactorySeam.h"
#include "windows/WindowInstance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace controlinput;

namespace
{
// Serves when a definition names no font, and again in draw when a named font is not found.
const char* const kDefaultFont = "defaultstringcontrol";

// The text of a child element, else the element's attribute of that name; "" when neither is given.
std::string itemText(CDataNode& element, const char* name)
{
    const char* text = element.getChildTextOrAttribute(name);
    return text ? std::string(text) : std::string();
}

// Tells an item given as empty from one not given at all, which itemText reports alike as "".
bool hasItem(CDataNode& element, const char* name)
{
    return element.getChildTextOrAttribute(name) != nullptr;
}

// The children of that name in document order (the named walk is not re-entrant).
std::vector<CDataNodePtr> childrenNamed(CDataNode& element, const char* name)
{
    std::vector<CDataNodePtr> out;
    for (CDataNodePtr child = element.getChild(name); child; child = element.nextNamedChild())
        out.push_back(child);
    return out;
}

// The first candidate (from index min(n, length) - 1 down to 0) of the list that passes the test.
template <typename Test>
CButtonStateRecord* firstCandidate(std::vector<CButtonStateRecord>* list, uint64_t n, Test test)
{
    if (!list)
        return nullptr;
    // The counter stays one above the index, so the unsigned loop can end at 0. With n = 3 and two
    // records it tests index 1, then 0.
    for (uint64_t i = std::min<uint64_t>(n, list->size()); i > 0; --i)
    {
        if (test((*list)[i - 1]))
            return &(*list)[i - 1];
    }
    return nullptr;
}
} // namespace

// Turns a number into a state index modulo 2^32. 2.7 gives 2 either way, but -0.5 gives 0 when
// truncated and 4294967295 when floored.
uint32_t buttonStateIndex(double number, bool truncate)
{
    const double whole = truncate ? std::trunc(number) : std::floor(number);
    // A NaN would pass through the clamp unchanged, and converting it to an integer is undefined.
    if (std::isnan(whole))
        return 0;
    // Held inside int64's range first: converting a double outside it is undefined.
    const double held = std::clamp(whole, -9.2e18, 9.2e18);
    // Going through int64 keeps the low 32 bits of a negative number: -1 becomes 4294967295, and
    // 4294967296 becomes 0.
    return uint32_t(uint64_t(int64_t(held)));
}

CButtonControl::CButtonControl(CWindowInstance* window) : CWindowControl(window)
{
    setKind(EControlKind::kButton);
}

CButtonControl::~CButtonControl()
{
    // The destructor body runs before the members are destroyed, so the lists and the value still
    // exist during this call.
    releaseScriptObject();
}

CWindowControl* CButtonControl::create(CWindowInstance& window, CDataNode& element, CDataBaseNode* node,
                                       int version)
{
    return createParsedControl<CButtonControl>(window, element, node, version);
}

// Returns -1 when the name or the data source cannot be had, before any look is read. Missing
// fonts, frames and icons are only logged, and the button is still made.
int CButtonControl::parseDefinition(CDataNode& definition, CDataBaseNode* node, int version)
{
    if (!readName(definition, node))
        return -1;
    bool existed = false;
    IDataBaseValue* value = bindDataSource(definition, node, kValueNumber, &existed);
    if (!value)
        return -1;
    m_value.hold(value);
    parseCommonAttributes(definition, version);

    std::string defaultFont = kDefaultFont;
    if (CDataNodePtr font = definition.getChild("font"))
    {
        if (const char* name = font->getTextOrAttribute("name"))
        {
            // An unknown name is kept after the log entry, because records store names and draw
            // looks the font up again each time.
            defaultFont = name;
            if (!findRenderFont(defaultFont))
                logDefinitionError("buttoncontrol: Could not find font (" + defaultFont + ")");
        }
    }
    std::string defaultText;
    if (const char* res = definition.getChildText("textres"))
        defaultText = findControlStringResource(res);
    else if (const char* text = definition.getChildText("text"))
        defaultText = text;
    // This colour belongs to the whole control. In draw it beats the colour of a state, but not
    // that of the current pressed or hover look.
    if (const char* colour = definition.getChildText("color"))
        setControlColor(true, parseColor(colour, false));

    // Each pass adds one record and one tooltip, so both lists share the state's index. A state
    // without its own tooltip takes the common text, while one given as empty stays empty.
    for (const CDataNodePtr& state : childrenNamed(definition, "state"))
    {
        m_states.push_back(readStateRecord(*state, defaultFont, defaultText));
        if (const char* res = state->getChildTextOrAttribute("tooltipres"))
            m_stateTooltips.push_back(findControlStringResource(res));
        else if (const char* tooltip = state->getChildTextOrAttribute("tooltip"))
            m_stateTooltips.push_back(tooltip);
        else
            m_stateTooltips.push_back(getTooltipText());
    }
    for (const CDataNodePtr& pressed : childrenNamed(definition, "pressed"))
        m_pressedLooks.push_back(readStateRecord(*pressed, defaultFont, defaultText));
    for (const CDataNodePtr& hover : childrenNamed(definition, "hover"))
        m_hoverLooks.push_back(readStateRecord(*hover, defaultFont, defaultText));

    // Without state elements a single state is made from the icon element or, failing that, from
    // the default text. No state tooltip is added here, so getTooltip falls back to the common
    // one.
    if (m_states.empty())
    {
        if (CDataNodePtr icon = definition.getChild("icon"))
        {
            const char* normal = icon->getChildTextOrAttribute("normal");
            if (normal)
            {
                CButtonStateRecord record;
                record.iconName = normal;
                m_states.push_back(record);
            }
            // An empty name is logged too, though its record has already been added; without any
            // name the state list stays empty.
            if (!normal || !*normal)
                logDefinitionError("buttoncontrol: Missing normal icon definition");
            if (const char* pressed = icon->getChildTextOrAttribute("pressed"))
            {
                CButtonStateRecord record;
                record.iconName = pressed;
                m_pressedLooks.push_back(record);
            }
            if (const char* hover = icon->getChildTextOrAttribute("hover"))
            {
                CButtonStateRecord record;
                record.iconName = hover;
                m_hoverLooks.push_back(record);
            }
        }
        else
        {
            CButtonStateRecord record;
            record.text = defaultText;
            record.fontName = defaultFont;
            m_states.push_back(record);
        }
    }

    // The default applies only to a value that did not exist before, so a stored state is not
    // overwritten when the control is built again.
    if (!existed && m_value->isWritable())
    {
        if (CDataNodePtr initial = definition.getChild("default"))
        {
            const char* text = initial->getTextOrAttribute("value");
            float number = 0;
            if (!text || std::sscanf(text, "%f", &number) != 1)
                number = 0;
            // "2.9" selects state 2. "-1" wraps to 4294967295, which setState turns into 0 as it
            // lies past the last state.
            setState(buttonStateIndex(number, false));
        }
    }
    // Set last, so that the default written above does not fire the scripts' onValueChanged.
    m_definitionRead = true;
    return 0;
}

CButtonStateRecord CButtonControl::readStateRecord(CDataNode& element, const std::string& defaultFont,
                                                   const std::string& defaultText)
{
    CButtonStateRecord record;
    const std::string frame = itemText(element, "frame");
    record.frame.setName(frame);
    if (!frame.empty() && !findRenderFrame(frame))
        logDefinitionError("buttoncontrol: Could not find logical frame (" + frame + ")");
    if (hasItem(element, "frameoffset"))
    {
        RECT offset;
        std::sscanf(itemText(element, "frameoffset").c_str(), "%d,%d,%d,%d", &offset.left, &offset.top,
                    &offset.right, &offset.bottom);
        record.frame.setOffset(offset);
    }
    record.iconName = itemText(element, "icon");
    if (!record.iconName.empty() && !gResourceTable.findIcon(record.iconName))
        logDefinitionError("buttoncontrol: Could not find icon (" + record.iconName + ")");
    // An item given as empty still counts as given: an empty text leaves the record without text
    // instead of taking the default.
    if (hasItem(element, "textres"))
        record.text = findControlStringResource(itemText(element, "textres"));
    else if (hasItem(element, "text"))
        record.text = itemText(element, "text");
    else
        record.text = defaultText;
    if (hasItem(element, "font"))
    {
        record.fontName = itemText(element, "font");
        if (!record.fontName.empty() && !findRenderFont(record.fontName))
            logDefinitionError("buttoncontrol: Could not find font (" + record.fontName + ")");
    }
    else
        record.fontName = defaultFont;
    if (hasItem(element, "color"))
    {
        record.hasColor = true;
        record.color = parseColor(itemText(element, "color"), false);
    }
    // The flag lets an offset of 0,0 count as given, so draw stops at this record and does not go
    // on to a lower one.
    if (hasItem(element, "offset"))
    {
        record.hasOffset = true;
        std::sscanf(itemText(element, "offset").c_str(), "%d,%d", &record.offsetX, &record.offsetY);
    }
    return record;
}

// The result is not limited to the number of states, since the bound value can hold any number.
// Callers that index a list must check it first.
uint32_t CButtonControl::getState() const
{
    return m_value ? buttonStateIndex(m_value->getValue(), false) : 0;
}

void CButtonControl::setState(uint32_t index)
{
    if (!m_value)
        return;
    // An index past the last state goes back to 0, which makes clicks cycle. The comparison also
    // covers an empty list, where the state is 0.
    const uint32_t state = index < m_states.size() ? index : 0;
    // When the value refuses the number, nobody is notified.
    if (!m_value->setValue(float(state), true))
        return;
    // A private value has no node to tell the bound controls.
    if (m_value->notifyChanged(0, kNotifyDefault) < 0)
        onValueChanged();
}

// Checks only against kMaxStates. An index below that but past the button's last state is
// accepted, and setState then makes it 0.
bool CButtonControl::acceptStateIndex(double given, uint32_t index, const char* function)
{
    if (index < kMaxStates)
        return true;
    // One warning per button, so a script that repeats the call does not flood the log. It prints
    // the number as given, not the wrapped index.
    if (!m_rangeLogged)
    {
        m_rangeLogged = true;
        char number[32];
        std::snprintf(number, sizeof(number), "%.14g", given);
        logMessage(std::string(function) + ": State index out of range (" + number + ") for " +
                       getTypeName() + " (" + m_name + ")",
                   kLogScript, kLogWarning);
    }
    return false;
}

void CButtonControl::scriptSetValue(double number)
{
    // Scripts' numbers are cut toward zero, unlike stored ones, which are floored. The control's
    // own read-only flag is ignored here, but a value that cannot be written still ends the call.
    const uint32_t index = buttonStateIndex(number, true);
    if (!m_value || isReadOnly(true))
        return;
    if (beginEvent("setValue", true))
        return;
    CEventScope scope(this);
    if (acceptStateIndex(number, index, "setValue"))
        setState(index);
    endEvent("setValue");
}

void CButtonControl::click()
{
    CEventScope scope(this);
    // With three states, state 2 leads to 3, which setState turns into 0. The state changes before
    // the press event, so its handler already sees the new one.
    setState(getState() + 1);
    // The change handlers run inside setState and may have removed the button.
    if (scope.survives())
        fireEvent("onButtonPress");
}

// Returns false when a handler destroyed the button; the caller must then leave its members alone.
bool CButtonControl::fireEvent(const char* name)
{
    CEventScope scope(this);
    fireControlEvent(*this, name);
    return scope.survives();
}

bool CButtonControl::getTooltip(std::string& text, int& anchorMode, UiPoint& offset, int& alignment)
{
    const uint32_t state = getState();
    if (state >= m_stateTooltips.size())
        return CWindowControl::getTooltip(text, anchorMode, offset, alignment);
    text = m_stateTooltips[state];
    anchorMode = m_tooltipAnchor;
    offset = m_tooltipPosition;
    alignment = m_tooltipAlign;
    // An empty state tooltip shows none (and does not fall back to the common one).
    return !text.empty();
}

EMouseResult CButtonControl::onMouseButton(int code, uint32_t keyFlags, UiPoint point)
{
    // The base class goes first and may run handlers that destroy the button. In that case Handled
    // is returned without touching a member.
    const CMouseTargetRef self = ref();
    const EMouseResult result = CWindowControl::onMouseButton(code, keyFlags, point);
    if (result != EMouseResult::NoHandler || !self.get())
        return self.get() ? result : EMouseResult::Handled;
    if (code == kRButtonDown || code == kRButtonUp)
        return EMouseResult::NoHandler;
    if (isReadOnly(false))
        return EMouseResult::NotHandled;
    // The button holds the mouse from the press: a release off it (closer than the drag distance) is no
    // click.
    if (code == kLButtonUp && isOver(point))
        click();
    return EMouseResult::Handled;
}

EMouseResult CButtonControl::onDragStart(int code, uint32_t keyFlags, UiPoint press, UiPoint current)
{
    const CMouseTargetRef self = ref();
    const EMouseResult result = CWindowControl::onDragStart(code, keyFlags, press, current);
    if (result != EMouseResult::NoHandler || !self.get())
        return self.get() ? result : EMouseResult::Handled;
    // Claiming the drag lets onDrag see its end, so a press that moves past the drag distance can
    // still become a click.
    return isReadOnly(false) ? EMouseResult::NotHandled : EMouseResult::Handled;
}

void CButtonControl::onDrag(int code, uint32_t keyFlags, UiPoint press, UiPoint current)
{
    const CMouseTargetRef self = ref();
    CWindowControl::onDrag(code, keyFlags, press, current);
    // Moves and the start of the drag are passed over; other codes count as its end. A drag that
    // left the button and came back therefore clicks, and one that ends elsewhere does not.
    if (!self.get() || isReadOnly(false) || code == kMouseMove || code == kMouseCodeDragStart)
        return;
    if (isOver(current))
        click();
}

CDataBaseNode* CButtonControl::getDatabaseNode()
{
    return m_value.node();
}

std::vector<CButtonStateRecord>& CButtonControl::looks(EButtonLook which)
{
    switch (which)
    {
    case EButtonLook::kPressed:
        return m_pressedLooks;
    case EButtonLook::kHover:
        return m_hoverLooks;
    default:
        return m_states;
    }
}

// Frame, offset and content are each searched for separately, so one drawing may combine several
// records. A record that lacks a part leaves it to lower indexes.
void CButtonControl::draw(CGraphics& graphics, const RECT* clip)
{
    const uint32_t state = getState();
    // n = S + 1 in 32 bits: a wrapped -1 has no candidates at all.
    const uint64_t n = uint32_t(state + 1);
    std::vector<CButtonStateRecord>* look = nullptr;
    if (m_pressed)
        look = &m_pressedLooks;
    else if (getCurrentMouseTarget() == this)
        look = &m_hoverLooks;
    // The pressed or hover list is searched down to index 0 before any state is tried. In state 2,
    // a single hover icon at index 0 thus replaces the icon of state 2.
    auto first = [&](auto test)
    {
        CButtonStateRecord* found = firstCandidate(look, n, test);
        return found ? found : firstCandidate(&m_states, n, test);
    };

    RECT desktop;
    getControlRectOnDesktop(desktop);
    if (CButtonStateRecord* framed =
            first([](const CButtonStateRecord& r) { return !r.frame.getName().empty(); }))
        framed->frame.draw(graphics, desktop, 0xffffffff, clip);
    else
        drawFrames(graphics, clip);

    int dx = 0;
    int dy = 0;
    if (const CButtonStateRecord* offset = first([](const CButtonStateRecord& r) { return r.hasOffset; }))
    {
        dx = offset->offsetX;
        dy = offset->offsetY;
    }

    bool hasColour = false;
    uint32_t colour = 0xffffffff;
    // Colour is not searched downward: only the record at exactly this state counts, first in the
    // current look, then after the control's own colour in the states.
    if (look && state < look->size() && (*look)[state].hasColor)
    {
        hasColour = true;
        colour = (*look)[state].color;
    }
    else if (m_hasColor)
    {
        hasColour = true;
        colour = m_color;
    }
    else if (state < m_states.size() && m_states[state].hasColor)
    {
        hasColour = true;
        colour = m_states[state].color;
    }

    const CButtonStateRecord* content =
        first([](const CButtonStateRecord& r) { return !r.iconName.empty() || !r.text.empty(); });
    CBitmap* icon = nullptr;
    CTextState* font = nullptr;
    std::string text;
    // An icon name wins over text in the same record. If that icon is not found, the text stays
    // empty and no content is drawn.
    if (content && !content->iconName.empty())
        icon = gResourceTable.findIcon(content->iconName);
    else if (content)
    {
        text = content->text;
        font = findRenderFont(content->fontName);
    }
    if (!icon && !font)
        font = findRenderFont(kDefaultFont);

    const int width = rectWidth(m_rect);
    const int height = rectHeight(m_rect);
    if (icon)
    {
        float scale = 1;
        int ox = 0;
        int oy = 0;
        icon->fitScaleAndOffset(width, height, scale, ox, oy);
        graphics.drawBitmapScaled(icon, desktop.left + ox + dx, desktop.top + oy + dy, scale,
                                  hasColour ? colour : 0xffffffff, clip);
    }
    else if (font && !text.empty())
    {
        // Text is centred by its measured size: at width 100, a text 40 wide begins 30 from the
        // left edge, plus dx.
        const int cx = desktop.left + width / 2 + dx;
        const int cy = desktop.top + height / 2 + dy;
        graphics.pushFont();
        graphics.setFont(font);
        int tw = 0;
        int th = 0;
        graphics.measureText(text, tw, th);
        if (hasColour)
            graphics.drawText(cx - tw / 2, cy - th / 2, text, colour, clip);
        else
            graphics.drawTextFontColor(cx - tw / 2, cy - th / 2, text, clip);
        graphics.popFont();
    }
    // Drawn last, so the widgets lie over the frame and the content.
    drawWidgets(graphics, desktop, clip);
}

void CButtonControl::getFrameExtents(RECT& out)
{
    CWindowControl::getFrameExtents(out);
    // Takes in the frames of every look, not just the current one, so the extents do not change
    // with the state or the mouse.
    for (const auto* list : {&m_pressedLooks, &m_hoverLooks, &m_states})
    {
        for (const CButtonStateRecord& record : *list)
        {
            if (!record.frame.getName().empty())
                record.frame.growMarginsToOffset(&out);
        }
    }
}

void CButtonControl::onValueChanged()
{
    if (!m_value)
        return;
    // Observers, the window's update and the script event may each lead to the button's
    // destruction, so the scope is asked again before members are used.
    CEventScope scope(this);
    notifyObserversValueChanged();
    if (!scope.survives())
        return;
    if (m_window)
        m_window->notifyUpdate();
    if (scope.survives() && m_definitionRead)
        fireEvent("onValueChanged");
}

void CButtonControl::declareEvents()
{
    CWindowControl::declareEvents();
    declareEvent("onButtonPress");
    declareEvent("onValueChanged");
}

// A value that is missing or not writable makes the button read-only in either case; ignoreField
// skips only the control's own flag.
bool CButtonControl::isReadOnly(bool ignoreField) const
{
    if (m_readOnly && !ignoreField)
        return true;
    return !m_value || !m_value->isWritable();
}

void CButtonControl::nodeDeleted(CDataBaseNode* node)
{
    m_value.nodeDeleted(node);
    CWindowControl::nodeDeleted(node);
}

void CButtonControl::valueReplaced(CDataBaseNode*, IDataBaseValue* oldValue, IDataBaseValue* newValue)
{
    m_value.valueReplaced(oldValue, newValue);
}

void CButtonControl::setControlColor(bool given, uint32_t argb)
{
    m_hasColor = given;
    // Without a given colour this is opaque black, but draw does not use it while m_hasColor is
    // false.
    m_color = given ? argb : 0xff000000;
}

// Looks only at the record of the current state, not at lower ones or at the pressed and hover
// looks.
bool CButtonControl::showsText()
{
    const uint32_t state = getState();
    return state < m_states.size() && !m_states[state].text.empty();
}

void CButtonControl::refreshOwnTooltip(const std::string& text)
{
    // The tooltip may belong to another control at the moment, which must not be hidden or
    // replaced from here.
    if (getTooltipTarget() != this)
        return;
    if (text.empty())
        hideTooltip();
    else
        showTooltip();
}
