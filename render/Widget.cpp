/*
 * Places, draws and owns widgets. A widget's constructor enters it into its container and its
 * destructor takes it out; the container deletes those still listed. Drawing runs from the
 * container to each widget, which asks its type for a content size, places that on the owner's
 * rectangle, and draws the frame before the content. Scaled drawing paints both into a cached
 * picture and reuses it until invalidate or releaseDeviceObjects drops it. Setters that do not
 * call invalidate leave that to the caller, or the old picture stays.
 */
#include "render/Widget.h"

#include "base/Log.h"
#include "render/Bitmap.h"
#include "render/Graphics.h"
#include "render/ResourceTable.h"
#include "render/TextState.h"
#include "script/ScriptEngine.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

// Matches substrings with regard to case, so "topleft" gives 1 + 2 = 3. Null, or a text without
// the four words, gives 0, which placeRect treats as centred.
int parseWidgetPosition(const char* text)
{
    int flags = 0;
    if (!text)
        return 0;
    if (std::strstr(text, "top"))
        flags |= kWidgetTop;
    if (std::strstr(text, "left"))
        flags |= kWidgetLeft;
    if (std::strstr(text, "bottom"))
        flags |= kWidgetBottom;
    if (std::strstr(text, "right"))
        flags |= kWidgetRight;
    return flags;
}

// Widget base.

CWidgetBase::CWidgetBase(CWidgetContainer* owner, const char* typeName)
    : CScriptBase(typeName), m_owner(owner)
{
    setScriptOwner(this);
    // The container hears of the widget while only its base part exists, so widgetsChanged must
    // not call getContentSize or drawContent on it: both are still pure here.
    if (m_owner)
        m_owner->addWidget(this);
    CDXCore::registerObject(this);
}

CWidgetBase::~CWidgetBase()
{
    teardownScript();
    CDXCore::unregisterObject(this);
    if (m_owner)
        m_owner->removeWidget(this);
}

void CWidgetBase::teardownScript()
{
    // The handle block lives in the script state as long as the face or a kept function refers to it;
    // tearing the face down (unregisterScriptMethods) clears it.
    if (m_handle)
        destroyScriptObject();
    m_handle = nullptr;
}

void CWidgetBase::releaseDeviceObjects()
{
    m_cached.reset();
    m_cacheFailed = false;
}

// Call it after the new values are set. Clearing m_cacheFailed as well lets drawScaled try again
// with the changed content.
void CWidgetBase::invalidate()
{
    m_cached.reset();
    m_cacheFailed = false;
    if (m_owner)
        m_owner->ownerRedraw();
}

void CWidgetBase::setVisible(bool visible)
{
    if (visible == m_visible)
        return;
    m_visible = visible;
    invalidate();
}

void CWidgetBase::setPlacement(int flags, int x, int y)
{
    // Here x is a radius and y counts hundredths of a full turn, clockwise from straight up.
    // Radius 40 with y 25 is a quarter turn and gives the offset 40, 0; y 0 gives 0, -40. Only
    // this offset from the owner's centre is kept. The flag has to stand alone, since the test is
    // for equality.
    if (flags == kWidgetRadial)
    {
        m_positionFlags = 0;
        const float angle = float(y) * 6.2831855f / 100.0f;
        m_offsetX = int(std::sin(angle) * float(x));
        m_offsetY = int(-(std::cos(angle) * float(x)));
        return;
    }
    m_positionFlags = flags;
    m_offsetX = x;
    m_offsetY = y;
}

// Builds the rectangle around the origin, then moves it to the chosen point of the owner. Width 5
// spans -2 to 3, so odd sizes lose no pixel. An owner from 0 to 100 has its centre at 50;
// kWidgetRight moves that to 100, leaving half of the widget beyond the edge. Right wins over
// left, bottom over top.
RECT CWidgetBase::placeRect(const RECT& ownerRect, int width, int height, float scale) const
{
    RECT r{-(width >> 1), -(height >> 1), width - (width >> 1), height - (height >> 1)};
    const int halfWidth = (ownerRect.right - ownerRect.left) >> 1;
    const int halfHeight = (ownerRect.bottom - ownerRect.top) >> 1;
    int dx = (ownerRect.left + ownerRect.right) >> 1;
    int dy = (ownerRect.top + ownerRect.bottom) >> 1;
    if (m_positionFlags & kWidgetRight)
        dx += halfWidth;
    else if (m_positionFlags & kWidgetLeft)
        dx -= halfWidth;
    if (m_positionFlags & kWidgetBottom)
        dy += halfHeight;
    else if (m_positionFlags & kWidgetTop)
        dy -= halfHeight;
    // The scale changes only the offset; ownerRect and the size are taken as passed.
    dx += scale == 1.0f ? m_offsetX : int(float(m_offsetX) * scale);
    dy += scale == 1.0f ? m_offsetY : int(float(m_offsetY) * scale);
    offsetRect(r, dx, dy);
    return r;
}

