// Drawing the radial menu: the hub, the slot icons and the label box at the centre.
#include "render/Bitmap.h"
#include "render/Frame.h"
#include "render/Graphics.h"
#include "render/ResourceTable.h"
#include "render/TextState.h"
#include "windows/Cursor.h"
#include "windows/RadialMenu.h"

namespace
{
// A missing icon draws nothing. The halves are rounded as in accumulateExtent, so the drawn icon
// matches the extent computed there.
void drawCentred(CGraphics& graphics, const CBitmap* icon, int x, int y)
{
    if (icon)
        graphics.drawBitmap(icon, x - icon->getWidth() / 2, y - icon->getHeight() / 2, 0xffffffff);
}
} // namespace

void CRadialMenu::draw(CGraphics& graphics, int x, int y)
{
    if (m_openSubmenu)
    {
        // Only the deepest open menu is drawn. It gets x and y unshifted, since its centre offset
        // already counts from the root.
        m_openSubmenu->draw(graphics, x, y);
        return;
    }
    const int cx = x + m_centerOffset.x;
    const int cy = y + m_centerOffset.y;
    // The flag, not the pointer, marks the lookup as done, so a missing hub icon is not searched
    // for again on every draw.
    if (!m_hubLooked)
    {
        m_hubIcon = gResourceTable.findIcon("menuhub");
        m_hubLooked = true;
    }
    drawCentred(graphics, m_hubIcon, cx, cy);
    for (int slot = 0; slot < 8; ++slot)
    {
        const UiPoint offset = getSlotOffset(slot);
        drawCentred(graphics, m_icons[slot], cx + offset.x, cy + offset.y);
    }
    // The label comes last so that it lies over the hub.
    drawLabel(graphics, cx, cy);
}

void CRadialMenu::drawLabel(CGraphics& graphics, int cx, int cy)
{
    const std::string text = labelAt(cx, cy, mouseCursor().getPosition());
    if (text.empty())
        return;
    // Looked up on every draw: a pointer kept from an earlier draw would outlive a reloaded ruleset's font.
    CTextState* font = gResourceTable.findFont("mini_name");
    if (!font)
        return;
    graphics.pushFont();
    graphics.setFont(font);
    int w = 0;
    int h = 0;
    graphics.measureText(text, w, h);
    // Adding the full size to the left and top keeps the measured size exact: w 45 at cx 100 gives
    // 78 to 123.
    const RECT box{cx - w / 2, cy - h / 2, cx - w / 2 + w, cy - h / 2 + h};
    drawRadialLabelFrame(graphics, box);
    graphics.drawTextFontColor(box.left, box.top, text);
    graphics.popFont();
}

void drawRadialLabelFrame(CGraphics& graphics, const RECT& box)
{
    const STooltipStyle& style = getTooltipStyle();
    CFrame frame;
    frame.setName(style.radialFrameName);
    frame.setOffset(style.radialFrameOffset);
    frame.draw(graphics, box, 0xffffffff);
}
