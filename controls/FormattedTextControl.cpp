// The formatted text control's definition, resources, drawing, scrolling, focus, node observation and
// script methods.
#include "controls/FormattedTextControl.h"

#include "controls/ControlEvent.h"
#include "controls/FormattedTextControlHost.h"
#include "database/DataBaseNode.h"
#include "database/FormattedTextValue.h"
#include "render/Bitmap.h"
#include "render/Graphics.h"
#include "render/ResourceTable.h"
#include "render/TextState.h"
#include "script/ScriptBinding.h"
#include "windows/ControlFactorySeam.h"
#include "windows/WindowInstance.h"

#include <lua.hpp>

#include <algorithm>
#include <iterator>

namespace
{
// 0xAABBGGRR and 0xAARRGGBB into each other.
uint32_t swapRedBlue(uint32_t color)
{
    // Alpha and green stay in place while the two outer colour bytes trade places, so 0xff112233
    // becomes 0xff332211. Applying it twice gives the input back, which is why one function serves
    // both directions.
    return (color & 0xff00ff00u) | ((color >> 16) & 0xffu) | ((color & 0xffu) << 16);
}

int ftGetValue(lua_State* L, CFormattedTextControl& c)
{
    const std::string xml = c.getValueXml();
    // The length is passed explicitly, so the text does not end early at a zero byte.
    lua_pushlstring(L, xml.data(), xml.size());
    return 1;
}

int ftIsEmpty(lua_State* L, CFormattedTextControl& c)
{
    lua_pushboolean(L, c.isValueEmpty());
    return 1;
}

int ftSetFocus(lua_State* L, CFormattedTextControl& c)
{
    // A call without arguments takes the focus. With one, Lua truth decides: nil and false give
    // the focus away, while 0 counts as true.
    c.setFocusFromScript(scriptArgumentCount(L) < 1 || lua_toboolean(L, 1) != 0);
    return 0;
}

int ftSetValue(lua_State* L, CFormattedTextControl& c)
{
    std::string xml;
    // An argument that is neither a string nor a number leaves the text empty, so setValue(nil)
    // sets an empty value instead of raising a script error.
    if (lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER)
        xml = getScriptString(L, 1);
    c.setValueFromScript(xml);
    return 0;
}

const SScriptMethod kFormattedTextFunctions[] = {
    {"isEmpty", scriptEntry<controlFunction<CFormattedTextControl, ftIsEmpty>>},
    {"setFocus", scriptEntry<controlFunction<CFormattedTextControl, ftSetFocus>>},
    {"setValue", scriptEntry<controlFunction<CFormattedTextControl, ftSetValue>>},
    {"getValue", scriptEntry<controlFunction<CFormattedTextControl, ftGetValue>>},
};

// A name given as a child element or an attribute of the element.
void readName(CDataNode& element, const char* name, std::string& out)
{
    // Leaves the output untouched when the name is absent, so a default or an earlier element's
    // name survives.
    if (const char* text = element.getChildTextOrAttribute(name))
        out = text;
}

// Fills a box of a rectangle's edges that the clip leaves whole.
void drawWholeEdges(CGraphics& graphics, const RECT& r, const RECT& clip, uint32_t abgr)
{
    // Each edge is a box one pixel thick. An edge that only partly lies in the clip is left out,
    // not shortened: for a rectangle from (0,0) to (100,100) and a clip from (0,50) to (200,200),
    // only the bottom edge is drawn.
    const RECT edges[] = {{r.left, r.top, r.right, r.top + 1},
                          {r.left, r.bottom - 1, r.right, r.bottom},
                          {r.left, r.top, r.left + 1, r.bottom},
                          {r.right - 1, r.top, r.right, r.bottom}};
    for (const RECT& e : edges)
        if (e.left >= clip.left && e.right <= clip.right && e.top >= clip.top && e.bottom <= clip.bottom &&
            e.left < e.right && e.top < e.bottom)
            graphics.drawRectangle(e.left, e.top, e.right, e.bottom, abgr, true);
}

// Unlike the edges, a filled box is cut down to its overlap with the clip, and nothing is drawn
// when they do not overlap. The rectangle is taken by value because it is narrowed in place.
void fillClipped(CGraphics& graphics, RECT r, const RECT& clip, uint32_t abgr)
{
    r.left = std::max(r.left, clip.left);
    r.top = std::max(r.top, clip.top);
    r.right = std::min(r.right, clip.right);
    r.bottom = std::min(r.bottom, clip.bottom);
    if (r.left < r.right && r.top < r.bottom)
        graphics.drawRectangle(r.left, r.top, r.right, r.bottom, abgr, true);
}
} // namespace

