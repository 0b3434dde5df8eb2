/*
 * Reads frame definitions from data nodes and draws them around and under a target rectangle from
 * parts of one bitmap. parseFramedefElement loads the picture and sets the part rectangles;
 * CBitmapFrame::draw then places the corners once, repeats the edges and the middle, and centres
 * the decal on top. CFrame is the user's side: it holds a name and offsets, looks the definition
 * up at the first draw, keeps it, and passes it the enlarged rectangle. CFrameExt adds two flags
 * to what CFrame reads.
 */
#include "render/Frame.h"

#include "base/Log.h"
#include "io/DataNode.h"
#include "render/Bitmap.h"
#include "render/Graphics.h"
#include "render/RenderFiles.h"
#include "render/ResourceTable.h"

#include <algorithm>
#include <cstdio>

// The order must follow EPart, since parseFramedefElement uses the position in this list as the
// part and the text as the child element's name.
const char* const CBitmapFrame::kPartNames[kPartCount] = {
    "topleft", "top", "topright", "left", "middle", "right", "bottomleft", "bottom", "bottomright", "decal"};

namespace
{
int width(const RECT& r)
{
    return r.right - r.left;
}

int height(const RECT& r)
{
    return r.bottom - r.top;
}

// Inside-out rectangles count as empty too. Offsets wider than the picture produce them: a width
// of 10 with left and right 6 makes a top part from 6 to 4.
bool partEmpty(const RECT& r)
{
    return width(r) <= 0 || height(r) <= 0;
}

// Rounds towards minus infinity.
int floorHalf(int value)
{
    // -3 gives -2, where plain division would give -1. Negative values occur when the decal is
    // larger than the target.
    return value >= 0 ? value / 2 : -((-value + 1) / 2);
}

// Each value is capped at the largest picture side, so that the sums and tiling steps made from them
// cannot overflow.
bool readFourUnsigned(const char* text, unsigned values[4])
{
    // Zeroed first, so a short list such as "4,5" reads as 4, 5, 0, 0, and the values are defined
    // even when the result is false.
    values[0] = values[1] = values[2] = values[3] = 0;
    if (!text || std::sscanf(text, "%u,%u,%u,%u", &values[0], &values[1], &values[2], &values[3]) <= 0)
        return false;
    for (int i = 0; i < 4; ++i)
        values[i] = std::min(values[i], unsigned(kMaxImageSide));
    return true;
}
} // namespace

CBitmapFrame::CBitmapFrame() = default;
CBitmapFrame::~CBitmapFrame() = default;

void CBitmapFrame::setBitmap(std::unique_ptr<CBitmap> bitmap)
{
    m_bitmap = std::move(bitmap);
}

// Needs the bitmap's size, so without a bitmap it does nothing. A 32 by 32 picture with all
// offsets 8 gets a middle of {8, 8, 24, 24} and a top of {8, 0, 24, 8}. The decal part is not
// touched.
void CBitmapFrame::setPartsFromOffset(int l, int t, int r, int b)
{
    if (!m_bitmap)
        return;
    const int w = m_bitmap->getWidth();
    const int h = m_bitmap->getHeight();
    m_parts[kTopLeft] = {0, 0, l, t};
    m_parts[kTop] = {l, 0, w - r, t};
    m_parts[kTopRight] = {w - r, 0, w, t};
    m_parts[kLeft] = {0, t, l, h - b};
    m_parts[kMiddle] = {l, t, w - r, h - b};
    m_parts[kRight] = {w - r, t, w, h - b};
    m_parts[kBottomLeft] = {0, h - b, l, h};
    m_parts[kBottom] = {l, h - b, w - r, h};
    m_parts[kBottomRight] = {w - r, h - b, w, h};
}

void CBitmapFrame::drawPiece(CGraphics& graphics, const RECT& source, const RECT& dest, uint32_t argb,
                             const RECT* clip) const
{
    if (partEmpty(source))
        return;
    RECT limit = dest;
    if (clip && !intersectRect(limit, dest, *clip))
        return;
    if (isRectEmpty(limit))
        return;
    // The whole bitmap is positioned so that the source corner falls on the dest corner, and limit
    // hides the rest: source.left 24 at dest.left 100 puts the bitmap at 76. A dest larger than
    // the source would let neighbouring parts show, so callers must not pass one.
    graphics.drawBitmap(m_bitmap.get(), dest.left - source.left, dest.top - source.top, argb, &limit);
}

