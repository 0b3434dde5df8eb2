/*
 * Keeps a tree of eight-slot menus and turns mouse positions into slots, labels, opened sub-menus
 * and a chosen item. Tracking and selecting go down through m_openSubmenu to the deepest open
 * menu, and -2 comes back when the mouse is on that menu's back slot, which makes the parent close
 * it. The same centre is handed to every level; each menu adds its own centre offset, set by its
 * parent on opening. Icon lookup and button test go through replaceable function pointers shared
 * by all menus.
 */
#include "windows/RadialMenu.h"

#include "base/Log.h"
#include "platform/Messages.h"
#include "render/Bitmap.h"
#include "render/ResourceTable.h"
#include "windows/MouseTargetHost.h"

#include <cmath>

namespace
{
// Null selects the default, the resource table for icons and the host's key state for the button,
// so passing null to the setters restores it.
RadialIconLookup gIconLookup = nullptr;
RadialButtonState gButtonState = nullptr;

CBitmap* findIcon(const std::string& name)
{
    return gIconLookup ? gIconLookup(name) : gResourceTable.findIcon(name);
}

bool menuButtonDown()
{
    return gButtonState ? gButtonState() : hostKeyDown(qmplat::kVkRButton);
}

std::string cutLabel(const std::string& label)
{
    // Keeps at most the first 50 bytes; substr clamps the count, so shorter and empty labels pass
    // unchanged.
    return label.substr(0, 50);
}
} // namespace

CBitmap* findRadialMenuIcon(const std::string& name)
{
    return findIcon(name);
}

void setRadialIconLookup(RadialIconLookup lookup)
{
    gIconLookup = lookup;
}

void setRadialButtonState(RadialButtonState state)
{
    gButtonState = state;
}

int pointDistance(int x1, int y1, int x2, int y2)
{
    // Doubles keep the differences and squares from overflowing int. The root is cut to a whole
    // number: (0,0) to (1,1) gives 1. Against a hit radius of 30, 29.9 becomes 29 and hits, while
    // exactly 30 misses.
    const double dx = double(x2) - x1;
    const double dy = double(y2) - y1;
    return int(std::sqrt(dx * dx + dy * dy));
}

CRadialMenu::CRadialMenu() = default;

CRadialMenu::~CRadialMenu()
{
    // Sub-menus are owned, so deleting them tears down the whole tree. m_openSubmenu merely points
    // at one of them and is not deleted itself.
    for (CRadialMenu*& submenu : m_submenus)
    {
        delete submenu;
        submenu = nullptr;
    }
}

// Returns false without changing anything when refused. A missing icon is logged but still returns
// true; such a slot cannot be hit, because slotAt skips slots without an icon.
bool CRadialMenu::setItem(int slot, const std::string& iconName, int itemId, const std::string& label,
                          intptr_t itemData, bool replace)
{
    if (slot < 0 || slot > 7 || iconName.empty())
        return false;
    // A slot counts as taken by a non-zero id or a sub-menu, so one holding id 0 can be filled
    // without replace.
    if (!replace && (m_itemIds[slot] != 0 || m_submenus[slot]))
        return false;
    // The open pointer must be dropped before the delete, or the next mouse call would go into a
    // freed menu.
    if (m_openSubmenu == m_submenus[slot])
        m_openSubmenu = nullptr;
    delete m_submenus[slot];
    m_submenus[slot] = nullptr;
    m_itemIds[slot] = itemId;
    m_itemData[slot] = itemData;
    m_icons[slot] = findIcon(iconName);
    if (!m_icons[slot])
        logMessage("radial: Could not find menu icon (" + iconName + ")", kLogRuleset, kLogError);
    m_labels[slot] = cutLabel(label);
    return true;
}

// Owns the sub-menu from the call on, whether it succeeds or not, so the caller must not use the
// pointer after false.
bool CRadialMenu::setSubmenu(int slot, const std::string& iconName, CRadialMenu* submenu,
                             const std::string& label, bool replace)
{
    if (slot < 0 || slot > 7 || iconName.empty() || (!replace && (m_itemIds[slot] != 0 || m_submenus[slot])))
    {
        delete submenu;
        return false;
    }
    if (m_openSubmenu == m_submenus[slot])
        m_openSubmenu = nullptr;
    // Setting the sub-menu already in this slot again must not delete it.
    if (m_submenus[slot] != submenu)
        delete m_submenus[slot];
    m_submenus[slot] = submenu;
    // A slot is either an item or a sub-menu; clearing the id and data keeps an old command from
    // showing through getSlotValue.
    m_itemIds[slot] = 0;
    m_itemData[slot] = 0;
    m_icons[slot] = findIcon(iconName);
    if (!m_icons[slot])
        logMessage("radial: Could not find menu icon (" + iconName + ")", kLogRuleset, kLogError);
    m_labels[slot] = cutLabel(label);
    // The slot's shortened label becomes the text shown over the sub-menu's own hub.
    if (submenu)
        submenu->m_title = m_labels[slot];
    return true;
}

