// A dragged token that lies on an image, drawn beside the cursor as the image shows it: its own picture
// at the image's token scale, with its facing arrow. The images subsystem implements it; app/ installs it.
#pragma once

#include "base/Seam.h"

#include <cstdint>

class CGraphics;
class CTokenInstance;

class ITokenDragPicture
{
public:
    virtual ~ITokenDragPicture() = default;
    // False when the token has no picture of its own (the prototype's is drawn instead).
    virtual bool measure(const CTokenInstance& token, int& width, int& height) = 0;
    virtual bool draw(CGraphics& graphics, const CTokenInstance& token, int x, int y, uint32_t argb) = 0;
};

inline CSeam<ITokenDragPicture>& tokenDragPictureSeam()
{
    static CSeam<ITokenDragPicture> seam;
    return seam;
}