void CBitmapFrame::tile(CGraphics& graphics, const RECT& source, const RECT& area, uint32_t argb,
                        const RECT* clip) const
{
    // An empty part would never advance across the area.
    if (partEmpty(source) || isRectEmpty(area))
        return;
    const int stepX = width(source);
    const int stepY = height(source);
    // Copies outside the surface's clip (and the given one) would draw nothing: start at the first copy
    // that reaches into it and stop after the last, so that a small part over a large area costs only
    // what shows.
    RECT view;
    if (!intersectRect(view, area, graphics.getClipRect()) || (clip && !intersectRect(view, view, *clip)))
        return;
    // Rounds down to a whole number of steps from the area's own corner, so the pattern stays in
    // place whatever the clip. With area.left 10, view.left 75 and step 20 the first copy starts
    // at 70.
    const int firstX = area.left + (view.left - area.left) / stepX * stepX;
    const int firstY = area.top + (view.top - area.top) / stepY * stepY;
    for (int y = firstY; y < view.bottom; y += stepY)
        for (int x = firstX; x < view.right; x += stepX)
        {
            // The last copy in a row or column is cut at the area's edge.
            RECT copy{x, y, std::min(x + stepX, area.right), std::min(y + stepY, area.bottom)};
            drawPiece(graphics, source, copy, argb, clip);
        }
}

void CBitmapFrame::draw(CGraphics& graphics, const RECT& dest, uint32_t argb, const RECT* clip) const
{
    if (!m_bitmap || !m_bitmap->isCreated())
        return;
    const int L = dest.left;
    const int T = dest.top;
    const int R = dest.right;
    const int B = dest.bottom;
    const RECT* p = m_parts;
    auto w = [&](EPart part) { return width(p[part]); };
    auto h = [&](EPart part) { return height(p[part]); };

    // Corners keep their own size however small dest is. The edges then fill what lies between
    // them.
    drawPiece(graphics, p[kTopLeft], {L, T, L + w(kTopLeft), T + h(kTopLeft)}, argb, clip);
    drawPiece(graphics, p[kTopRight], {R - w(kTopRight), T, R, T + h(kTopRight)}, argb, clip);
    drawPiece(graphics, p[kBottomLeft], {L, B - h(kBottomLeft), L + w(kBottomLeft), B}, argb, clip);
    drawPiece(graphics, p[kBottomRight], {R - w(kBottomRight), B - h(kBottomRight), R, B}, argb, clip);

    tile(graphics, p[kTop], {L + w(kTopLeft), T, R - w(kTopRight), T + h(kTop)}, argb, clip);
    tile(graphics, p[kLeft], {L, T + h(kTopLeft), L + w(kLeft), B - h(kBottomLeft)}, argb, clip);
    // A copy, because the adjustment below must not alter the stored part.
    RECT right = p[kRight];
    if (m_version < 3000)
    {
        // Older frames took the right edge's rows from the left part's band.
        right.bottom = p[kLeft].top + height(right);
        // Must follow the line for bottom, which needs the old top for the height. A right part
        // from 8 to 20 and a left top of 4 give rows 4 to 16.
        right.top = p[kLeft].top;
    }
    tile(graphics, right, {R - w(kRight), T + h(kTopRight), R, B - h(kBottomRight)}, argb, clip);
    tile(graphics, p[kBottom], {L + w(kBottomLeft), B - h(kBottom), R - w(kBottomRight), B}, argb, clip);
    // The middle is bounded by the thickness of the edges, not by the size of the corners.
    tile(graphics, p[kMiddle], {L + w(kLeft), T + h(kTop), R - w(kRight), B - h(kBottom)}, argb, clip);

    if (!partEmpty(p[kDecal]))
    {
        // A decal of 40 in a target 100 wide gets dx 30 and shows from 30 to 70. One of 140 gets
        // dx -20, and limit then shows only its central 100 pixels.
        const int dx = floorHalf((R - L) - w(kDecal));
        const int dy = floorHalf((B - T) - h(kDecal));
        RECT limit{L, T, L + std::min(R - L, w(kDecal)), T + std::min(B - T, h(kDecal))};
        offsetRect(limit, std::max(dx, 0), std::max(dy, 0));
        if (clip && !intersectRect(limit, limit, *clip))
            return;
        if (!isRectEmpty(limit))
            graphics.drawBitmap(m_bitmap.get(), L + dx - p[kDecal].left, T + dy - p[kDecal].top, argb,
                                &limit);
    }
}

