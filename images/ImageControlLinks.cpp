// The link pins of the image control: where the pins of the image's links are drawn, which pin lies under
// the mouse, opening a link with a click, and (on the host) moving, sharing and placing links.
#include "content/AssetManager.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseValue.h"
#include "images/ImageControl.h"
#include "images/ImageMenu.h"
#include "images/ImageValue.h"
#include "platform/Messages.h"
#include "protocol/NetManager.h"
#include "render/Bitmap.h"
#include "render/Graphics.h"
#include "windows/ControlFactorySeam.h"
#include "windows/Cursor.h"
#include "windows/DragDataSeam.h"
#include "windows/MouseTargetHost.h"
#include "windows/RadialMenu.h"
#include "windows/WindowClass.h"
#include "windows/WindowStack.h"

#include <cstdio>

namespace
{
// Asks the input host for the key's state at this moment rather than reading a message's flags, so
// it also works while drawing or hovering. Without an input host the key counts as up.
bool controlKeyDown()
{
    IInputHost* host = inputHostSeam().get();
    return host && host->isKeyDown(qmplat::kVkControl);
}

// Finds a link again from a remembered id. The pointer leads into the image's own list, so don't
// keep it across a call that may change the links; null means no image or no such link.
const CImageLink* linkById(const CImageValue* image, int32_t id)
{
    if (!image)
        return nullptr;
    for (const CImageLink& link : image->getLinks())
        if (link.m_id == id)
            return &link;
    return nullptr;
}
} // namespace

// The asset manager's values go in first and the definition's "shortcut" child then overrides them
// one by one, so whatever it leaves out keeps the default.
void CImageControl::readPinSettings(CDataNode& definition)
{
    m_pinIconName = gAssetManager.m_shortcutIcon;
    m_publicPinIconName = gAssetManager.m_shortcutIconPublic;
    m_pinHotspotX = gAssetManager.m_shortcutHotSpotX;
    m_pinHotspotY = gAssetManager.m_shortcutHotSpotY;
    CDataNodePtr shortcut = definition.getChild("shortcut");
    if (!shortcut)
        return;
    if (const char* icon = shortcut->getChildTextOrAttribute("icon"))
        m_pinIconName = icon;
    if (const char* icon = shortcut->getChildTextOrAttribute("iconpublic"))
        m_publicPinIconName = icon;
    // A text with just one number, such as "12", sets x to 12 and leaves y at the default.
    if (const char* hotspot = shortcut->getChildTextOrAttribute("hotspot"))
        std::sscanf(hotspot, "%d,%d", &m_pinHotspotX, &m_pinHotspotY);
}

// A missing m_pinIcon is logged because without it no pin is drawn or hit. A missing public icon
// is tolerated: drawLinkPins falls back to m_pinIcon.
void CImageControl::findPinIcons()
{
    m_pinIcon = gAssetManager.findIcon(m_pinIconName);
    if (!m_pinIcon)
        logDefinitionError("imagecontrol: Could not find shortcut pin icon (" + m_pinIconName + ")");
    m_publicPinIcon = gAssetManager.findIcon(m_publicPinIconName);
}

bool CImageControl::linksUsable() const
{
    return m_linksShown || controlKeyDown();
}

void CImageControl::drawLinkPins(CGraphics& graphics, const RECT& clip, UiPoint origin)
{
    if (!m_pinIcon || !linksUsable())
        return;
    for (const CImageLink& link : m_image->getLinks())
    {
        CBitmap* icon = link.m_public && m_publicPinIcon ? m_publicPinIcon : m_pinIcon;
        const UiPoint corner = pinCorner(link, origin);
        graphics.drawBitmap(icon, corner.x, corner.y, 0xFFFFFFFF, &clip);
    }
}

// Zoom scales the link's position but not the hotspot, so pins keep their size and the hotspot
// stays on the link at every zoom. With link x 100, zoom 2, origin 50 and hotspot 8, the corner is
// 100 * 2 + 50 - 8 = 242.
UiPoint CImageControl::pinCorner(const CImageLink& link, UiPoint origin) const
{
    const float zoom = m_view.zoom();
    return {int(float(link.m_x) * zoom + float(origin.x)) - m_pinHotspotX,
            int(float(link.m_y) * zoom + float(origin.y)) - m_pinHotspotY};
}