CSeam<IFormattedTextControlHost>& formattedTextControlHostSeam()
{
    // Being local to the function, the seam is constructed on first use and does not depend on the
    // initialisation order of other globals.
    static CSeam<IFormattedTextControlHost> seam;
    return seam;
}

CFormattedTextControl::CFormattedTextControl(CWindowInstance* window) : CWindowControl(window)
{
    setKind(EControlKind::kFormattedText);
    // Without an installed host the defaults of the settings struct apply, so a control can still
    // be constructed. The names copied here are only defaults; parseDefinition overrides those the
    // element gives.
    const SFormattedTextSettings settings = formattedTextControlHostSeam().get()
                                                ? formattedTextControlHostSeam()->textSettings()
                                                : SFormattedTextSettings{};
    for (int i = 0; i < SFormattedTextResources::kFontCount; ++i)
        m_fontNames[i] = settings.fonts[i];
    m_linkIconName = settings.linkIcon;
    m_sharedLinkIconName = settings.sharedLinkIcon;
    m_emptyLinkIconName = settings.emptyLinkIcon;
    m_speechIconName = settings.speechIcon;
    // The host's colour has red and blue the other way round from the member, which is kept as
    // 0xAARRGGBB.
    m_selectionColor = swapRedBlue(settings.selectionColor);
}

CFormattedTextControl::~CFormattedTextControl()
{
    if (m_value && hasFocus())
        clearKeyboardFocus();
    // The tick list refers to this object while middle-button scrolling runs, so the entry has to
    // go before the memory does.
    if (m_middleScrolling)
        removeTickTarget(this);
    releaseScriptObject();
    // The node knows this control both as an observer and as a control. Both registrations are
    // removed before the pointer is cleared, or the node would go on notifying a destroyed object.
    if (CDataBaseNode* node = getBoundNode())
    {
        node->removeObserver(this);
        node->removeControl(this);
        setBoundNode(nullptr);
    }
}

CWindowControl* CFormattedTextControl::create(CWindowInstance& window, CDataNode& element,
                                              CDataBaseNode* node, int version)
{
    return createParsedControl<CFormattedTextControl>(window, element, node, version);
}

