/*
 * Lays out, draws and handles a row of category tabs for a window list that is found by name at
 * the first draw or size request and observed from then on. Tabs are not stored: layoutTabs
 * rebuilds the row from the list's source paths on each call, and drawing, sizing and hit-testing
 * through tabAt all rest on it. Clicks, drops and menu commands turn a point into a tab, then
 * change the list's category or the category data. The list pointer is null before binding and
 * after the list is destroyed, so methods test it before use.
 */
#include "controls/CategorySelectionControl.h"

#include "controls/CategorySelectionSettings.h"
#include "controls/ControlInput.h"
#include "controls/WindowListControl.h"
#include "database/DataBaseCategories.h"
#include "database/DataBaseNode.h"
#include "render/Bitmap.h"
#include "render/Graphics.h"
#include "windows/ControlFactorySeam.h"
#include "windows/Cursor.h"
#include "windows/DragDataSeam.h"
#include "windows/RadialMenu.h"
#include "windows/WindowInstance.h"
#include "windows/WindowReference.h"
#include "windows/WindowStack.h"

using namespace controlinput;

namespace
{
// An empty resource counts as missing, so a menu entry does not end up without a label.
std::string stringResourceOr(const char* name, const char* fallback)
{
    std::string text = findControlStringResource(name);
    return text.empty() ? std::string(fallback) : text;
}

// Checks the icons when the menu is built and returns a name, not a bitmap; the result is empty
// when neither icon exists.
std::string firstExistingIcon(const char* first, const char* second)
{
    if (findWindowIcon(first))
        return first;
    if (findWindowIcon(second))
        return second;
    return std::string();
}
} // namespace

CCategorySelectionControl::CCategorySelectionControl(CWindowInstance* window) : CWindowControl(window) {}

CCategorySelectionControl::~CCategorySelectionControl()
{
    // The list holds a plain pointer to this observer and would call into a destroyed object if it
    // were not withdrawn here.
    if (m_target)
        m_target->removeObserver(this);
    m_target = nullptr;
    releaseScriptObject();
}

CWindowControl* CCategorySelectionControl::create(CWindowInstance& window, CDataNode& element,
                                                  CDataBaseNode* node, int version)
{
    return createParsedControl<CCategorySelectionControl>(window, element, node, version);
}

int CCategorySelectionControl::parseDefinition(CDataNode& definition, CDataBaseNode* windowNode, int version)
{
    if (!readName(definition, windowNode))
        return -1;
    parseCommonAttributes(definition, version);
    // Only the name is kept; the list itself is looked up by bindTarget once the window is drawn
    // or measured.
    if (CDataNodePtr target = definition.getChild("targetcontrol"))
    {
        const char* name = target->getTextOrAttribute("name");
        m_targetName = name ? name : "";
    }
    return 0;
}

void CCategorySelectionControl::bindTarget()
{
    if (m_target || m_bindTried)
        return;
    // Set before the lookup, so a failure is logged once and not at each draw. It also stays set
    // after the list is destroyed, so no second lookup follows.
    m_bindTried = true;
    CWindowControl* control = m_window ? m_window->findControl(m_targetName) : nullptr;
    if (!control)
    {
        m_bindFailed = true;
        logDefinitionWarning("categoryselectioncontrol: Could not find target control (" + m_targetName +
                             ")");
        return;
    }
    // Guards the static_cast below, which checks nothing at run time.
    if (control->getKind() != EControlKind::kWindowList)
    {
        m_bindFailed = true;
        logDefinitionWarning("categoryselectioncontrol: Target control (" + m_targetName +
                             ") is not a window list");
        return;
    }
    m_target = static_cast<CWindowListControl*>(control);
    m_target->addObserver(this);
    // The list starts on the category with the empty name.
    m_target->setCategory("");
}

