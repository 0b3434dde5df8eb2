/*
 * The control shows and edits the dice list of a bound value. Drops, scripts, the middle button
 * and the radial menu all end in addDice or resetDice, which change the value and then announce it
 * through notifyDiceChanged. The announcement comes back as onValueChanged, which refreshes the
 * cursor, the observers, the window and the script event. Neither addDice nor resetDice checks for
 * read-only, so their callers ask isReadOnly first.
 */
#include "chat/DieControl.h"

#include "chat/DiceValue.h"
#include "chat/DieShapeSeam.h"
#include "chat/DragDropToken.h"
#include "controls/ControlEvent.h"
#include "controls/ControlInput.h"
#include "database/DataBaseNode.h"
#include "render/Bitmap.h"
#include "render/Graphics.h"
#include "windows/ControlFactorySeam.h"
#include "windows/Cursor.h"
#include "windows/RadialMenu.h"
#include "windows/WindowInstance.h"
#include "windows/WindowStack.h"

#include <cmath>

using namespace controlinput;

namespace
{
constexpr int kMenuClearDice = 1;

CBitmap* dieIcon(const std::string& name)
{
    return dieShapeSeam().get() ? dieShapeSeam()->dieShapeIcon(name) : nullptr;
}
} // namespace

CDieControl::CDieControl(CWindowInstance* window) : CWindowControl(window) {}

CDieControl::~CDieControl()
{
    releaseScriptObject();
}

CWindowControl* CDieControl::create(CWindowInstance& window, CDataNode& element, CDataBaseNode* node,
                                    int version)
{
    return createParsedControl<CDieControl>(window, element, node, version);
}

// Fails before anything is held when the name or the value is missing. The value has to be held
// before the cursor is chosen, since that reads its dice.
bool CDieControl::parseDefinition(CDataNode& definition, CDataBaseNode* node, int version)
{
    if (!readName(definition, node))
        return false;
    IDataBaseValue* value = bindDataSource(definition, node, kValueDice, nullptr);
    if (!value)
        return false;
    m_value.hold(value);
    parseCommonAttributes(definition, version);
    // The mere presence of the element counts; its content is not read.
    m_resetAllowed = definition.getChild("noreset") == nullptr;
    setClassHoverCursor(m_value->getDice().empty() ? 0 : kCursorHand);
    return true;
}

// ignoreField lifts only the control's own read-only flag. A missing or unwritable value stays
// read-only whatever is passed.
bool CDieControl::isReadOnly(bool ignoreField) const
{
    if (!m_value || !m_value->isWritable())
        return true;
    return m_readOnly && !ignoreField;
}

const std::vector<std::string>* CDieControl::getDice() const
{
    return m_value ? &m_value->getDice() : nullptr;
}

void CDieControl::notifyDiceChanged()
{
    // A value without a node has nobody else to tell.
    if (m_value->notifyChanged(0, 3) < 0)
        onValueChanged();
}

// The whole batch is announced once, after the last die. An empty list with clearFirst set
// therefore empties the value and still notifies.
void CDieControl::addDice(const std::vector<std::string>& names, bool clearFirst)
{
    if (!m_value)
        return;
    if (clearFirst)
        m_value->clear();
    for (const std::string& name : names)
        m_value->addDie(name);
    notifyDiceChanged();
}

void CDieControl::resetDice()
{
    // clear() reports whether to announce, so a reset that returns false stays silent.
    if (m_value && m_value->clear())
        notifyDiceChanged();
}

// Observers and the window update may run code that destroys this control. The scope is therefore
// asked after each of them, and no member is touched once it says the control is gone.
void CDieControl::onValueChanged()
{
    if (!m_value)
        return;
    CEventScope scope(this);
    setClassHoverCursor(m_value->getDice().empty() ? 0 : kCursorHand);
    notifyObserversValueChanged();
    if (!scope.survives())
        return;
    if (m_window)
        m_window->notifyUpdate();
    if (scope.survives())
        fireControlEvent(*this, "onValueChanged");
}

// Mouse.

EMouseResult CDieControl::onMouseButton(int code, uint32_t keyFlags, UiPoint point)
{
    EMouseResult result;
    if (mouseButtonSettled(code, keyFlags, point, result))
        return result;
    // Right clicks are turned away before the read-only test, so they get the same answer on a
    // locked control.
    if (code == kRButtonDown || code == kRButtonUp)
        return EMouseResult::NoHandler;
    if (isReadOnly(false) || !m_resetAllowed)
        return EMouseResult::NotHandled;
    // The press is claimed but changes nothing; the dice are cleared on release.
    if (code == kMButtonDown)
        return EMouseResult::Handled;
    if (code == kMButtonUp)
    {
        resetDice();
        return EMouseResult::Handled;
    }
    return EMouseResult::NotHandled;
}

EMouseResult CDieControl::onDragStart(int code, uint32_t keyFlags, UiPoint press, UiPoint current)
{
    EMouseResult result;
    if (dragStartSettled(code, keyFlags, press, current, result))
        return result;
    if (!m_value)
        return EMouseResult::NotHandled;
    // The token carries copies of the names, so the dice stay in the control while they are
    // dragged. The cursor owns the token from setDragData on.
    auto data = std::make_unique<CDragDropToken>();
    for (const std::string& name : m_value->getDice())
        data->addDie(name);
    data->setType("dice");
    mouseCursor().setDragData(std::move(data));
    return EMouseResult::Handled;
}