// Only a failed name or a failed value binding rejects the definition. Missing fonts and icons are
// logged and the control is still created, because resolveResources looks them up again later. The
// value is bound before the common attributes and the look are read.
bool CFormattedTextControl::parseDefinition(CDataNode& definition, CDataBaseNode* windowNode, int version)
{
    if (!readName(definition, windowNode))
        return false;
    if (!m_value.hold(bindDataSource(definition, windowNode, kValueFormattedText)))
        return false;
    parseCommonAttributes(definition, version);

    using R = SFormattedTextResources;
    if (CDataNodePtr font = definition.getChild("font"))
    {
        const char* names[] = {"normal", "bold", "italic", "bolditalic", "title"};
        // The global qualifier is needed since the member readName hides the helper of the same
        // name. The list of names must keep the order of the font indexes.
        for (int i = 0; i < R::kFontCount; ++i)
            ::readName(*font, names[i], m_fontNames[i]);
    }
    if (CDataNodePtr icons = definition.getChild("linkicon"))
    {
        ::readName(*icons, "link", m_linkIconName);
        ::readName(*icons, "linkshare", m_sharedLinkIconName);
        ::readName(*icons, "emptylink", m_emptyLinkIconName);
    }
    // Read after "linkicon", so where both elements give a link or empty link icon this one wins.
    // Only this element can name the speech icon, and only the other can name the shared link
    // icon.
    if (CDataNodePtr icons = definition.getChild("icon"))
    {
        ::readName(*icons, "link", m_linkIconName);
        ::readName(*icons, "emptylink", m_emptyLinkIconName);
        ::readName(*icons, "chat", m_speechIconName);
    }
    if (CDataNodePtr footer = definition.getChild("footer"))
    {
        const char* name = footer->getTextOrAttribute("image");
        if (name)
            m_footerName = name;
    }
    if (CDataNodePtr colour = definition.getChild("selectioncolor"))
        if (const char* text = colour->getTextOrAttribute("value"))
            m_selectionColor = parseColor(text, false);
    // The placeholder text comes from the first source present: a string resource, then the "text"
    // attribute, then the element's own text or "value".
    if (CDataNodePtr empty = definition.getChild("empty"))
    {
        if (const char* resource = empty->getChildTextOrAttribute("textres"))
            m_emptyText = findControlStringResource(resource);
        else if (const char* text = empty->getAttribute("text"))
            m_emptyText = text;
        else if (const char* own = empty->getTextOrAttribute("value"))
            m_emptyText = own;
        // The mere presence of the attribute switches this on, whatever its value says.
        m_hideEmptyReadOnly = empty->getAttribute("hidereadonly") != nullptr;
    }

    const char* fontWhat[] = {"normal font", "bold font", "italic font", "bold italic font", "title font"};
    for (int i = 0; i < R::kFontCount; ++i)
        if (!gResourceTable.findFont(m_fontNames[i]))
            logDefinitionError(std::string("formattedtextcontrol: Could not find ") + fontWhat[i] + " (" +
                               m_fontNames[i] + ")");
    if (!gResourceTable.findIcon(m_linkIconName))
        logDefinitionError("formattedtextcontrol: Could not find link icon (" + m_linkIconName + ")");
    // The shared link icon is optional: an empty name is accepted silently, while an empty normal
    // or empty link icon name goes through the lookup like any other.
    if (!m_sharedLinkIconName.empty() && !gResourceTable.findIcon(m_sharedLinkIconName))
        logDefinitionError("formattedtextcontrol: Could not find shared link icon (" + m_sharedLinkIconName +
                           ")");
    if (!gResourceTable.findIcon(m_emptyLinkIconName))
        logDefinitionError("formattedtextcontrol: Could not find empty link icon (" + m_emptyLinkIconName +
                           ")");
    // Definitions below version 3000 may leave the speech icon out without a log entry; from 3000
    // on its absence is reported.
    if (!m_speechIconName.empty())
    {
        if (!gResourceTable.findIcon(m_speechIconName))
            logDefinitionError("formattedtextcontrol: Could not find speech icon (" + m_speechIconName + ")");
    }
    else if (version >= 3000)
        logDefinitionError("formattedtextcontrol: Speech icon not defined");
    if (!m_footerName.empty() && !gResourceTable.findIcon(m_footerName))
        logDefinitionError("formattedtextcontrol: Could not find footer icon (" + m_footerName + ")");
    // Set last, so fireEvent stays silent for value changes that happen while the definition is
    // still being read.
    m_eventsEnabled = true;
    return true;
}

