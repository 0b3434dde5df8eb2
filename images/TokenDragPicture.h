// A token dragged off an image, as the cursor shows it: its own (turned) picture at the size the image
// draws it, and its facing arrow when it has one.
#pragma once

#include "windows/TokenDragPictureSeam.h"

class CTokenDragPicture : public ITokenDragPicture
{
public:
    bool measure(const CTokenInstance& token, int& width, int& height) override;
    bool draw(CGraphics& graphics, const CTokenInstance& token, int x, int y, uint32_t argb) override;
};