EMouseResult CDieControl::onDrop(int code, uint32_t keyFlags, UiPoint point, IDragDropData* data)
{
    EMouseResult result;
    if (dropSettled(code, keyFlags, point, data, result))
        return result;
    if (!data || isReadOnly(false) || !data->selectType("dice"))
        return EMouseResult::NotHandled;
    // Other kinds of drag data may also offer the "dice" type, but only a token can list die
    // names.
    auto* token = dynamic_cast<CDragDropToken*>(data);
    if (!token)
        return EMouseResult::NotHandled;
    // Dropped dice join those already there: two dice dropped on a row of three make five, if
    // their names are accepted.
    addDice(token->getDieNames(), false);
    return EMouseResult::Handled;
}

// Radial menu.

CRadialMenu* CDieControl::addRadialMenuItems(CRadialMenu* menu)
{
    // A caller may pass no menu; the one made here is handed on to the base class, whose result is
    // returned.
    if (!menu)
        menu = new CRadialMenu();
    if (!isReadOnly(false))
    {
        std::string label = findControlStringResource("dieclear");
        if (label.empty())
            label = "Clear Dice";
        // Both the label and the icon have a fallback, so a ruleset that defines neither still
        // gets a usable item.
        const char* icon = findWindowIcon("dieclear") ? "dieclear" : "erase";
        menu->setItem(kRadialDownRight, icon, kMenuClearDice, label, mouseTargetItemData(this), false);
    }
    return CWindowControl::addRadialMenuItems(menu);
}

void CDieControl::onMenuCommand(int itemId)
{
    if (itemId == kMenuClearDice)
    {
        // The control may have become read-only while the menu was open, so this is asked again.
        if (!isReadOnly(false))
            resetDice();
        return;
    }
    CWindowControl::onMenuCommand(itemId);
}

// Drawing.

CDieControl::SIconRow CDieControl::layoutIcons(int count, int iconWidth, int iconHeight, int controlWidth,
                                               int controlHeight)
{
    SIconRow row;
    row.width = iconWidth;
    row.height = iconHeight;
    // Icons are shrunk to the control's height but never enlarged. A 40 by 40 icon in a control 30
    // high becomes 30 by 30.
    if (iconHeight > controlHeight && iconHeight > 0)
    {
        row.width = int(std::ceil(double(iconWidth) * controlHeight / iconHeight));
        row.height = controlHeight;
    }
    row.step = row.width;
    int rowWidth = count * row.width;
    if (count > 0 && rowWidth > controlWidth)
    {
        // Icons that do not fit overlap. Five of width 30 in a control 100 wide get a step of 70 /
        // 5 = 14, so the row is 30 + 4 * 14 = 86 wide and starts at 50 - 43 = 7.
        row.step = (controlWidth - row.width) / count;
        rowWidth = row.width + row.step * (count - 1);
    }
    row.left = controlWidth / 2 - rowWidth / 2;
    return row;
}

void CDieControl::draw(CGraphics& graphics, const RECT* clip)
{
    drawFrames(graphics, clip);
    RECT desktop;
    getControlRectOnDesktop(desktop);
    const std::vector<std::string>* dice = getDice();
    if (dice && !dice->empty())
    {
        // The first die's icon sets the scale and step for the whole row; without it no dice are
        // drawn.
        const CBitmap* first = dieIcon(dice->front());
        const int controlWidth = rectWidth(m_rect);
        const int controlHeight = rectHeight(m_rect);
        if (first && first->getHeight() > 0)
        {
            const SIconRow row = layoutIcons(int(dice->size()), first->getWidth(), first->getHeight(),
                                             controlWidth, controlHeight);
            const float scale = float(row.height) / float(first->getHeight());
            int x = desktop.left + row.left;
            for (const std::string& name : *dice)
            {
                if (const CBitmap* icon = dieIcon(name))
                {
                    const int y = desktop.top + (controlHeight - int(icon->getHeight() * scale)) / 2;
                    if (scale == 1.0f)
                        graphics.drawBitmap(icon, x, y, 0xffffffff, clip);
                    else
                        graphics.drawBitmapScaled(icon, x, y, scale, 0xffffffff, clip);
                }
                // A die without an icon still takes its place, so the others keep the positions
                // layoutIcons gave them.
                x += row.step;
            }
        }
    }
    drawWidgets(graphics, desktop, clip);
}

// Node events.

CDataBaseNode* CDieControl::getDatabaseNode()
{
    return m_value.node();
}

void CDieControl::nodeDeleted(CDataBaseNode* node)
{
    m_value.nodeDeleted(node);
    CWindowControl::nodeDeleted(node);
}

void CDieControl::valueReplaced(CDataBaseNode*, IDataBaseValue* oldValue, IDataBaseValue* newValue)
{
    // The holder has to follow the replacement, or the control would go on using the old value.
    m_value.valueReplaced(oldValue, newValue);
}
