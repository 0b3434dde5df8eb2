// The window's tab order: which control takes the keyboard focus first, and where Tab moves it on.
// Controls may name their next and previous tab targets; without them the list order holds.
#include "windows/MouseTargetHost.h"
#include "windows/WindowControl.h"
#include "windows/WindowInstance.h"

#include "platform/Messages.h"

#include <set>
#include <vector>

namespace
{
// Every lookup mirrors for the backward direction: "next" becomes the previous target and the list is
// read from the end.
const std::string& towardTarget(const CWindowControl* control, bool forward)
{
    return control->getTabTarget(forward);
}

const std::string& awayTarget(const CWindowControl* control, bool forward)
{
    return control->getTabTarget(!forward);
}

// The control and every container and window around it are shown.
bool isShownWithContainers(const IMouseTarget* target)
{
    for (; target; target = target->m_parent)
    {
        if (!target->m_visible)
            return false;
    }
    return true;
}
} // namespace

CWindowControl* CWindowInstance::findFirstFocusable(bool forward) const
{
    if (m_disabled)
        return nullptr;
    std::vector<CWindowControl*> order = m_controls;
    if (!forward)
        order.assign(m_controls.rbegin(), m_controls.rend());

    // The head of a chain: a control that names where to go on but that nothing leads to.
    for (CWindowControl* control : order)
    {
        if (!towardTarget(control, forward).empty() && awayTarget(control, forward).empty())
        {
            if (CWindowControl* found = control->findFocusable(forward))
                return found;
            break;
        }
    }
    for (CWindowControl* control : order)
    {
        if (awayTarget(control, forward).empty())
        {
            if (CWindowControl* found = control->findFocusable(forward))
                return found;
            continue;
        }
        if (towardTarget(control, forward).empty())
            continue;
        // Inside a chain (a ring, when no head was found): follow it from here.
        std::set<CWindowControl*> visited;
        for (CWindowControl* step = control; step && visited.insert(step).second;
             step = findControl(towardTarget(step, forward)))
        {
            if (CWindowControl* found = step->findFocusable(forward))
                return found;
        }
        return nullptr;
    }
    for (CWindowControl* control : order)
    {
        if (CWindowControl* found = control->findFocusable(forward))
            return found;
    }
    return nullptr;
}

bool CWindowInstance::tabToNext(CWindowControl* control, ETabDirection direction)
{
    if (!control || control->getWindow() != this)
        return false;
    bool forward = direction == ETabDirection::kForward;
    if (direction == ETabDirection::kKeyboard)
    {
        if (!isShownWithContainers(control))
            return false;
        forward = !hostKeyDown(qmplat::kVkShift);
        const CMouseTargetRef self = ref();
        const CMouseTargetRef current = control->ref();
        if (control->callScriptFunction("onTab", forward))
            return true;
        if (!self.get() || !current.get())
            return false;
    }
    const ETabDirection onward = forward ? ETabDirection::kForward : ETabDirection::kBackward;

    std::set<CWindowControl*> visited{control};
    CWindowControl* step = control;
    while (true)
    {
        CWindowControl* next = nullptr;
        if (const std::string& target = towardTarget(step, forward); !target.empty())
        {
            next = findControl(target);
            if (!next)
                return false;
        }
        else if (awayTarget(step, forward).empty())
        {
            const int index = getControlIndex(step) + (forward ? 1 : -1);
            if (index >= 0 && index < int(m_controls.size()))
                next = m_controls[size_t(index)];
        }
        if (!next)
            break;
        if (!visited.insert(next).second)
            return false;
        if (CWindowControl* found = next->findFocusable(forward))
        {
            found->setFocus();
            return true;
        }
        step = next;
    }

    // Past the end of this window's order: the container around the window moves on first.
    if (auto* container = dynamic_cast<CWindowControl*>(m_parent))
    {
        const CMouseTargetRef self = ref();
        if (container->tabToNext(onward))
            return true;
        if (!self.get())
            return false;
        if (CWindowInstance* outer = container->getWindow())
        {
            if (CWindowControl* found = outer->findFirstFocusable(forward))
            {
                found->setFocus();
                return true;
            }
        }
    }
    if (CWindowControl* found = findFirstFocusable(forward))
    {
        found->setFocus();
        return true;
    }
    return false;
}
