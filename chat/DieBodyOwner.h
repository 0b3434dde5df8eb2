// What a die body needs from the tray that holds it: the area a free die stays in, and where a settled
// die hands its result.
#pragma once

class CDieBody;

// An area of the tray floor: left x, top y, right x, bottom y (top is the larger y).
struct DieArea
{
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;
};

class IDieBodyOwner
{
public:
    virtual ~IDieBodyOwner() = default;
    // The desktop's area in tray coordinates: it bounds a die that is not confined to its own area.
    virtual DieArea desktopArea() const = 0;
    // The body has settled and shows result; called once per settling.
    virtual void finishRoll(CDieBody& body, int result) = 0;
};
