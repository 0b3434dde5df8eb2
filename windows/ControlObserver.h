// The interface through which one control follows another: scroll bars, scrollers, category selectors,
// token bags and window lists watch the control they serve. Every notification does nothing by default.
#pragma once

class CWindowControl;

class IControlObserver
{
public:
    virtual ~IControlObserver() = default;
    virtual void onControlDestroyed(CWindowControl* /*control*/) {}
    virtual void onControlVisibilityChanged(CWindowControl* /*control*/) {}
    virtual void onControlScrolled(CWindowControl* /*control*/) {}
    virtual void onControlZoomed(CWindowControl* /*control*/) {}
    virtual void onControlValueChanged(CWindowControl* /*control*/) {}
    virtual void onControlContentChanged(CWindowControl* /*control*/) {}
};