// Looks up only what is still null. A resource registered after the control was parsed is
// therefore picked up by a later call, while pointers already found are kept and not looked up
// again. Changing a name after its resource was found has no effect here.
void CFormattedTextControl::resolveResources()
{
    using R = SFormattedTextResources;
    for (int i = 0; i < R::kFontCount; ++i)
        if (!m_resources.fonts[i])
            m_resources.fonts[i] = gResourceTable.findFont(m_fontNames[i]);
    if (!m_resources.linkIcon)
        m_resources.linkIcon = gResourceTable.findIcon(m_linkIconName);
    if (!m_resources.sharedLinkIcon)
        m_resources.sharedLinkIcon = gResourceTable.findIcon(m_sharedLinkIconName);
    if (!m_resources.emptyLinkIcon)
        m_resources.emptyLinkIcon = gResourceTable.findIcon(m_emptyLinkIconName);
    if (!m_resources.speechIcon)
        m_resources.speechIcon = gResourceTable.findIcon(m_speechIconName);
    if (!m_footer)
        m_footer = gResourceTable.findIcon(m_footerName);
    // The layout receives the footer height through the resources, so it has to be refreshed after
    // the footer lookup and is 0 without a footer.
    m_resources.footerHeight = m_footer ? m_footer->getHeight() : 0;
    m_resources.selectionColor = m_selectionColor;
}

const SFormattedTextResources& CFormattedTextControl::resources()
{
    resolveResources();
    return m_resources;
}

// Layout and drawing.

void CFormattedTextControl::layoutNow(CGraphics* /*graphics*/)
{
    if (!m_value)
        return;
    // The layout works with the resource pointers, so they must be resolved before it runs.
    resolveResources();
    SFormattedTextView view;
    view.caret = m_caret;
    view.anchor = m_anchor;
    view.focused = hasFocus();
    m_layout.layout(*m_value, width(), m_resources, view);
    // Both flags are cleared only here, after a layout was really made. With no value the early
    // return leaves them set, and the layout stays due.
    m_contentChanged = false;
    m_visibilityChanged = false;
}

void CFormattedTextControl::updateLayout()
{
    // The same test as in draw: besides the two flags, an invalidated layout or a width that
    // differs from the one laid out makes a new layout due. A change of height alone does not, as
    // lines break by width.
    if (m_value &&
        (m_contentChanged || m_visibilityChanged || !m_layout.isValid() || m_layout.getWidth() != width()))
        layoutNow(nullptr);
}

SHitResult CFormattedTextControl::hitTest(UiPoint content, bool nearestAfter, bool wantHot)
{
    if (!m_value)
        return SHitResult{};
    // Positions are only meaningful against the current text and width, so a pending layout is
    // made before the point is tested.
    updateLayout();
    return m_layout.hitTest(content.x, content.y, nearestAfter, wantHot);
}