const CImageLink* CImageControl::findLinkAt(UiPoint desktop) const
{
    if (!m_image || !m_pinIcon)
        return nullptr;
    const UiPoint origin = imageOrigin();
    for (const CImageLink& link : m_image->getLinks())
    {
        const UiPoint corner = pinCorner(link, origin);
        // The right and bottom edges are exclusive: a 16 pixel wide icon with its corner at 242 is
        // hit from 242 to 257.
        if (desktop.x >= corner.x && desktop.x < corner.x + m_pinIcon->getWidth() && desktop.y >= corner.y &&
            desktop.y < corner.y + m_pinIcon->getHeight())
            return &link;
    }
    return nullptr;
}

// Press and release of the left button both return true, pin or no pin; false is left for other
// codes. The two halves are joined by the id in m_heldLink.
bool CImageControl::onLinkButton(int code, uint32_t keyFlags, UiPoint point)
{
    if (code == int(qmplat::kWmLButtonDown))
    {
        if (!linksUsable() || (keyFlags & (qmplat::kMkRButton | qmplat::kMkMButton)) != 0)
            return true;
        const CImageLink* link = findLinkAt(point);
        // Drops an id still held from before, for instance by openLinkMenu when no command
        // followed, so that this release cannot act on it.
        m_heldLink.reset();
        if (!link)
            return true;
        m_heldLink = link->m_id;
        if (isHost())
            m_linkAnchor = {link->m_x, link->m_y};
        return true;
    }
    if (code != int(qmplat::kWmLButtonUp))
        return false;
    // Looked up anew because the link may have gone since the press. The hold is cleared before
    // anything else happens, so no path below leaves a link held.
    const CImageLink* link = m_heldLink ? linkById(m_image, *m_heldLink) : nullptr;
    m_heldLink.reset();
    if (!link)
        return true;
    if (isHost() && (keyFlags & qmplat::kMkShift) != 0)
    {
        const int32_t id = link->m_id;
        m_image->setLinkPublic(!link->m_public, &id);
        invalidateWindow();
        return true;
    }
    // Copies: opening a window may change the image's links.
    const std::string windowClass = link->m_windowClass;
    const std::string recordName = link->m_recordName;
    gWindowStack.openWindowByPath(windowClass, recordName);
    return true;
}

// A release here clears the hold without opening the link's window.
bool CImageControl::dragHeldLink(int code, UiPoint press, UiPoint current)
{
    if (!m_heldLink || !isHost())
        return false;
    if (code == int(qmplat::kWmLButtonUp))
    {
        m_heldLink.reset();
        return true;
    }
    const CImageLink* link = linkById(m_image, *m_heldLink);
    // The drag still counts as handled when the held link has vanished meanwhile.
    if (!link || code != int(qmplat::kWmMouseMove))
        return true;
    const float zoom = m_view.zoom();
    // Measured from the press and the anchor, not from the last move, so rounding doesn't add up.
    // At zoom 2, 30 pixels right of the press with anchor x 100 gives 30 / 2 + 100 = 115.
    const int32_t x = int32_t(float(current.x - press.x) / zoom + float(m_linkAnchor.x));
    const int32_t y = int32_t(float(current.y - press.y) / zoom + float(m_linkAnchor.y));
    // A copy, since addLink may change the list that link points into; for the same reason the
    // link is looked up again before sending. The move of a private link is not sent.
    const CImageLink moved = *link;
    m_image->addLink(moved.m_id, moved.m_public, x, y, moved.m_windowClass, moved.m_recordName, false);
    invalidateWindow();
    if (const CImageLink* placed = linkById(m_image, moved.m_id); placed && placed->m_public)
        m_image->sendLinkAdd(*placed, nullptr);
    return true;
}

