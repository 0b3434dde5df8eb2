// The colours a user chooses for the current identity: the colour of its pointers on maps and the dice it
// throws. The pointer colours and the dice scene live above the network layer; app/ installs the
// implementation.
#pragma once

#include "base/Seam.h"

#include <cstdint>
#include <string>

class IIdentityColours
{
public:
    virtual ~IIdentityColours() = default;
    // The owner's pointer colour (0x00BBGGRR), entered as 0 when the owner has none yet.
    virtual uint32_t pointerColour(const std::string& owner) = 0;
    // Stores the owner's pointer colour and announces it to the other peers.
    virtual void setPointerColour(uint32_t colour, const std::string& owner) = 0;
    // The dice colour (0x00BBGGRR) and the pips' shade: the dice lying on the desktop take them at once,
    // dice already thrown keep theirs. Nothing without a dice scene.
    virtual void setDiceColour(uint32_t colour, bool darkPips) = 0;
    // Whether the dice scene's dice have dark pips (false without a scene).
    virtual bool darkPips() = 0;
};

inline CSeam<IIdentityColours>& identityColoursSeam()
{
    static CSeam<IIdentityColours> seam;
    return seam;
}