void CFormattedTextControl::draw(CGraphics& graphics, const RECT* clip)
{
    drawFrames(graphics, clip);
    // Has to come before the layout below, which clears the flag. A control with static bounds
    // keeps its size whatever its content, so it asks for nothing.
    if (m_contentChanged && !hasStaticBounds())
        requestWindowLayout();
    RECT box;
    getControlRectOnDesktop(box);
    RECT area = box;
    if (clip)
    {
        area.left = std::max(area.left, clip->left);
        area.top = std::max(area.top, clip->top);
        area.right = std::min(area.right, clip->right);
        area.bottom = std::min(area.bottom, clip->bottom);
    }
    // Leaves before the font is pushed, which keeps pushFont and popFont paired. A layout that is
    // due stays due until some part of the control is visible.
    if (area.left >= area.right || area.top >= area.bottom)
        return;
    // Scrolled text stays inside the control.
    const RECT& cut = area;
    graphics.pushFont();
    bool laidOut = false;
    if (m_value &&
        (m_contentChanged || m_visibilityChanged || !m_layout.isValid() || m_layout.getWidth() != width()))
    {
        layoutNow(&graphics);
        laidOut = true;
    }
    const int originX = box.left;
    // The scroll offset is 0 or negative, so adding it moves the content up. It is read here once,
    // and all the drawing below uses this origin even if revealCaret scrolls at the end.
    const int originY = box.top + m_scrollOffset;
    const bool focused = hasFocus();
    const int footerHeight = m_footer ? m_footer->getHeight() : 0;
    // Read after the possible layout above, since the height of the old layout would misplace the
    // footer and the placeholder.
    const int contentHeight = m_layout.getContentHeight();
    using R = SFormattedTextResources;

    // The placeholder shows only for an empty value without focus, so it disappears as soon as the
    // user starts to edit. With the hide option set, a read-only control shows nothing instead.
    if (!focused && m_value && m_value->isEmpty() && !m_emptyText.empty() &&
        !(m_hideEmptyReadOnly && isReadOnly()))
    {
        CTextState* italic =
            m_resources.fonts[R::kItalic] ? m_resources.fonts[R::kItalic] : m_resources.fonts[R::kNormal];
        if (italic)
        {
            graphics.setFont(italic);
            int textWidth = 0;
            int textHeight = 0;
            graphics.measureText(m_emptyText, textWidth, textHeight);
            const int x = box.left + (width() - textWidth) / 2;
            // Centred in the content above the footer, then raised by one pixel: content 60,
            // footer 20 and text 12 high give (60 - 20 - 12) / 2 - 1 = 13.
            const int y = box.top + (contentHeight - footerHeight - textHeight) / 2 - 1;
            graphics.drawTextFontColor(x, y, m_emptyText, &cut);
        }
    }

    if (m_value)
    {
        // Turns the visible area into content coordinates, so the layout can pick the records to
        // draw. With the control's top at 100, an offset of -40 and an area starting at 100, the
        // visible top is 100 - 60 = 40.
        const int visibleTop = area.top - originY;
        const int visibleBottom = area.bottom - originY;
        m_layout.forEachRecord(
            visibleTop, visibleBottom,
            [&](const SDisplayRecord& r, int blockTop)
            {
                const int x = originX + r.x;
                const int y = originY + blockTop + r.y;
                switch (r.kind)
                {
                case SDisplayRecord::kText:
                    graphics.drawTextFontColor(x, y, r.text, &cut);
                    break;
                case SDisplayRecord::kBitmap:
                {
                    float scale = 1.0f;
                    int dx = 0;
                    int dy = 0;
                    // For a bitmap, right and bottom are handed over as the size to fit it into,
                    // and the resulting offset is added to the record's position. For a rectangle
                    // below they are edges measured from the block's origin.
                    r.bitmap->fitScaleAndOffset(r.right, r.bottom, scale, dx, dy);
                    graphics.drawBitmapScaled(r.bitmap, x + dx, y + dy, scale, r.color, &cut);
                    break;
                }
                case SDisplayRecord::kRectangle:
                {
                    const RECT rect{x, y, originX + r.right, originY + blockTop + r.bottom};
                    if (r.filled)
                        fillClipped(graphics, rect, cut, swapRedBlue(r.color));
                    else
                        drawWholeEdges(graphics, rect, cut, swapRedBlue(r.color));
                    break;
                }
                case SDisplayRecord::kFont:
                    // Changes drawing state instead of drawing: the text records that follow use
                    // this font, so the order of the records matters.
                    graphics.setFont(r.font);
                    break;
                }
            });
        if (focused)
        {
            const RECT& caret = m_layout.getCaretRect();
            int x = originX + caret.left;
            // A caret at or past the right edge would fall outside the control, so it moves into
            // the last pixel column: at width 200 it is drawn at 199.
            if (caret.left >= width())
                x = originX + width() - 1;
            // Drawn after the records, so the caret lies over text and selection. It takes the
            // colour of the font that is current once they have run.
            fillClipped(graphics, RECT{x, originY + caret.top, x + 1, originY + caret.bottom}, cut,
                        swapRedBlue(graphics.getFontColor()));
        }
    }
    // The footer ends at the bottom of the content, not of the control, and so scrolls with the
    // text.
    if (m_footer)
        graphics.drawBitmap(m_footer, box.left + (width() - m_footer->getWidth()) / 2,
                            originY + contentHeight - footerHeight, 0xffffffff, &cut);
    // Only a fresh layout brings the caret into view. Doing it on every draw would pull the text
    // back to the caret whenever the user scrolls away from it.
    if (laidOut)
        revealCaret();
    graphics.popFont();
    drawWidgets(graphics, box, clip);
}

