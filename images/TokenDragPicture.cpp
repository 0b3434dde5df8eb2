/*
 * Draws the picture that follows the cursor while a token is dragged off an image. Both methods
 * work from the same scale, so the size that measure reports is the size that draw centres on its
 * point. In Facing mode draw then adds an arrow at the edge of the token's opaque radius, on the
 * side the token faces.
 */
#include "images/TokenDragPicture.h"

#include "content/TokenPrototype.h"
#include "images/ImageValue.h"
#include "images/TokenContainer.h"
#include "images/TokenInstance.h"
#include "render/Bitmap.h"
#include "render/Graphics.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float kDegrees = 0.017453292f;
constexpr uint32_t kArrowColour = 0xFFFFFF00;

// The token's scale on its image: its own scale times the image's token scale factor.
float drawnScale(const CTokenInstance& token)
{
    return token.getScale() * token.getDisplayScale();
}
} // namespace

bool CTokenDragPicture::measure(const CTokenInstance& token, int& width, int& height)
{
    const CBitmap* picture = token.getBitmap();
    if (!picture)
        return false;
    const float scale = drawnScale(token);
    width = int(float(picture->getWidth()) * scale);
    height = int(float(picture->getHeight()) * scale);
    return true;
}

bool CTokenDragPicture::draw(CGraphics& graphics, const CTokenInstance& token, int x, int y, uint32_t argb)
{
    const CBitmap* picture = token.getBitmap();
    if (!picture)
        return false;
    const float scale = drawnScale(token);
    const int width = int(float(picture->getWidth()) * scale);
    const int height = int(float(picture->getHeight()) * scale);
    graphics.drawBitmapRotated(picture, x - width / 2, y - height / 2, scale, 0.0f, argb, nullptr);

    const CTokenContainer* container = token.getContainer();
    CBitmap* arrow = ensureArrowheadBitmap();
    if (!container || !arrow || token.getOrientationMode() != int(ETokenOrientationMode::Facing))
        return true;
    const auto* image = dynamic_cast<const CImageValue*>(container);
    const int count = container->getOrientationCount();
    // Degrees count clockwise from straight up, in whole steps of a full turn. Six facings on a
    // HexRow grid start half a step on: orientation 2 gives 60 * 2 + 30 = 150.
    int degrees = count > 0 ? (360 / count) * token.getOrientation() : 0;
    if (count == 6 && image && image->getGridType() == EGridType::HexRow)
        degrees += 30;
    const float angle = float(degrees) * kDegrees;
    float sine = std::sin(angle);
    float cosine = std::cos(angle);
    // A sine that should be zero comes out as a tiny number, and floor below would make a whole
    // pixel of a tiny negative one.
    if (std::fabs(sine) < 0.0001f)
        sine = 0.0f;
    if (std::fabs(cosine) < 0.0001f)
        cosine = 0.0f;
    // The arrow's height: a grid cell of 50 gives 20 pixels; without a grid it is a fifth of the
    // drawn width.
    const float base =
        image && image->getGridSize() > 0 ? float(image->getGridSize()) * 0.4f : float(width) * 0.2f;
    const float arrowScale = arrow->getHeight() > 0 ? base / float(arrow->getHeight()) : 1.0f;
    const int radius = token.getPrototype() ? token.getPrototype()->getOpaqueRadius() : 0;
    const unsigned distance = unsigned(std::max(0.0f, float(radius) * scale));
    // Drawing starts at the top left corner, hence the half arrow. At 90 degrees the sine is 1, so
    // the arrow moves right by the full distance.
    const int ax = x - int(unsigned(float(arrow->getWidth()) * arrowScale) / 2) -
                   int(std::floor(-sine * float(distance)));
    const int ay = y - int(unsigned(float(arrow->getHeight()) * arrowScale) / 2) -
                   int(std::floor(cosine * float(distance)));
    graphics.drawBitmapRotated(arrow, ax, ay, arrowScale, angle, kArrowColour, nullptr);
    return true;
}