// Only a missing or empty name gives null. If the picture cannot be loaded, a warning is logged
// and the frame is returned without one; its draw then does nothing.
std::shared_ptr<CBitmapFrame> parseFramedefElement(CDataNode& element, const std::string& fileName)
{
    const char* nameText = element.getAttribute("name");
    if (!nameText || !*nameText)
    {
        logMessage("framedef: Must have a name attribute. File (" + fileName + ")", kLogRuleset, kLogWarning);
        return nullptr;
    }
    const std::string name = nameText;
    auto frame = std::make_shared<CBitmapFrame>();
    frame->setName(name);

    if (CDataNodePtr bitmapNode = element.getChild("bitmap"))
    {
        const char* file = bitmapNode->getTextOrAttribute("file");
        if (file && *file)
        {
            std::string bytes;
            auto bitmap = std::make_unique<CBitmap>();
            if (readRenderResource(file, bytes) &&
                bitmap->loadFromMemory(bytes.data(), bytes.size(), false, file))
            {
                frame->setBitmap(std::move(bitmap));
                recordLoadedFile(file);
            }
            else
            {
                logMessage(std::string("framedef: Could not load file (") + file + ") for resource (" + name +
                               ")",
                           kLogRuleset, kLogWarning);
            }
        }
    }
    unsigned v[4];
    // Has to come after the bitmap is set, whose size it uses, and before the named parts, which
    // replace single rectangles made here.
    if (readFourUnsigned(element.getChildText("offset"), v))
        frame->setPartsFromOffset(int(v[0]), int(v[1]), int(v[2]), int(v[3]));
    if (readFourUnsigned(element.getChildText("insideoffset"), v))
        frame->setInsideOffset(RECT{int(v[0]), int(v[1]), int(v[2]), int(v[3])});
    for (int part = 0; part < CBitmapFrame::kPartCount; ++part)
    {
        CDataNodePtr node = element.getChild(CBitmapFrame::kPartNames[part]);
        if (!node)
            continue;
        const char* text = node->getChildTextOrAttribute("rect");
        if (!text)
            text = node->getText();
        // The result is ignored on purpose of the zeros: unreadable text makes the part empty,
        // even if the offset had filled it. The four numbers are x, y, width and height, so
        // "8,0,16,8" becomes {8, 0, 24, 8}.
        readFourUnsigned(text, v);
        frame->setPart(CBitmapFrame::EPart(part),
                       RECT{int(v[0]), int(v[1]), int(v[0] + v[2]), int(v[1] + v[3])});
    }
    // draw compares this version with 3000 to choose the rows of the right edge.
    frame->setVersion(renderLoadingVersion());

    // Only advice: sizes 1 and 2 are logged, empty parts are passed over, and the frame is kept as
    // it is.
    auto warn = [&](CBitmapFrame::EPart part, const char* what, bool useWidth, const char* kind)
    {
        const RECT& r = frame->getPart(part);
        if (partEmpty(r))
            return;
        int size = useWidth ? width(r) : height(r);
        if (size < 3)
            logMessage(std::string("framedef: ") + what + " (" + std::to_string(size) + ") of frame (" +
                           name + ") less than minimum suggested " + kind + " (3)",
                       kLogRuleset, kLogWarning);
    };
    warn(CBitmapFrame::kTop, "Top edge width", true, "width");
    warn(CBitmapFrame::kBottom, "Bottom edge width", true, "width");
    warn(CBitmapFrame::kLeft, "Left edge height", false, "height");
    warn(CBitmapFrame::kRight, "Right edge height", false, "height");
    warn(CBitmapFrame::kMiddle, "Middle width", true, "width");
    warn(CBitmapFrame::kMiddle, "Middle height", false, "height");

    return frame;
}

// Dropping the definition makes the next draw look the frame up again.
void CFrame::reset()
{
    m_definition = nullptr;
    m_name.clear();
    m_offset = RECT();
}

void CFrame::readXml(CDataNode& element)
{
    if (const char* name = element.getChildTextOrAttribute("name"))
        setName(name);
    const char* offset = element.getChildTextOrAttribute("offset");
    // "margins" is read only when there is no "offset".
    if (!offset)
        offset = element.getChildTextOrAttribute("margins");
    if (offset)
    {
        // Signed, unlike the framedef numbers, and values missing from the text stay 0.
        int v[4] = {0, 0, 0, 0};
        std::sscanf(offset, "%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3]);
        m_offset = RECT{v[0], v[1], v[2], v[3]};
    }
}

bool CFrame::draw(CGraphics& graphics, const RECT& rect, uint32_t argb, const RECT* clip)
{
    // A found definition is kept for later draws, while a failed lookup is tried again at each
    // draw.
    if (!m_definition)
        m_definition = findRenderFrame(m_name);
    if (!m_definition)
        return false;
    RECT grown = rect;
    growByOffset(grown);
    m_definition->draw(graphics, grown, argb, clip);
    return true;
}

// Positive offsets move the sides outwards, negative ones inwards.
void CFrame::growByOffset(RECT& rect) const
{
    rect.left -= m_offset.left;
    rect.top -= m_offset.top;
    rect.right += m_offset.right;
    rect.bottom += m_offset.bottom;
}

// Raises each margin to at least the offset and does not add the two: margin 2 with offset 5
// becomes 5, and margin 8 stays 8.
void CFrame::growMarginsToOffset(RECT* margins) const
{
    if (!margins)
        return;
    margins->left = std::max(margins->left, m_offset.left);
    margins->top = std::max(margins->top, m_offset.top);
    margins->right = std::max(margins->right, m_offset.right);
    margins->bottom = std::max(margins->bottom, m_offset.bottom);
}

void CFrameExt::reset()
{
    CFrame::reset();
    m_noBaseFrame = false;
    m_hideReadOnly = false;
}

// The presence of the child or attribute sets the flag, whatever its text. Reading never clears a
// flag; reset does.
void CFrameExt::readXml(CDataNode& element)
{
    CFrame::readXml(element);
    if (element.getChild("nobaseframe") || element.getAttribute("nobaseframe"))
        m_noBaseFrame = true;
    if (element.getChild("hidereadonly") || element.getAttribute("hidereadonly"))
        m_hideReadOnly = true;
}