void CFormattedTextControl::getContentSize(int& outWidth, int& outHeight, int proposedWidth)
{
    outWidth = proposedWidth;
    outHeight = 0;
    if (!m_value)
        return;
    resolveResources();
    // For the current width the real layout is made and kept, so drawing can reuse it. Any other
    // width is only measured, which leaves the layout and its caret rectangle as they are.
    if (proposedWidth == width())
    {
        updateLayout();
        outHeight = m_layout.getContentHeight();
        return;
    }
    outHeight = CFormattedTextLayout::measure(*m_value, proposedWidth, m_resources);
}

RECT CFormattedTextControl::getRevealRect()
{
    updateLayout();
    RECT rect = m_layout.getCaretRect();
    rect.top += m_rect.top;
    rect.bottom += m_rect.top;
    return rect;
}

void CFormattedTextControl::getScrollState(int& contentWidth, int& x, int& visibleWidth, int& contentHeight,
                                           int& y, int& visibleHeight)
{
    contentWidth = x = visibleWidth = 0;
    contentHeight = m_layout.getContentHeight();
    // Callers get the scroll position as a positive distance from the top, the reverse of the
    // stored offset.
    y = -m_scrollOffset;
    visibleHeight = height();
}

// Moves the offset by dy, where a negative step shows later text, and tells whether it changed. It
// neither notifies nor redraws; setScrollPosition adds that.
bool CFormattedTextControl::scrollBy(int dy)
{
    const int old = m_scrollOffset;
    const int content = m_layout.getContentHeight();
    if (height() >= content)
        m_scrollOffset = 0;
    else
        m_scrollOffset = std::clamp(long(m_scrollOffset) + dy, long(height() - content), 0L);
    return m_scrollOffset != old;
}

bool CFormattedTextControl::setScrollPosition(int /*dx*/, int dy)
{
    // At either end nothing moves, so there is no scroll notification and no redraw, and the
    // caller learns that the request had no effect.
    if (!scrollBy(dy))
        return false;
    onScroll();
    invalidateWindow();
    return true;
}

// Scrolls the text within the control first, then asks the window to bring the caret into view.
// The second step needs the offset the first one settles on.
void CFormattedTextControl::revealCaret()
{
    const int content = m_layout.getContentHeight();
    const int old = m_scrollOffset;
    if (content > height())
    {
        const RECT& caret = m_layout.getCaretRect();
        const int caretHeight = caret.bottom - caret.top;
        // Reaching one caret height to each side of the caret's middle leaves some space around
        // it. With height 100, offset 0, the middle at 150 and a caret 12 high, the bottom is 162
        // and the offset becomes 100 - 162 = -62.
        const int top = m_layout.getCaretMiddleY() - caretHeight;
        const int bottom = m_layout.getCaretMiddleY() + caretHeight;
        if (top < -m_scrollOffset)
            m_scrollOffset = -top;
        else if (bottom > -m_scrollOffset + height())
            m_scrollOffset = height() - bottom;
        // The space around a caret in the first or last line can reach beyond the content; the
        // clamp takes that back.
        m_scrollOffset = std::clamp(m_scrollOffset, height() - content, 0);
    }
    else
        m_scrollOffset = 0;
    if (m_scrollOffset != old)
    {
        onScroll();
        invalidateWindow();
    }
    if (hasFocus() && getWindow())
    {
        // The caret rectangle is in content coordinates; the control's position and the scroll
        // offset turn it into the window's.
        RECT rect = m_layout.getCaretRect();
        rect.left += m_rect.left;
        rect.right += m_rect.left;
        rect.top += m_rect.top + m_scrollOffset;
        rect.bottom += m_rect.top + m_scrollOffset;
        getWindow()->scrollIntoView(rect);
    }
}