CRadialMenu* CRadialMenu::addSubmenu(int slot, const std::string& iconName, const std::string& label,
                                     bool replace)
{
    CRadialMenu* submenu = new CRadialMenu;
    // The back slot is the opposite one, facing the parent: slot 1 gives 5, and slot 6 gives (6 +
    // 4) % 8 = 2. The returned pointer stays owned by this menu; after a refusal setSubmenu has
    // already deleted it, hence null.
    submenu->setBackSlot((slot + 4) % 8);
    return setSubmenu(slot, iconName, submenu, label, replace) ? submenu : nullptr;
}

void CRadialMenu::setBackSlot(int slot)
{
    m_backSlot = slot;
    // The icon is what makes the back slot hittable in slotAt. A number outside 0 to 7 matches no
    // slot, so the menu then has no way back.
    if (slot >= 0 && slot <= 7)
        m_icons[slot] = findIcon("menuback");
}

void CRadialMenu::setCenterOffset(int x, int y)
{
    m_centerOffset = {x, y};
}

void CRadialMenu::setFixedCenter(int x, int y)
{
    m_fixedCenter = {x, y};
    m_hasFixedCenter = true;
}

UiPoint CRadialMenu::getSlotOffset(int slot) const
{
    const int r = m_radius;
    // Diagonal slots use r times the cosine of 45 degrees in integers: 80 * 70710 / 100000 = 56,
    // which puts them about as far from the hub as the straight ones.
    const int d = r * 70710 / 100000;
    switch (slot)
    {
    case kRadialUp:
        return {0, -r};
    case kRadialUpRight:
        return {d, -d};
    case kRadialRight:
        return {r, 0};
    case kRadialDownRight:
        return {d, d};
    case kRadialDown:
        return {0, r};
    case kRadialDownLeft:
        return {-d, d};
    case kRadialLeft:
        return {-r, 0};
    case kRadialUpLeft:
        return {-d, -d};
    default:
        return {0, 0};
    }
}

intptr_t CRadialMenu::getSlotValue(int index) const
{
    if (index < 0 || index > 31)
        return 0;
    // The index is group times 8 plus slot: 19 is group 2, slot 3, the icon of slot 3.
    const int slot = index % 8;
    switch (index / 8)
    {
    case 0:
        return m_itemIds[slot];
    case 1:
        return m_itemData[slot];
    case 2:
        return reinterpret_cast<intptr_t>(m_icons[slot]);
    default:
        return reinterpret_cast<intptr_t>(m_submenus[slot]);
    }
}

bool CRadialMenu::isEmpty() const
{
    // A sub-menu without items is no item either: it would only open onto nothing.
    for (int slot = 0; slot < 8; ++slot)
    {
        if (m_itemIds[slot] != 0 || (m_submenus[slot] && !m_submenus[slot]->isEmpty()))
            return false;
    }
    return true;
}

// Takes a point relative to the menu's centre and returns the first slot within the hit radius, or
// -1. With radii 80 and 30, neighbouring slots lie over 60 apart, so their hit circles do not
// overlap.
int CRadialMenu::slotAt(int dx, int dy) const
{
    for (int slot = 0; slot < 8; ++slot)
    {
        if (!m_icons[slot])
            continue;
        const UiPoint offset = getSlotOffset(slot);
        if (pointDistance(offset.x, offset.y, dx, dy) < m_hitRadius)
            return slot;
    }
    return -1;
}