bool CImageControl::dropShortcut(uint32_t keyFlags, UiPoint point, IDragDropData* data)
{
    if (!m_image || !data || !isHost() || !(m_linksShown || (keyFlags & qmplat::kMkControl) != 0) ||
        !data->isType("shortcut"))
        return false;
    std::string windowClass, recordName;
    if (!data->getShortcut(windowClass, recordName))
        return false;
    const UiPoint origin = imageOrigin();
    const float zoom = m_view.zoom();
    // Undoes origin and zoom without the hotspot, so the new pin's hotspot lands on the drop
    // point. The id -1 stands for a link that has none yet.
    m_image->addLink(-1, false, int32_t(float(point.x - origin.x) / zoom),
                     int32_t(float(point.y - origin.y) / zoom), windowClass, recordName, false);
    invalidateWindow();
    return true;
}

int CImageControl::linkHoverCursor(UiPoint point)
{
    // Stored even when no pin is hit, because getTooltip and openLinkMenu look for their link at
    // this point.
    m_hoverPoint = point;
    if (!linksUsable() || !findLinkAt(point))
        return 0;
    if (!isTooltipShown())
        showTooltip();
    return kCursorHand;
}

// The class's tooltip field takes precedence, then its string resource, then its plain text. The
// placement outputs may already be written when this returns false.
bool CImageControl::getTooltip(std::string& text, int& anchorMode, UiPoint& offset, int& alignment)
{
    if (!m_image || m_navigatorShown || m_heldLink || !linksUsable())
        return false;
    const CImageLink* link = findLinkAt(m_hoverPoint);
    const CWindowClass* windowClass = link ? findWindowClass(link->m_windowClass) : nullptr;
    if (!windowClass)
        return false;
    anchorMode = m_tooltipAnchor;
    offset = m_tooltipPosition;
    alignment = m_tooltipAlign;
    if (!windowClass->m_tooltipField.empty())
    {
        // The record's own field names it, as the window's tooltip does.
        const CDataBaseNode* source = gCampaignRoot->findNodeByPath(windowClass->m_dataSource, false);
        CDataBaseNode* record = source ? gCampaignRoot->findNodeByPath(link->m_recordName, false) : nullptr;
        CDataBaseNode* field = record ? record->findChild(windowClass->m_tooltipField) : nullptr;
        IDataBaseValue* value = field ? field->getValue() : nullptr;
        // No fallback here: a class with a tooltip field whose record, field or string value is
        // missing shows no tooltip.
        if (!value || value->getTypeId() != kValueString)
            return false;
        text = static_cast<CStringValue*>(value)->getValue();
        offset.x -= m_pinHotspotX;
        offset.y -= m_pinHotspotY;
    }
    else if (!windowClass->m_tooltipTextRes.empty())
        text = findControlStringResource(windowClass->m_tooltipTextRes);
    else
        text = windowClass->m_tooltipText;
    return !text.empty();
}

CRadialMenu* CImageControl::openLinkMenu()
{
    if (!m_image || !isHost() || !linksUsable())
        return nullptr;
    const CImageLink* link = findLinkAt(m_hoverPoint);
    if (!link)
        return nullptr;
    // Held by id until onLinkMenuCommand takes it, since the mouse may have left the pin by then.
    // No tooltip shows while it is held.
    m_heldLink = link->m_id;
    auto* menu = new CRadialMenu;
    CImageMenu::apply(*menu, CImageMenu::linkEntries(link->m_public), mouseTargetItemData(this));
    return menu;
}

bool CImageControl::onLinkMenuCommand(int itemId)
{
    // Relies on the link commands being numbered in one run from kImageMenuDeleteLink to
    // kImageMenuAllLinksPrivate.
    if (itemId < kImageMenuDeleteLink || itemId > kImageMenuAllLinksPrivate)
        return false;
    const std::optional<int32_t> held = m_heldLink;
    m_heldLink.reset();
    switch (itemId)
    {
    case kImageMenuDeleteLink:
        if (held)
            m_image->deleteLink(*held);
        break;
    case kImageMenuLinkPublic:
    case kImageMenuLinkPrivate:
        // The link may have been deleted while the menu was open.
        if (held && linkById(m_image, *held))
            m_image->setLinkPublic(itemId == kImageMenuLinkPublic, &*held);
        break;
    default:
        // A null id in place of a link's own addresses all links, so the held one doesn't matter
        // here.
        m_image->setLinkPublic(itemId == kImageMenuAllLinksPublic, nullptr);
        break;
    }
    invalidateWindow();
    return true;
}
