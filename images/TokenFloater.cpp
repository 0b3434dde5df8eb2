/*
 * Keeps the token pictures that lie on the desktop and lets the mouse drag or delete them. A
 * floater made by create joins a static list, which sets the drawing order, and its constructor
 * registers it as a mouse target. remove only moves it to a second list, because its own event
 * handler may still be running. drawAll frees that second list before it draws the floaters that
 * are left.
 */
#include "images/TokenFloater.h"

#include "content/AssetManager.h"
#include "content/TokenPrototype.h"
#include "platform/Messages.h"
#include "render/Bitmap.h"
#include "render/Graphics.h"
#include "windows/ControlFactorySeam.h"
#include "windows/Cursor.h"
#include "windows/DragDataSeam.h"
#include "windows/RadialMenu.h"

#include <algorithm>

namespace
{
// The list does not own the floaters that are on the desktop; removed ones wait here to be freed.
std::vector<CTokenFloater*>& floaterList()
{
    static std::vector<CTokenFloater*> list;
    return list;
}

std::vector<std::unique_ptr<CTokenFloater>>& removedFloaters()
{
    static std::vector<std::unique_ptr<CTokenFloater>> removed;
    return removed;
}

std::string menuLabel(const char* resource, const char* fallback)
{
    std::string text = findControlStringResource(resource);
    return text.empty() ? fallback : text;
}
} // namespace

CTokenFloater::CTokenFloater(std::shared_ptr<CTokenPrototype> prototype, int x, int y)
    : m_prototype(std::move(prototype))
{
    const CBitmap* picture = m_prototype ? m_prototype->getBitmap() : nullptr;
    const int width = picture ? picture->getWidth() : 0;
    const int height = picture ? picture->getHeight() : 0;
    // The right and bottom edges are counted from the left and top ones, so odd sizes keep their
    // last pixel: width 65 at x 100 spans 68 to 133.
    m_rect = RECT{x - width / 2, y - height / 2, x - width / 2 + width, y - height / 2 + height};
    addTopLevelMouseTarget(this, EMouseLayer::kFloater);
}

CTokenFloater::~CTokenFloater()
{
    removeTopLevelMouseTarget(this);
    // Finds nothing when remove has already taken the floater off the list.
    std::erase(floaterList(), this);
}

CTokenFloater* CTokenFloater::create(std::shared_ptr<CTokenPrototype> prototype, int x, int y)
{
    // Without a picture the rectangle would be empty and there would be nothing to see or grab.
    if (!prototype || !prototype->getBitmap())
        return nullptr;
    auto* floater = new CTokenFloater(std::move(prototype), x, y);
    floaterList().push_back(floater);
    return floater;
}

std::vector<CTokenFloater*> CTokenFloater::all()
{
    return floaterList();
}

void CTokenFloater::drawAll(CGraphics& graphics)
{
    collectRemoved();
    for (CTokenFloater* floater : floaterList())
        floater->draw(graphics);
}

void CTokenFloater::destroyAll()
{
    // A copy, because each destructor erases its floater from the list being walked.
    const std::vector<CTokenFloater*> floaters = floaterList();
    for (CTokenFloater* floater : floaters)
        delete floater;
    removedFloaters().clear();
}

void CTokenFloater::rejoinMouseTargets()
{
    for (CTokenFloater* floater : floaterList())
    {
        floater->m_dragging = false;
        // Taken out before it is added again, so that a target still registered does not end up
        // there twice.
        removeTopLevelMouseTarget(floater);
        addTopLevelMouseTarget(floater, EMouseLayer::kFloater);
    }
}

void CTokenFloater::collectRemoved()
{
    removedFloaters().clear();
}

void CTokenFloater::remove()
{
    // A second call must stop here: two owning pointers to one floater would free it twice.
    if (std::find(floaterList().begin(), floaterList().end(), this) == floaterList().end())
        return;
    removeTopLevelMouseTarget(this);
    std::erase(floaterList(), this);
    // Mouse handling may still be inside this floater: it is freed once the event is over.
    removedFloaters().emplace_back(this);
}

void CTokenFloater::draw(CGraphics& graphics)
{
    const CBitmap* picture = m_prototype ? m_prototype->getBitmap() : nullptr;
    // While dragged, the floater is shown by the cursor and not at its old place.
    if (m_dragging || !picture)
        return;
    // The shadow goes first, in half-transparent black and slightly down and right, so the picture
    // covers it.
    graphics.drawBitmap(picture, m_rect.left + 1, m_rect.top + 2, 0x7F000000);
    graphics.drawBitmap(picture, m_rect.left, m_rect.top, 0xFFFFFFFF);
}

EMouseResult CTokenFloater::onDragStart(int, uint32_t keyFlags, UiPoint, UiPoint)
{
    if (!m_prototype || !(keyFlags & qmplat::kMkLButton))
        return EMouseResult::NotHandled;
    if (m_dragging)
        return EMouseResult::Handled;
    std::unique_ptr<IDragDropData> data = makeDragData();
    // Declined before m_dragging is set, or the floater would stay hidden without a drag.
    if (!data)
        return EMouseResult::NotHandled;
    m_dragging = true;
    data->setType("token");
    data->setTokenPrototype(m_prototype);
    mouseCursor().setDragData(std::move(data));
    return EMouseResult::Handled;
}

void CTokenFloater::onDrag(int code, uint32_t, UiPoint, UiPoint)
{
    if (uint32_t(code) != qmplat::kWmLButtonUp)
        return;
    // Releasing the button ends the drag and takes this floater away, wherever the drop lands.
    m_dragging = false;
    remove();
}

// A cancelled drag leaves the floater where it lies, ready to be dragged again.
void CTokenFloater::onCaptureCancelled(uint32_t)
{
    m_dragging = false;
}

void CTokenFloater::onMenuCommand(int itemId)
{
    if (itemId == kMenuDelete)
        remove();
}

CRadialMenu* CTokenFloater::openRadialMenu()
{
    // The caller gets the new menu to own. Deleting takes two levels, the entry and its
    // confirmation, and only the inner one carries kMenuDelete.
    auto* menu = new CRadialMenu();
    if (CRadialMenu* sub =
            menu->addSubmenu(0, "deletetoken", menuLabel("tokendelete", "Delete Token"), false))
        sub->setItem(6, "deletetoken", kMenuDelete, menuLabel("deleteconfirm", "Confirm Delete"),
                     mouseTargetItemData(this), false);
    return menu;
}

void CTokenFloater::onHover(bool entered, UiPoint point)
{
    (void)point;
    // Entering sets the hand only while this floater is still the hover target; leaving restores
    // the arrow in any case.
    if (getHoverTarget() == this || !entered)
        mouseCursor().setCursor(entered ? kCursorHand : kCursorArrow);
}