// Only ever widens rect, so the caller must start it with a meaningful rectangle or point.
void CRadialMenu::accumulateExtent(int x, int y, RECT& rect) const
{
    auto grow = [&rect](int px, int py)
    {
        if (px < rect.left)
            rect.left = px;
        if (px > rect.right)
            rect.right = px;
        if (py < rect.top)
            rect.top = py;
        if (py > rect.bottom)
            rect.bottom = py;
    };
    grow(x, y);
    for (int slot = 0; slot < 8; ++slot)
    {
        const UiPoint offset = getSlotOffset(slot);
        const int px = x + offset.x;
        const int py = y + offset.y;
        if (m_itemIds[slot] != 0)
            grow(px, py);
        // The whole icon is drawn, centred on its slot: its edges count, not only its middle.
        if (const CBitmap* icon = m_icons[slot]; icon && (m_itemIds[slot] != 0 || m_submenus[slot]))
        {
            // The right edge is left plus the full width, so odd sizes are not cut: 33 wide at 100
            // covers 84 to 117.
            const int left = px - icon->getWidth() / 2;
            const int top = py - icon->getHeight() / 2;
            grow(left, top);
            grow(left + icon->getWidth(), top + icon->getHeight());
        }
        // A sub-menu opens around its slot, so its extent is taken from there. Closed ones count
        // too, which makes the result hold however deep the user goes.
        if (m_submenus[slot])
            m_submenus[slot]->accumulateExtent(px, py, rect);
    }
}

void CRadialMenu::openSubmenu(int slot)
{
    CRadialMenu* submenu = m_submenus[slot];
    const UiPoint offset = getSlotOffset(slot);
    // Offsets add up along the path: slot 2 of a root at offset 0 opens at (80, 0), and that
    // child's back slot 6 falls on the root's hub. The slot must hold a sub-menu.
    submenu->setCenterOffset(m_centerOffset.x + offset.x, m_centerOffset.y + offset.y);
    m_openSubmenu = submenu;
}

int CRadialMenu::trackMouse(UiPoint center, UiPoint mouse)
{
    if (m_openSubmenu)
    {
        // The child gets the unshifted centre, because its own offset already includes the
        // parents'. One call closes at most one level, since 0 is returned to the caller above.
        if (m_openSubmenu->trackMouse(center, mouse) == -2)
        {
            m_openSubmenu = nullptr;
            hostInvalidateAll();
        }
        return 0;
    }
    const int cx = center.x + m_centerOffset.x;
    const int cy = center.y + m_centerOffset.y;
    if (!menuButtonDown())
    {
        // Without the button only the label follows the mouse; it is redrawn when it changes.
        const std::string label = labelAt(cx, cy, mouse);
        if (label != m_trackedLabel)
        {
            m_trackedLabel = label;
            hostInvalidateAll();
        }
        return 0;
    }
    const int slot = slotAt(mouse.x - cx, mouse.y - cy);
    if (slot >= 0 && slot == m_backSlot)
        return -2;
    if (slot >= 0 && m_submenus[slot])
        openSubmenu(slot);
    hostInvalidateAll();
    return 0;
}

// Returns the item id of a hit, 0 when no slot is hit, -1 when a menu was opened or closed and the
// choice goes on, and -2 on the back slot. The path lists slots from the root: item 5 in the
// sub-menu of slot 2 gives 2, 5.
int CRadialMenu::select(UiPoint center, UiPoint mouse, std::vector<int>& path, intptr_t& itemData)
{
    if (m_openSubmenu)
    {
        for (int slot = 0; slot < 8; ++slot)
        {
            if (m_submenus[slot] == m_openSubmenu)
            {
                path.push_back(slot);
                break;
            }
        }
        const int result = m_openSubmenu->select(center, mouse, path, itemData);
        if (result != -2)
            return result;
        // Going back undoes the slot pushed above, so the path again ends at this menu.
        m_openSubmenu = nullptr;
        if (!path.empty())
            path.pop_back();
        hostInvalidateAll();
        return -1;
    }
    const int cx = center.x + m_centerOffset.x;
    const int cy = center.y + m_centerOffset.y;
    const int slot = slotAt(mouse.x - cx, mouse.y - cy);
    if (slot >= 0 && slot == m_backSlot)
        return -2;
    if (slot < 0)
        return 0;
    if (m_submenus[slot])
    {
        openSubmenu(slot);
        hostInvalidateAll();
        return -1;
    }
    hostInvalidateAll();
    path.push_back(slot);
    itemData = m_itemData[slot];
    return m_itemIds[slot];
}

std::string CRadialMenu::labelAt(int cx, int cy, UiPoint mouse) const
{
    const int dx = mouse.x - cx;
    const int dy = mouse.y - cy;
    const int slot = slotAt(dx, dy);
    if (slot >= 0)
        return m_labels[slot];
    if (pointDistance(cx, cy, mouse.x, mouse.y) < m_hitRadius)
        return m_title;
    return std::string();
}
