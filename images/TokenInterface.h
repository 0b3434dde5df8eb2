// What a token and its container ask of an image control that shows them: the view's selection,
// snapping, zoom and placement, its script object and its drop handling. The image control's token layer
// implements it and registers itself with the container as an observer.
#pragma once

#include "base/Rect.h"

#include <set>

struct lua_State;
class CTokenContainer;
class CTokenInstance;
class IDragDropData;
class IMouseTarget;

class CTokenInterface
{
public:
    virtual ~CTokenInterface() = default;

    // The container told the view that a token was placed (the control's "onTokenAdded").
    virtual void onTokenAdded(CTokenInstance* token) = 0;
    // Removes the id from the view's selection; the number of ids removed.
    virtual int deselectToken(int id) = 0;
    // Left button released on a token: without Ctrl it selects (additive with Shift), with Ctrl it targets.
    virtual void selectTokenOnClick(CTokenInstance* token, bool additive) = 0;
    virtual void toggleTargetOnClick(int id) = 0;
    // Snaps a point of the picture (changed in place); token may be null.
    virtual void snapPosition(CTokenInstance* token, int& x, int& y) = 0;

    virtual const std::set<int>& getSelection() const = 0;
    virtual void clearSelection() = 0;

    // The view's zoom, the desktop position of the picture's origin and the view's rectangle on the desktop.
    virtual float getViewZoom() const = 0;
    virtual void getViewOrigin(int& x, int& y) const = 0;
    virtual RECT getViewRect() const = 0;
    // The window showing the view belongs to a class marked "sharable".
    virtual bool isViewSharable() const = 0;
    // The view as a mouse target (the parent whose radial menu items a token adds to its own), or none.
    virtual IMouseTarget* getViewTarget() = 0;
    // Pushes the view's script object (or nil) on the stack.
    virtual void pushViewScriptObject(lua_State* L) = 0;
    // The view's own drop handling, for drags that a token passes on; true when handled.
    virtual bool dropOnView(IDragDropData* data, int x, int y) = 0;
    // Whether a press at the desktop point would find the token (the top one there, as it is drawn).
    virtual bool isTokenAt(const CTokenInstance& token, int x, int y) = 0;
};