std::vector<SCategoryTab> CCategorySelectionControl::layoutTabs(bool decalsOnly)
{
    std::vector<SCategoryTab> tabs;
    if (!m_target)
        return tabs;
    ChildCategoryMap categories;
    collectNodesChildCategories(m_target->getSourcePaths(), m_target->usesAllModules(), categories);
    UiPoint origin;
    getPosition(origin);
    int x = origin.x;
    const std::string& current = m_target->getCategory();
    for (const auto& [name, entry] : categories)
    {
        // A tab without a normal bitmap is skipped before x moves, so it leaves no gap in the row.
        const SCategoryBaseIcon* pair = getCategoryBaseIconPair(entry.base);
        if (!pair || !pair->normal)
            continue;
        // An unknown decal index falls back to the first decal; the result is null only when no
        // decals are defined.
        const SCategoryDecalIcon* decal = getCategoryDecalIcon(entry.decal);
        CBitmap* decalBitmap = decal ? decal->bitmap : nullptr;
        if (decalsOnly && !decalBitmap)
            continue;
        SCategoryTab tab;
        tab.name = name;
        tab.base = entry.base;
        tab.decal = entry.decal;
        // The current category counts as selected only if its base icon has a selected bitmap.
        // Otherwise it keeps the normal bitmap, and draw gives its decal the normal offset too.
        tab.selected = name == current && pair->selected;
        tab.bitmap = tab.selected ? pair->selected : pair->normal;
        tab.decalBitmap = decalBitmap;
        tab.rect =
            RECT{x, origin.y, x + int(tab.bitmap->getWidth()), origin.y + int(tab.bitmap->getHeight())};
        // Each tab starts where the last one ended: from x = 100, widths 30 and 40 give 100 to 130
        // and 130 to 170.
        x = tab.rect.right;
        tabs.push_back(std::move(tab));
    }
    return tabs;
}

bool CCategorySelectionControl::tabAt(UiPoint point, SCategoryTab& out)
{
    for (SCategoryTab& tab : layoutTabs(false))
    {
        // Right and bottom edges are excluded, so x = 130 between tabs 100 to 130 and 130 to 170
        // hits only the second. When nothing is hit, out keeps the caller's values, which
        // onHoverUpdate relies on.
        if (point.x >= tab.rect.left && point.x < tab.rect.right && point.y >= tab.rect.top &&
            point.y < tab.rect.bottom)
        {
            out = std::move(tab);
            return true;
        }
    }
    return false;
}

bool CCategorySelectionControl::getTooltip(std::string& text, int& anchorMode, UiPoint& offset,
                                           int& alignment)
{
    SCategoryTab tab;
    // The tab with the empty name has nothing to show, so it gets no tooltip.
    if (!m_target || !tabAt(mouseCursor().getPosition(), tab) || tab.name.empty())
        return false;
    UiPoint origin;
    getPosition(origin);
    text = tab.name;
    anchorMode = kTooltipAnchorControl;
    // Tab rectangles are in desktop coordinates but the offset counts from the control: a tab from
    // 130 to 170 in a control at 100 gives 150 - 100 = 50.
    offset = UiPoint{(tab.rect.left + tab.rect.right) / 2 - origin.x, rectHeight(m_rect) / 2};
    alignment = kTooltipAlignDefault;
    return true;
}

EMouseResult CCategorySelectionControl::onMouseButton(int code, uint32_t, UiPoint point)
{
    if (code == kRButtonDown || code == kRButtonUp)
        return EMouseResult::NoHandler;
    if (!m_target || code != kLButtonDown)
        return EMouseResult::NotHandled;
    SCategoryTab tab;
    if (tabAt(point, tab))
    {
        invalidateWindow();
        m_target->setCategory(tab.name);
        // The target is tested again because onControlDestroyed may have cleared it during
        // setCategory.
        if (m_target && m_target->getWindow())
            m_target->getWindow()->requestLayout();
    }
    return EMouseResult::Handled;
}

