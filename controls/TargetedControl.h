// A control that drives another control of its window (its target, found by the name its definition
// gives) and follows the target's changes as its observer.
#pragma once

#include "windows/ControlObserver.h"
#include "windows/WindowControl.h"

#include <string>

class CTargetedControl : public CWindowControl, public IControlObserver
{
public:
    using CWindowControl::CWindowControl;

    // The target held now (found by name on first need); none while no control has the name.
    CWindowControl* findTarget();
    // There is something to drive: the control takes the pointer only then.
    virtual bool canScroll() = 0;

    IMouseTarget* hitTest(int x, int y) override;

protected:
    // Reads the name, the common attributes and the target's name; false when the name cannot be read.
    bool parseTargetDefinition(CDataNode& definition, CDataBaseNode* node, int version);

    std::string m_targetName;
    CWindowControl* m_target = nullptr;
};