void CFormattedTextControl::onVisibilityChanged()
{
    CWindowControl::onVisibilityChanged();
    m_visibilityChanged = true;
}

void CFormattedTextControl::screenToControl(UiPoint screen, UiPoint& out)
{
    CWindowControl::screenToControl(screen, out);
    // Points handed out are in content coordinates: at an offset of -40, a point 10 below the
    // control's top becomes 50. Hit tests of the layout rely on this.
    out.y -= m_scrollOffset;
}

void CFormattedTextControl::desktopToControl(UiPoint desktop, UiPoint& out)
{
    CWindowControl::desktopToControl(desktop, out);
    out.y -= m_scrollOffset;
}

UiPoint CFormattedTextControl::toContent(UiPoint desktop)
{
    UiPoint out;
    desktopToControl(desktop, out);
    return out;
}

// Focus, value and node.

bool CFormattedTextControl::isReadOnly(bool ignoreAttribute) const
{
    // Without a value there is nothing to edit, so the control counts as read-only even when the
    // caller ignores the attribute.
    if (!m_value)
        return true;
    if (m_readOnly && !ignoreAttribute)
        return true;
    return !m_value->isWritable();
}

bool CFormattedTextControl::canTakeFocus()
{
    return !m_disabled && m_visible && !isReadOnly();
}

CWindowControl* CFormattedTextControl::findFocusable(bool)
{
    return canTakeFocus() ? this : nullptr;
}

void CFormattedTextControl::setFocus()
{
    if (!isReadOnly())
        takeFocus();
}

void CFormattedTextControl::fireEvent(const char* name)
{
    if (m_eventsEnabled)
        fireControlEvent(*this, name);
}

void CFormattedTextControl::onFocusGained()
{
    // Scripts run by the event can destroy the control, so no member may be touched afterwards
    // until the scope confirms that it still exists.
    CEventScope scope(this);
    fireEvent("onGainFocus");
    if (!scope.survives())
        return;
    // The layout is made with the focus state in its view, so the part around the caret is laid
    // out anew when the focus changes.
    m_layout.invalidatePositions(m_caret, m_caret);
    invalidate(true);
}

void CFormattedTextControl::onFocusLost()
{
    CEventScope scope(this);
    fireEvent("onLoseFocus");
    if (!scope.survives())
        return;
    m_layout.invalidatePositions(m_caret, m_caret);
    invalidate(true);
    // The edits made while focused reach the node, its observers and the network now, as an edit does.
    if (m_value && m_value->getNode() && m_editedWhileFocused)
    {
        // Cleared before the notification, so a nested loss of focus does not announce the same
        // edits again.
        m_editedWhileFocused = false;
        // While the counter is raised, onValueChanged treats the change as the control's own and
        // keeps the undo steps. A counter, unlike a flag, also holds when notifications nest.
        ++m_ownNotify;
        m_value->notifyChanged(0, kNotifyDefault);
        --m_ownNotify;
    }
}

void CFormattedTextControl::onValueChanged()
{
    if (!m_value)
        return;
    CEventScope scope(this);
    if (m_ownNotify == 0)
    {
        // Changed from elsewhere: the undo steps describe a text that is gone.
        m_undo.clear();
        m_layout.invalidateAll();
    }
    // The new text may be shorter, and both positions must stay within it: a caret at 40 in a text
    // of length 25 moves to 25.
    const uint32_t length = m_value->length();
    m_caret = std::min(m_caret, length);
    m_anchor = std::min(m_anchor, length);
    m_contentChanged = true;
    if (CWindowInstance* window = getWindow())
        window->notifyUpdate();
    // Observers are told before the control's own script event. They may remove the control, hence
    // the check before the event is fired.
    notifyObserversValueChanged();
    if (!scope.survives())
        return;
    fireEvent("onValueChanged");
}

CDataBaseNode* CFormattedTextControl::getDatabaseNode()
{
    return m_value.node();
}

