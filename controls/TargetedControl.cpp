/*
 * Resolves the target name read by parseTargetDefinition into a control on first need, then keeps
 * that pointer and observes the control. Pointer hits count only while the derived class's
 * canScroll reports something to drive.
 */
#include "controls/TargetedControl.h"

#include "windows/WindowInstance.h"

CWindowControl* CTargetedControl::findTarget()
{
    if (!m_target && m_window && !m_targetName.empty())
    {
        CWindowControl* found = m_window->findControl(m_targetName);
        // A control naming itself is refused. A failed search is not remembered, so the next call
        // searches again.
        if (found && found != this)
        {
            m_target = found;
            m_target->addObserver(this);
        }
    }
    return m_target;
}

IMouseTarget* CTargetedControl::hitTest(int x, int y)
{
    if (!m_visible || m_disabled || !canScroll() || !rectContains(m_rect, x, y))
        return nullptr;
    return this;
}

bool CTargetedControl::parseTargetDefinition(CDataNode& definition, CDataBaseNode* node, int version)
{
    if (!readName(definition, node))
        return false;
    parseCommonAttributes(definition, version);
    if (CDataNodePtr target = definition.getChild("target"))
    {
        if (const char* name = target->getTextOrAttribute("name"))
            m_targetName = name;
    }
    return true;
}