EMouseResult CCategorySelectionControl::onDrop(int, uint32_t, UiPoint point, IDragDropData* data)
{
    if (!m_target || !data)
        return EMouseResult::Handled;
    SCategoryTab tab;
    if (!tabAt(point, tab))
        return EMouseResult::NotHandled;
    if (data->isType("shortcut"))
    {
        std::string className;
        std::string record;
        CDataBaseNode* node =
            data->getShortcut(className, record) ? findReferencedRecord(className, record) : nullptr;
        // A record that is not found or not writable is left alone, yet the drop still counts as
        // handled.
        if (node && node->isWritable())
        {
            node->setCategory(tab.name, kNotifyDefault);
            // Setting the category sends notifications that may destroy the list, hence the second
            // test. The list must filter again because the record may no longer belong to the
            // category it shows.
            if (m_target)
            {
                m_target->requestCategoryFilter();
                if (m_target->getWindow())
                    m_target->getWindow()->requestLayout();
            }
            cancelMouseCapture(0);
        }
        return EMouseResult::Handled;
    }
    if (data->isType("string"))
    {
        const std::string text = data->getString();
        // The dropped text becomes the new name of the category under the pointer; an empty text
        // is ignored.
        if (!text.empty())
            renameNodesChildCategory(m_target->getSourcePaths(), m_target->usesAllModules(), tab.name, text);
    }
    return EMouseResult::Handled;
}

CRadialMenu* CCategorySelectionControl::addRadialMenuItems(CRadialMenu* menu)
{
    // Remembered because the cursor moves on to the menu before a command is chosen; onMenuCommand
    // uses this point to find the tab that was meant.
    m_menuPosition = mouseCursor().getPosition();
    if (!m_target)
        return menu;
    // With no menu given, a new one is made and handed to the caller through the return value; a
    // given menu is extended and returned.
    if (!menu)
        menu = new CRadialMenu();
    menu->setItem(kRadialDownRight, firstExistingIcon("categoryinsert", "insert"), kMenuAdd,
                  stringResourceOr("categoryinsert", "Add New Group"), 0, false);
    SCategoryTab tab;
    // Adding a group needs no tab, so that item is already set; the remaining items act on the tab
    // under the cursor.
    if (!tabAt(m_menuPosition, tab))
        return menu;
    // The category with the empty name cannot be deleted; onMenuCommand repeats this test.
    if (!tab.name.empty())
    {
        const std::string icon = firstExistingIcon("categorydelete", "delete");
        // Deleting takes a second step: the command sits in a submenu as a confirmation, not on
        // the first ring.
        if (CRadialMenu* sub = menu->addSubmenu(kRadialRight, icon,
                                                stringResourceOr("categorydelete", "Delete Group"), false))
            sub->setItem(kRadialUp, icon, kMenuDelete, stringResourceOr("deleteconfirm", "Confirm Delete"),
                         mouseTargetItemData(this), false);
    }
    menu->setItem(kRadialDown, firstExistingIcon("categorystyle", "rotatecw"), kMenuCycleStyle,
                  stringResourceOr("categorystyle", "Cycle Style"), 0, false);
    menu->setItem(kRadialDownLeft, firstExistingIcon("categoryicon", "rotatecw"), kMenuCycleIcon,
                  stringResourceOr("categoryicon", "Cycle Icon"), 0, false);
    return menu;
}

void CCategorySelectionControl::onMenuCommand(int itemId)
{
    if (!m_target)
        return;
    // Handled before the tab lookup, since a group can be added with the menu opened beside the
    // tabs.
    if (itemId == kMenuAdd)
    {
        createNewChildCategory(m_target->getSourcePath());
        return;
    }
    SCategoryTab tab;
    if (!m_target->getChildClass() || !tabAt(m_menuPosition, tab))
        return;
    // Copies: the category operations notify the list, whose handlers may change it.
    const std::vector<std::string> paths = m_target->getSourcePaths();
    const bool merge = m_target->usesAllModules();
    switch (itemId)
    {
    case kMenuDelete:
        if (!tab.name.empty())
            removeNodesChildCategory(paths, merge, tab.name);
        break;
    case kMenuCycleStyle:
    {
        const int32_t next = tab.base + 1;
        const int32_t count = int32_t(gCategorySelectionSettings.m_baseIcons.size());
        // Steps through the styles and starts over: with 3 base icons, 2 leads to 3 >= 3 and so to
        // 0. A stored negative index such as -5 also ends at 0, as does any index when no icons
        // are defined.
        setNodesChildCategoryBaseIcon(paths, merge, tab.name, next >= count || next < 0 ? 0 : next);
        break;
    }
    case kMenuCycleIcon:
    {
        const int32_t next = tab.decal + 1;
        const int32_t count = int32_t(gCategorySelectionSettings.m_decalIcons.size());
        // Wraps in the same way as the style, but over the number of decal icons.
        setNodesChildCategoryDecalIcon(paths, merge, tab.name, next >= count || next < 0 ? 0 : next);
        break;
    }
    default:
        break;
    }
}