void CFormattedTextControl::nodeDeleted(CDataBaseNode* node)
{
    // Undo steps belong to the value that was held, so they go when the holder reports that the
    // deleted node concerned it. The base class is told in either case.
    if (m_value.nodeDeleted(node))
        m_undo.clear();
    CWindowControl::nodeDeleted(node);
}

void CFormattedTextControl::valueReplaced(CDataBaseNode* /*node*/, IDataBaseValue* oldValue,
                                          IDataBaseValue* newValue)
{
    // A replacement that does not concern the held value changes nothing here.
    if (!m_value.valueReplaced(oldValue, newValue))
        return;
    m_undo.clear();
    m_layout.invalidateAll();
    m_contentChanged = true;
    // The old positions mean nothing in the new value. The focus is dropped as well, so editing
    // does not carry on in a text the user did not choose.
    m_caret = m_anchor = 0;
    if (hasFocus())
        clearKeyboardFocus();
}

// Script methods.

std::string CFormattedTextControl::getValueXml() const
{
    // Without a value the result is an empty string, not an error.
    return m_value ? m_value->toXmlString(nullptr) : std::string();
}

bool CFormattedTextControl::isValueEmpty() const
{
    return !m_value || m_value->isEmpty();
}

void CFormattedTextControl::showXml(CDataNode& element)
{
    if (!m_value)
        return;
    // No change notification follows, so the new text stays in this control's view of the value.
    // Undo steps, layout and positions are reset by hand because onValueChanged does not run from
    // here.
    m_value->setFromXml(element, nullptr);
    m_undo.clear();
    m_layout.invalidateAll();
    m_contentChanged = true;
    m_caret = m_anchor = 0;
    invalidate(true);
}

void CFormattedTextControl::setFocusFromScript(bool take)
{
    // A read-only control ignores both requests, so a script cannot use it to move the focus to
    // the chat entry either.
    if (isReadOnly())
        return;
    if (take)
        takeFocus();
    else
        focusChatEntryBox();
}

void CFormattedTextControl::setValueFromScript(const std::string& xml)
{
    // Asks the value itself and not isReadOnly, so scripts can still set the text of a control
    // whose read-only attribute only keeps the user out.
    if (!m_value || !m_value->isWritable())
        return;
    CEventScope scope(this);
    // A true answer ends the call before the value is touched. Otherwise endEvent has to follow
    // below, unless the control is gone by then.
    if (beginEvent("setValue", true))
        return;
    m_value->setXmlString(xml);
    if (m_value)
    {
        // A negative result makes the control run its own change handling directly. The value is
        // tested again because the notification can take it away. The own-change counter is not
        // raised here, so a script's change also clears the undo steps.
        if (m_value->notifyChanged(0, kNotifyDefault) < 0 && m_value)
            onValueChanged();
    }
    if (scope.survives())
        endEvent("setValue");
}

const SScriptMethod* CFormattedTextControl::formattedTextScriptMethods(int& count)
{
    // The count comes from the table itself, so registering and unregistering always cover the
    // same entries when a method is added.
    count = int(std::size(kFormattedTextFunctions));
    return kFormattedTextFunctions;
}

void CFormattedTextControl::registerScriptMethods(lua_State* L)
{
    CWindowControl::registerScriptMethods(L);
    int count = 0;
    const SScriptMethod* methods = formattedTextScriptMethods(count);
    addScriptMethods(L, methods, count);
}

void CFormattedTextControl::declareEvents()
{
    // The base class declares its events first; the names added here must match those passed to
    // fireEvent exactly.
    CWindowControl::declareEvents();
    declareEvent("onGainFocus");
    declareEvent("onLoseFocus");
    declareEvent("onValueChanged");
    declareEvent("onLinkActivated");
}

void CFormattedTextControl::unregisterScriptMethods(lua_State* L)
{
    CWindowControl::unregisterScriptMethods(L);
    int count = 0;
    const SScriptMethod* methods = formattedTextScriptMethods(count);
    removeScriptMethods(L, methods, count);
}
