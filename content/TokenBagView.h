// The one token bag on screen, as the resource registry reaches it: told about every token picture that is
// registered or goes away, and refreshed after the token folders were scanned again. The bag sets itself
// here while it exists.
#pragma once

class CTokenPrototype;

class ITokenBagView
{
public:
    virtual ~ITokenBagView() = default;
    virtual void addPrototype(CTokenPrototype* prototype) = 0;
    virtual void removePrototype(CTokenPrototype* prototype) = 0;
    // Rebuilds the bags from the registry, arranges the open one and redraws.
    virtual void refreshBag() = 0;
};

// Null while there is no token bag.
inline ITokenBagView*& tokenBagView()
{
    static ITokenBagView* view = nullptr;
    return view;
}
