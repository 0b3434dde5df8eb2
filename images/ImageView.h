// What an image value tells the controls that show it (its views): redraw, the grid changed, the drawing
// grew, the drawing lock came on. The image control implements it and registers with CImageValue::addView.
#pragma once

class CTokenInterface;

class IImageView
{
public:
    virtual ~IImageView() = default;
    virtual void onImageRedraw() = 0;
    virtual void onGridStateChanged() = 0;
    virtual void onDrawingSizeChanged() = 0;
    // The host locked or unlocked a client's drawing: a draw or erase tool in use goes back to mode 0.
    virtual void onDrawingLocked() = 0;
    // The view's user is in the middle of a stroke: its ink may be in the layer already and not yet sent.
    virtual bool isInkingStroke() const { return false; }
    // The drawing layer is about to change from outside the view (another user's stroke, a snapshot, a new
    // layer): a stroke in progress takes its unsent ink out of it, and puts it back over the changed layer
    // afterwards, so that its ink always lies on the layer as everyone else has it.
    virtual void liftUnsentInk() {}
    virtual void reinkUnsentInk() {}
    // The view's token layer, which hears of the image's tokens when the view is added; none without one.
    virtual CTokenInterface* getTokenView() { return nullptr; }
};

// A view nobody sees: attached to an image, it keeps the image's layers loaded (as an open map window
// does) and has nothing to redraw when they change.
class CUnseenImageView : public IImageView
{
public:
    void onImageRedraw() override {}
    void onGridStateChanged() override {}
    void onDrawingSizeChanged() override {}
    void onDrawingLocked() override {}
};