// Tests the unscaled content without its frame; the right and bottom edges are exclusive.
bool CWidgetBase::containsPoint(int x, int y, const RECT& ownerRect) const
{
    if (!m_visible)
        return false;
    int width = 0;
    int height = 0;
    getContentSize(width, height);
    const RECT r = placeRect(ownerRect, width, height);
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

void CWidgetBase::draw(CGraphics& graphics, const RECT& ownerRect, const RECT* clip)
{
    if (!m_visible)
        return;
    int width = 0;
    int height = 0;
    getContentSize(width, height);
    const RECT content = placeRect(ownerRect, width, height);
    m_frame.draw(graphics, content, 0xffffffff, clip);
    drawContent(graphics, content, clip);
}

void CWidgetBase::drawScaled(CGraphics& graphics, const RECT& ownerRect, float scale, const RECT* clip)
{
    if (!m_visible)
        return;
    int width = 0;
    int height = 0;
    getContentSize(width, height);
    const RECT& offset = m_frame.getOffset();
    // The picture covers the content plus the frame's margins: content 20 wide with margins 3 and
    // 5 makes 28, with the content at 3 to 23.
    const int pictureWidth = width + offset.left + offset.right;
    const int pictureHeight = height + offset.top + offset.bottom;
    if (!m_cached)
    {
        // An empty size is not recorded as a failure, so content that appears later still gets
        // painted.
        if (m_cacheFailed || pictureWidth <= 0 || pictureHeight <= 0)
            return;
        auto picture = std::make_unique<CBitmap>();
        CGraphics* surface =
            picture->createRenderTarget(pictureWidth, pictureHeight) ? picture->GetGraphics() : nullptr;
        if (!surface)
        {
            m_cacheFailed = true;
            return;
        }
        surface->clear(0);
        surface->beginDraw();
        const RECT content{offset.left, offset.top, offset.left + width, offset.top + height};
        m_frame.draw(*surface, content, 0xffffffff);
        drawContent(*surface, content, &content);
        surface->endDraw();
        picture->releaseGraphics();
        m_cached = std::move(picture);
    }
    const RECT placed =
        placeRect(ownerRect, int(float(pictureWidth) * scale), int(float(pictureHeight) * scale), scale);
    graphics.drawBitmapScaled(m_cached.get(), placed.left, placed.top, scale, 0xffffffff, clip);
}

// Bitmap widget.

CBitmapWidget::CBitmapWidget(CWidgetContainer* owner) : CWidgetBase(owner, "bitmapwidget") {}

CBitmapWidget::~CBitmapWidget()
{
    teardownScript();
}

// The name is kept even when no icon has it yet, because getIcon searches again on each use. Names
// starting with the nine characters "portrait_" raise no warning, as those icons come and go. Null
// clears the icon.
void CBitmapWidget::setBitmapByName(const char* name)
{
    m_iconName = name ? name : "";
    if (name && !getIcon() && std::strncmp(name, "portrait_", 9) != 0)
        logMessage(std::string("bitmapwidget: Logical icon (") + name + ") does not exist", kLogRuleset,
                   kLogWarning);
    invalidate();
}

const CBitmap* CBitmapWidget::getIcon() const
{
    return m_iconName.empty() ? nullptr : gResourceTable.findIcon(m_iconName);
}

// Negative sizes become 0 first, as the conversion to unsigned would turn -1 into a huge number.
// The caller has to invalidate, here and in setCrop.
void CBitmapWidget::setExplicitSize(bool on, int width, int height)
{
    m_explicitSize = on;
    m_width = on ? unsigned(std::max(0, width)) : 0;
    m_height = on ? unsigned(std::max(0, height)) : 0;
}

void CBitmapWidget::setCrop(bool on, int alignment)
{
    m_crop = on;
    m_cropAlignment = on ? alignment : 0;
}

void CBitmapWidget::getContentSize(int& width, int& height) const
{
    // An explicit size counts even without an icon, so the widget still draws its frame and can be
    // hit.
    if (m_explicitSize)
    {
        width = int(m_width);
        height = int(m_height);
    }
    else if (const CBitmap* icon = getIcon())
    {
        width = icon->getWidth();
        height = icon->getHeight();
    }
    else
    {
        width = height = 0;
    }
}

// How far a cropped picture is moved along one axis of its box: flush with the far edge (which wins
// over the near one), with the near edge, or centred; a picture no larger than the box is not moved.
static int cropShift(int box, int picture, bool alignFar, bool alignNear)
{
    if (box >= picture)
        return 0;
    // For a box of 30 and a picture of 50, the far edge gives -20, the near edge 0 and centring
    // -10.
    if (alignFar)
        return box - picture;
    return alignNear ? 0 : -((picture - box) >> 1);
}

void CBitmapWidget::drawContent(CGraphics& graphics, const RECT& content, const RECT* clip)
{
    const CBitmap* icon = getIcon();
    if (!icon)
        return;
    const uint32_t colour = hasColor() ? getColor() : 0xffffffff;
    if (!m_explicitSize)
    {
        graphics.drawBitmap(icon, content.left, content.top, colour, clip);
        return;
    }
    const int c = icon->getWidth();
    const int d = icon->getHeight();
    const int w = int(m_width);
    const int h = int(m_height);
    if (m_crop && c != 0 && d != 0)
    {
        // The window is the part of the box that may show the icon. With a box of 30, an icon of
        // 50 and kWidgetRight, the icon is drawn 20 to the left and the window lets its columns 20
        // to 49 through.
        RECT window{content.left, content.top, content.left + std::min(c, w), content.top + std::min(d, h)};
        if (clip && !intersectRect(window, window, *clip))
            return;
        const int dx = cropShift(w, c, m_cropAlignment & kWidgetRight, m_cropAlignment & kWidgetLeft);
        const int dy = cropShift(h, d, m_cropAlignment & kWidgetBottom, m_cropAlignment & kWidgetTop);
        graphics.drawBitmap(icon, content.left + dx, content.top + dy, colour, &window);
        return;
    }
    float scale = 1.0f;
    int offsetX = 0;
    int offsetY = 0;
    icon->fitScaleAndOffset(w, h, scale, offsetX, offsetY);
    graphics.drawBitmapScaled(icon, content.left + offsetX, content.top + offsetY, scale, colour, clip);
}

// Text widget.

CTextWidget::CTextWidget(CWidgetContainer* owner) : CWidgetBase(owner, "textwidget") {}

CTextWidget::~CTextWidget()
{
    teardownScript();
}

// Null keeps the current font, but an unknown name leaves the widget without one; it then has size
// 0 and draws no text.
void CTextWidget::setFontByName(const char* name)
{
    if (!name)
        return;
    m_font = gResourceTable.findFont(name);
    if (!m_font)
        logMessage(std::string("textwidget: Logical font (") + name + ") does not exist", kLogRuleset,
                   kLogWarning);
    invalidate();
}

void CTextWidget::setText(const char* text)
{
    m_text = text ? text : "";
    invalidate();
}

void CTextWidget::getContentSize(int& width, int& height) const
{
    width = height = 0;
    if (!m_font)
        return;
    m_font->measureText(m_text, width, height);
    // Agrees with drawContent, which shortens wider text; a limit of 0 or less means none.
    if (m_maxWidth > 0 && width > m_maxWidth)
        width = m_maxWidth;
}

void CTextWidget::drawContent(CGraphics& graphics, const RECT& content, const RECT* clip)
{
    if (!m_font)
        return;
    graphics.pushFont();
    graphics.setFont(m_font);
    const uint32_t colour = hasColor() ? getColor() : m_font->getColor();
    if (m_maxWidth <= 0 || graphics.hitTestText(m_text, m_maxWidth) >= int(m_text.size()))
    {
        graphics.drawText(content.left, content.top, m_text, colour, clip);
    }
    else
    {
        int ellipsisWidth = 0;
        int ellipsisHeight = 0;
        graphics.measureText("...", ellipsisWidth, ellipsisHeight);
        // Room for the dots is set aside first: with a limit of 100 and dots 12 wide, the text
        // part must fit 88. A count below 0 becomes 0, which leaves just the dots.
        const int cut = std::max(0, graphics.hitTestText(m_text, m_maxWidth - ellipsisWidth));
        const std::string part = m_text.substr(0, size_t(cut));
        int partWidth = 0;
        int partHeight = 0;
        graphics.measureText(part, partWidth, partHeight);
        graphics.drawText(content.left, content.top, part, colour, clip);
        graphics.drawText(content.left + partWidth, content.top, "...", colour, clip);
    }
    graphics.popFont();
}

// Container.

CWidgetContainer::~CWidgetContainer()
{
    // The derived owner is already gone here, so widgetsChanged resolves to the empty base
    // version.
    destroyAllWidgets();
}

void CWidgetContainer::addWidget(CWidgetBase* widget)
{
    // A duplicate would be drawn twice, and deleted twice by destroyAllWidgets.
    if (!widget || std::find(m_widgets.begin(), m_widgets.end(), widget) != m_widgets.end())
        return;
    m_widgets.push_back(widget);
    widgetsChanged();
}

void CWidgetContainer::removeWidget(CWidgetBase* widget)
{
    const bool removed = std::erase(m_widgets, widget) != 0;
    // Cleared even for a widget that is not listed, since its destructor calls this too.
    if (m_hovered == widget)
        m_hovered = nullptr;
    if (removed)
        widgetsChanged();
}

void CWidgetContainer::destroyAllWidgets()
{
    std::vector<CWidgetBase*> widgets;
    // With the list emptied first, the removeWidget call in each destructor finds nothing: the
    // loop's vector stays unchanged and widgetsChanged runs once, not once per widget.
    widgets.swap(m_widgets);
    m_hovered = nullptr;
    if (!widgets.empty())
        widgetsChanged();
    for (CWidgetBase* widget : widgets)
        delete widget;
}

void CWidgetContainer::bringToFront(CWidgetBase* widget)
{
    auto it = std::find(m_widgets.begin(), m_widgets.end(), widget);
    if (it == m_widgets.end())
        return;
    m_widgets.erase(it);
    // The list is in drawing order, so the last widget is painted over the others.
    m_widgets.push_back(widget);
}

void CWidgetContainer::sendToBack(CWidgetBase* widget)
{
    auto it = std::find(m_widgets.begin(), m_widgets.end(), widget);
    if (it == m_widgets.end())
        return;
    m_widgets.erase(it);
    m_widgets.insert(m_widgets.begin(), widget);
}

void CWidgetContainer::drawWidgets(CGraphics& graphics, const RECT& ownerRect, const RECT* clip)
{
    // Loops over a copy, so that a change to the list during drawing does not invalidate the
    // iterators.
    const std::vector<CWidgetBase*> widgets = m_widgets;
    for (CWidgetBase* widget : widgets)
        widget->draw(graphics, ownerRect, clip);
}

void CWidgetContainer::drawWidgetsScaled(CGraphics& graphics, const RECT& ownerRect, float scale,
                                         const RECT* clip)
{
    const std::vector<CWidgetBase*> widgets = m_widgets;
    for (CWidgetBase* widget : widgets)
        widget->drawScaled(graphics, ownerRect, scale, clip);
}

CWidgetBase* CWidgetContainer::widgetAt(int x, int y, const RECT& ownerRect) const
{
    for (CWidgetBase* widget : m_widgets)
    {
        if (widget->containsPoint(x, y, ownerRect))
            return widget;
    }
    return nullptr;
}

// Names need not be unique: the first match in drawing order is returned, and an empty name finds
// the first unnamed widget.
CWidgetBase* CWidgetContainer::findWidgetByName(const std::string& name) const
{
    for (CWidgetBase* widget : m_widgets)
    {
        if (widget->getName() == name)
            return widget;
    }
    return nullptr;
}

CBitmapWidget* CWidgetContainer::createBitmapWidget()
{
    return new CBitmapWidget(this);
}

CTextWidget* CWidgetContainer::createTextWidget()
{
    return new CTextWidget(this);
}