void CCategorySelectionControl::onHover(bool entered, UiPoint point)
{
    if (!entered)
    {
        // Forgetting the tab makes the next entry count as a change, so the tooltip comes up again
        // even on the same tab.
        m_hoveredName.clear();
        m_hoveredBase = 0;
        m_hoveredDecal = 0;
    }
    CWindowControl::onHover(entered, point);
}

void CCategorySelectionControl::onHoverUpdate(UiPoint point)
{
    if (getCurrentMouseTarget() == this && m_target)
    {
        SCategoryTab tab;
        // The result is not needed: off the tabs, tab keeps its defaults (empty name, 0, 0), so
        // leaving a named tab is noticed as a change as well.
        tabAt(point, tab);
        if (tab.name != m_hoveredName || tab.base != m_hoveredBase || tab.decal != m_hoveredDecal)
        {
            m_hoveredName = tab.name;
            m_hoveredBase = tab.base;
            m_hoveredDecal = tab.decal;
            // A tooltip already up shows the new tab's name.
            if (!isTooltipShown())
                showTooltip();
            else if (getTooltipTarget() == this)
                refreshTooltip();
        }
    }
    CWindowControl::onHoverUpdate(point);
}

void CCategorySelectionControl::draw(CGraphics& graphics, const RECT* clip)
{
    bindTarget();
    // Frames appear even when no list could be bound; only the tabs need one.
    drawFrames(graphics, clip);
    if (!m_target)
        return;
    const CCategorySelectionSettings& settings = gCategorySelectionSettings;
    for (const SCategoryTab& tab : layoutTabs(true))
    {
        // The base bitmap goes first, since the decal is painted over it. Both pointers are set
        // for each tab that layoutTabs(true) returns.
        graphics.drawBitmapScaled(tab.bitmap, tab.rect.left, tab.rect.top, 1.0f, 0xffffffff, clip);
        const int dx = int(tab.selected ? settings.m_selectedIconX : settings.m_normalIconX);
        const int dy = int(tab.selected ? settings.m_selectedIconY : settings.m_normalIconY);
        graphics.drawBitmapScaled(tab.decalBitmap, tab.rect.left + dx, tab.rect.top + dy, 1.0f, 0xffffffff,
                                  clip);
    }
}

void CCategorySelectionControl::getContentSize(int& width, int& height, int proposedWidth)
{
    bindTarget();
    if (hasStaticBounds())
    {
        CWindowControl::getContentSize(width, height, proposedWidth);
        return;
    }
    // After a failed binding, width and height keep the values the caller passed in.
    if (m_bindFailed)
        return;
    width = 0;
    height = 0;
    for (const SCategoryTab& tab : layoutTabs(true))
    {
        // Tabs lie side by side, so widths add up and the tallest sets the height: 30x20 and 40x24
        // need 70x24.
        width += rectWidth(tab.rect);
        height = std::max(height, int(rectHeight(tab.rect)));
    }
}

void CCategorySelectionControl::onControlDestroyed(CWindowControl* control)
{
    // Only the pointer is compared and cleared; the control is being destroyed, so nothing is
    // called on it.
    if (control == m_target)
        m_target = nullptr;
}

void CCategorySelectionControl::onControlContentChanged(CWindowControl*)
{
    // New content can bring or remove categories and so change the width of the row, which takes a
    // new layout of the window.
    if (m_window)
        m_window->layoutControls(false);
}
