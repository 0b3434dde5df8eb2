/*
 * Turns surface calls into textured quads and triangles on the shared gDevice, and holds free
 * helpers for colours, line clipping and polygon masks. A draw method first checks that the device
 * and the surface's own flag are present, then sets the scissor through applyScissor, then submits
 * geometry. Lines, ellipses and arcs become lists of four-float segments that meet in
 * drawSegments, where they are clipped and widened into triangles. Text is handed to the current
 * font object, which receives the surface to draw on. Drawing belongs between beginDraw and
 * endDraw, which set blending, flush the device and keep a nesting count shared by all surfaces.
 */
#include "render/Graphics.h"

#include "platform/GlDevice.h"
#include "render/Bitmap.h"
#include "render/TextState.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace
{
// Shared by all surfaces, so that a draw on one surface inside a draw on another counts as nested.
int gSceneNesting = 0;
const float kTwoPi = 6.28318f;

qmplat::DeviceRect toDevice(const RECT& r)
{
    return qmplat::DeviceRect{r.left, r.top, r.right, r.bottom};
}

// Lines use pixel centres at whole coordinates; the device's centres lie half a unit further on.
const float kLineOffset = 0.5f;

// One segment as two triangles, extended by half the width at both ends so that strips close their corners.
void appendSegment(std::vector<float>& out, float x1, float y1, float x2, float y2, float width)
{
    // With width 1, a line from (0, 0) to (10, 0) has half = 0.5 and becomes a quad over x 0 to 11
    // and y 0 to 1: exactly pixels 0 to 10 of row 0, both end points included.
    float dx = x2 - x1;
    float dy = y2 - y1;
    float length = std::sqrt(dx * dx + dy * dy);
    float half = width / 2;
    // A segment of no length has no direction to normalise; the default (1, 0) avoids a division
    // by zero and makes the point a square with sides of the line's width.
    float ux = 1;
    float uy = 0;
    if (length > 0)
    {
        ux = dx / length;
        uy = dy / length;
    }
    // The normal is the direction turned a quarter, scaled to half the width; adding and
    // subtracting it at both ends gives the four corners.
    float nx = -uy * half;
    float ny = ux * half;
    float ax = x1 - ux * half + kLineOffset;
    float ay = y1 - uy * half + kLineOffset;
    float bx = x2 + ux * half + kLineOffset;
    float by = y2 + uy * half + kLineOffset;
    const float quad[12] = {ax + nx, ay + ny, bx + nx, by + ny, bx - nx, by - ny,
                            ax + nx, ay + ny, bx - nx, by - ny, ax - nx, ay - ny};
    out.insert(out.end(), quad, quad + 12);
}

// n chords (x1, y1, x2, y2 each) along an elliptic arc from startAngle over sweep; angles run clockwise
// from the top.
std::vector<float> arcSegments(float cx, float cy, float rx, float ry, float startAngle, float sweep, int n)
{
    // Sine gives x and minus cosine gives y, so angle 0 is (cx, cy - ry) and a quarter turn is (cx
    // + rx, cy). n must be at least 1, or the result is empty; both callers enforce a minimum.
    std::vector<float> segments;
    float px = cx + std::sin(startAngle) * rx;
    float py = cy - std::cos(startAngle) * ry;
    for (int i = 1; i <= n; ++i)
    {
        // Taken from the index rather than by adding steps up, so rounding does not build up along
        // the arc and a full sweep ends where it began, to within float precision.
        float t = startAngle + i * sweep / n;
        float qx = cx + std::sin(t) * rx;
        float qy = cy - std::cos(t) * ry;
        const float segment[4] = {px, py, qx, qy};
        segments.insert(segments.end(), segment, segment + 4);
        px = qx;
        py = qy;
    }
    return segments;
}
} // namespace

void beginSceneNested()
{
    ++gSceneNesting;
}

void endSceneNested()
{
    // A surplus call leaves the count at 0 instead of letting it go negative, which would upset
    // the nesting of later draws.
    if (gSceneNesting < 2)
        gSceneNesting = 0;
    else
        --gSceneNesting;
}

CGraphics::CGraphics() = default;

// Being registered with CDXCore is what ties this surface to the release and restore calls below.
// The default constructor skips it and leaves both draw flags false.
CGraphics::CGraphics(int width, int height) : m_registered(true), m_clip{0, 0, width, height}
{
    m_sprite = gDevice != nullptr;
    m_line = gDevice != nullptr;
    CDXCore::registerObject(this);
}

CGraphics::~CGraphics()
{
    // Only a surface that registered itself may unregister; the measuring kind never did.
    if (m_registered)
        CDXCore::unregisterObject(this);
}

void CGraphics::releaseDeviceObjects()
{
    // The flags act as gates: with them off, the bitmap, line and shape methods return early until
    // restoreDeviceObjects turns them on again.
    m_sprite = false;
    m_line = false;
}

void CGraphics::restoreDeviceObjects()
{
    m_sprite = gDevice != nullptr;
    m_line = gDevice != nullptr;
}

void CGraphics::beginDraw()
{
    beginSceneNested();
    resumeSprite();
}

void CGraphics::endDraw()
{
    // Flush first, so that what is still queued is drawn before the scene count drops.
    suspendSprite();
    endSceneNested();
}

void CGraphics::suspendSprite()
{
    if (m_sprite && gDevice)
        gDevice->flush();
}

void CGraphics::resumeSprite()
{
    if (m_sprite && gDevice)
        gDevice->setBlending(true);
}

void CGraphics::clear(uint32_t argb)
{
    // The m_registered test keeps a surface made without a size from wiping the target, since this
    // method does not look at the sprite or line flag.
    if (!gDevice || !m_registered)
        return;
    if (m_hasScissorBase)
    {
        qmplat::DeviceRect area = toDevice(m_scissorBase);
        gDevice->clear(argb, &area);
    }
    else
    {
        gDevice->clear(argb, nullptr);
    }
}

void CGraphics::setScissorBase(const RECT* rect)
{
    // The rectangle is copied, so the caller's may go away. The device is not touched here; the
    // new limit takes effect at the next applyScissor or clear.
    m_hasScissorBase = rect != nullptr;
    if (rect)
        m_scissorBase = *rect;
}

void CGraphics::resetScissor()
{
    if (gDevice)
        applyScissor(nullptr);
}

bool CGraphics::applyScissor(const RECT* extra)
{
    // Callers must have checked gDevice, as it is used here without a test. With neither limit the
    // device's scissor is switched off, which also removes one left by an earlier draw.
    if (!m_hasScissorBase && !extra)
    {
        gDevice->setScissor(nullptr);
        return true;
    }
    // With a base of (0, 0, 100, 100) and an extra of (50, 50, 200, 200) the limit becomes (50,
    // 50, 100, 100). On a false return the device keeps its previous scissor, so the caller must
    // skip its drawing.
    RECT limit = m_hasScissorBase ? m_scissorBase : *extra;
    if (m_hasScissorBase && extra && !intersectRect(limit, m_scissorBase, *extra))
        return false;
    if (isRectEmpty(limit))
        return false;
    qmplat::DeviceRect device = toDevice(limit);
    gDevice->setScissor(&device);
    return true;
}

CTextState* CGraphics::setFont(CTextState* font)
{
    // The surface keeps a plain pointer and never deletes it, so the font must outlive its use
    // here and on the stack. The return value is the font just set, not the one it replaced.
    m_font = font;
    return font;
}

void CGraphics::pushFont()
{
    m_fontStack.push_back(m_font);
}

void CGraphics::popFont()
{
    // A pop without a matching push leaves no current font; text calls then do nothing and the
    // getters return 0.
    if (m_fontStack.empty())
    {
        m_font = nullptr;
        return;
    }
    m_font = m_fontStack.back();
    m_fontStack.pop_back();
}

uint32_t CGraphics::getFontColor() const
{
    return m_font ? m_font->getColor() : 0;
}

int CGraphics::getFontHeight() const
{
    return m_font ? m_font->getHeight() : 0;
}

void CGraphics::measureText(const std::string& text, int& width, int& height) const
{
    // Without a font, width and height are left as they were, so callers should set them
    // beforehand.
    if (m_font)
        m_font->measureText(text, width, height);
}

int CGraphics::hitTestText(const std::string& text, int x, std::vector<int>* advances, int* width,
                           int* height) const
{
    return m_font ? m_font->hitTest(text, x, advances, width, height) : 0;
}

void CGraphics::drawText(int x, int y, const std::string& text, uint32_t argb, const RECT* clip)
{
    if (m_font)
        m_font->drawText(*this, x, y, text, argb, clip);
}

void CGraphics::drawTextFontColor(int x, int y, const std::string& text, const RECT* clip)
{
    if (m_font)
        m_font->drawTextFontColor(*this, x, y, text, clip);
}

void CGraphics::drawTextOutlinedCentered(int x, int y, const std::string& text, uint32_t argb,
                                         const RECT* clip)
{
    if (!m_font)
        return;
    int width = 0;
    int height = 0;
    // The point (x, y) is the middle of the text: a measured width of 41 puts the left edge at x -
    // 20.
    m_font->measureText(text, width, height);
    int left = x - (width >> 1);
    int top = y - (height >> 1);
    uint32_t outline = contrastColor(argb);
    static const int kOffsets[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    // Four copies shifted by one pixel form the outline. They must come before the text itself,
    // which is drawn last to lie on top.
    for (const auto& offset : kOffsets)
        m_font->drawText(*this, left + offset[0], top + offset[1], text, outline, clip);
    m_font->drawText(*this, left, top, text, argb, clip);
}

void CGraphics::drawBitmap(const CBitmap* bitmap, int x, int y, uint32_t argb, const RECT* clip)
{
    if (!m_sprite || !gDevice || !bitmap || !bitmap->isCreated() || !bitmap->texture(0))
        return;
    // Clipping to m_clip and clip is done by trimming each quad below, so the scissor needs to
    // carry just the base limit.
    RECT area = m_clip;
    if (clip && !intersectRect(area, m_clip, *clip))
        return;
    if (isRectEmpty(area) || !applyScissor(nullptr))
        return;
    // At 1:1 on whole units every pixel samples a texel's centre, where filtering changes nothing; point
    // sampling gives the same pixels for a fraction of a software renderer's work.
    gDevice->setFilter(qmplat::ETextureFilter::kPoint);
    for (int i = 0; i < bitmap->tileCount(); ++i)
    {
        uint32_t texture = bitmap->texture(i);
        if (!texture)
            continue;
        RECT tile = bitmap->tileRect(i);
        int left = x + tile.left;
        int top = y + tile.top;
        RECT place{left, top, left + (tile.right - tile.left), top + (tile.bottom - tile.top)};
        RECT visible;
        if (!intersectRect(visible, place, area))
            continue;
        // The source is in texels of this tile, shifted by as much as was cut off: a tile placed
        // at 100 but visible from 110 starts at texel 10. Source and destination stay the same
        // size, which keeps the drawing at 1:1.
        const float source[4] = {float(visible.left - left), float(visible.top - top),
                                 float(visible.right - left), float(visible.bottom - top)};
        const float l = float(visible.left);
        const float t = float(visible.top);
        const float r = float(visible.right);
        const float b = float(visible.bottom);
        const float corners[8] = {l, t, r, t, r, b, l, b};
        gDevice->drawSprite(texture, source, corners, argb);
    }
}

void CGraphics::drawBitmapScaled(const CBitmap* bitmap, int x, int y, float scale, uint32_t argb,
                                 const RECT* clip)
{
    // An exact 1 takes the unscaled path with its point sampling; other scales go through the
    // rotating one with angle 0.
    if (scale == 1.0f)
    {
        drawBitmap(bitmap, x, y, argb, clip);
        return;
    }
    drawBitmapRotated(bitmap, x, y, scale, 0.0f, argb, clip);
}

void CGraphics::drawBitmapRotated(const CBitmap* bitmap, int x, int y, float scale, float angle,
                                  uint32_t argb, const RECT* clip)
{
    if (!m_sprite || !gDevice || !bitmap || !bitmap->isCreated() || !bitmap->texture(0))
        return;
    // Turned quads cannot be trimmed like upright ones, so the whole clip goes to the device as a
    // scissor. An empty client rectangle counts as no limit.
    RECT area = m_clip;
    RECT client = gDXCore.uiClientRect();
    if (!isRectEmpty(client) && !intersectRect(area, area, client))
        return;
    if (clip && !intersectRect(area, area, *clip))
        return;
    if (isRectEmpty(area) || !applyScissor(&area))
        return;
    gDevice->setFilter(m_scaledSharp ? qmplat::ETextureFilter::kPoint : qmplat::ETextureFilter::kLinear);
    const float cx = x + bitmap->getWidth() * scale / 2;
    const float cy = y + bitmap->getHeight() * scale / 2;
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    // With x = 10, a width of 100 and scale 2, cx is 110 and the right edge lands 100 to the right
    // of it. A quarter turn (c = 0, s = 1) moves that offset of (100, 0) to (0, 100), straight
    // below the centre.
    auto place = [&](float px, float py, float* out)
    {
        // Scale about (x, y), then turn about the centre of the scaled picture (clockwise on screen).
        float sx = x + (px - x) * scale - cx;
        float sy = y + (py - y) * scale - cy;
        out[0] = cx + sx * c - sy * s;
        out[1] = cy + sx * s + sy * c;
    };
    for (int i = 0; i < bitmap->tileCount(); ++i)
    {
        uint32_t texture = bitmap->texture(i);
        if (!texture)
            continue;
        RECT tile = bitmap->tileRect(i);
        // Corners are passed in unscaled picture coordinates and share one transform, so
        // neighbouring tiles compute the same positions along their common edge.
        float left = float(x + tile.left);
        float top = float(y + tile.top);
        float right = left + (tile.right - tile.left);
        float bottom = top + (tile.bottom - tile.top);
        const float source[4] = {0, 0, float(tile.right - tile.left), float(tile.bottom - tile.top)};
        float corners[8];
        place(left, top, corners);
        place(right, top, corners + 2);
        place(right, bottom, corners + 4);
        place(left, bottom, corners + 6);
        gDevice->drawSprite(texture, source, corners, argb);
    }
}

void CGraphics::drawSegments(const std::vector<float>& segments, uint32_t abgr, float width, const RECT* clip)
{
    // segments: x1, y1, x2, y2 per segment
    std::vector<float> triangles;
    // Four floats of a segment become twelve, six vertices of two.
    triangles.reserve(segments.size() * 3);
    for (size_t i = 0; i + 3 < segments.size(); i += 4)
    {
        float x1 = segments[i];
        float y1 = segments[i + 1];
        float x2 = segments[i + 2];
        float y2 = segments[i + 3];
        // Trims the local copies of the end points, before appendSegment gives the line its width;
        // the caller's list stays unchanged.
        if (clip && !clipLineToRect(*clip, x1, y1, x2, y2))
            continue;
        appendSegment(triangles, x1, y1, x2, y2, width);
    }
    if (triangles.empty() || !applyScissor(nullptr))
        return;
    // Callers check m_line and gDevice first, since neither is tested here. The whole list goes
    // out in one call with one colour.
    gDevice->drawTriangles(triangles.data(), int(triangles.size() / 2), lineColorToArgb(abgr));
}

void CGraphics::drawLine(int x1, int y1, int x2, int y2, uint32_t abgr, float width, const RECT* clip)
{
    if (!m_line || !gDevice || width <= 0)
        return;
    drawSegments({float(x1), float(y1), float(x2), float(y2)}, abgr, width, clip);
}

void CGraphics::drawPolyline(const SPoint* points, int count, uint32_t abgr, float width, const RECT* clip)
{
    if (!m_line || !gDevice || !points || count < 2 || width <= 0)
        return;
    // count points give count - 1 segments; the line is not closed unless the last point repeats
    // the first.
    std::vector<float> segments;
    for (int i = 1; i < count; ++i)
    {
        const float segment[4] = {float(points[i - 1].x), float(points[i - 1].y), float(points[i].x),
                                  float(points[i].y)};
        segments.insert(segments.end(), segment, segment + 4);
    }
    drawSegments(segments, abgr, width, clip);
}

void CGraphics::drawRectangle(int left, int top, int right, int bottom, uint32_t abgr, bool filled)
{
    if (!m_line || !gDevice)
        return;
    if (filled)
    {
        // The area between the edges, as one quad: the same pixels as a line of the rectangle's height.
        if (top == bottom || left == right || !applyScissor(nullptr))
            return;
        // Sorting the edges lets a filled rectangle be given with its sides swapped. There is no
        // half-unit shift here: edges 0 and 10 cover pixels 0 to 9.
        float l = float(std::min(left, right));
        float r = float(std::max(left, right));
        float t = float(std::min(top, bottom));
        float b = float(std::max(top, bottom));
        const float quad[12] = {l, t, r, t, r, b, l, t, r, b, l, b};
        gDevice->drawTriangles(quad, 6, lineColorToArgb(abgr));
        return;
    }
    if (right == left || bottom == top)
        return;
    // Right and bottom are exclusive, so a rectangle (0, 0, 10, 5) has its outline on columns 0
    // and 9 and rows 0 and 4, the outermost pixels of the filled form.
    const SPoint strip[5] = {
        {left, top}, {left, bottom - 1}, {right - 1, bottom - 1}, {right - 1, top}, {left, top}};
    drawPolyline(strip, 5, abgr, 1.0f, nullptr);
}

void CGraphics::drawEllipse(int x1, int y1, int x2, int y2, uint32_t abgr, float width, const RECT* clip)
{
    if (!m_line || !gDevice || width <= 0)
        return;
    float rx = std::abs(x1 - x2) / 2.0f;
    float ry = std::abs(y1 - y2) / 2.0f;
    // A third of the larger radius, kept between 20 and 40 chords: radius 90 gives 30, radius 30
    // gives 20 and radius 300 gives 40.
    int n = std::clamp(int(std::max(rx, ry)) / 3, 20, 40);
    int cx = (x1 + x2) / 2;
    int cy = (y1 + y2) / 2;
    drawSegments(arcSegments(float(cx), float(cy), rx, ry, 0.0f, kTwoPi, n), abgr, width, clip);
}

void CGraphics::drawArc(int cx, int cy, int radius, float startAngle, float endAngle, uint32_t abgr,
                        float width, const RECT* clip)
{
    if (!m_line || !gDevice || radius <= 0 || width <= 0)
        return;
    // An arc passing the top has an end angle below its start; one added turn makes the sweep
    // positive. From three quarters to one quarter of a turn, the sweep is half a turn.
    if (startAngle > endAngle)
        endAngle += kTwoPi;
    float sweep = endAngle - startAngle;
    // A full circle gets a third of the radius in chords and a part of it proportionally fewer,
    // but at least 10: radius 90 gives 30 for the full turn and 15 for half.
    int n = std::max(int(sweep / kTwoPi * 100 * (radius / 3) / 100), 10);
    drawSegments(arcSegments(float(cx), float(cy), float(radius), float(radius), startAngle, sweep, n), abgr,
                 width, clip);
}

uint32_t parseColor(const char* text, bool swap)
{
    unsigned value = 0;
    if (text)
    {
        if (*text == '#')
            ++text;
        // Null, empty or non-hexadecimal text ends as 0, which the next step makes opaque black.
        if (std::sscanf(text, "%x", &value) != 1)
            value = 0;
    }
    // The test is on the value, not the number of digits, so eight digits with an alpha of 00 also
    // come out opaque.
    if (value < 0x1000000)
        value |= 0xff000000u;
    // Alpha and green stay in place: "#80ff0000" becomes 0x800000ff.
    if (swap)
        value = (value & 0xff00ff00u) | (value & 0xff) << 16 | (value >> 16 & 0xff);
    return value;
}

uint32_t contrastColor(uint32_t colour)
{
    // A weighted brightness from 0 to 252 that ignores alpha. Full green alone gives 255 * 150 >>
    // 8 = 149, which is over the threshold and so gets black.
    uint32_t level = (((colour >> 8 & 255) * 150) >> 8) + (((colour >> 16 & 255) * 29) >> 8) +
                     (((colour & 255) * 76) >> 8);
    return level < 64 ? 0x7fffffffu : 0x7f000000u;
}

uint32_t lineColorToArgb(uint32_t abgr)
{
    // Red and blue change places: 0x000000ff becomes 0xffff0000, opaque because its top byte was
    // 0.
    uint32_t argb = (abgr & 0xff00ff00u) | (abgr & 0xff) << 16 | (abgr >> 16 & 0xff);
    if ((argb >> 24) == 0)
        argb |= 0xff000000u;
    return argb;
}

int lineOutCode(float x, float y, const RECT& rect)
{
    // One bit a side: 1 left, 2 right, 4 below, 8 above, so a corner region has two. Points
    // exactly on an edge count as inside, the right and bottom edges included.
    int code = 0;
    if (x < rect.left)
        code |= 1;
    else if (x > rect.right)
        code |= 2;
    if (y > rect.bottom)
        code |= 4;
    else if (y < rect.top)
        code |= 8;
    return code;
}

bool clipLineToRect(const RECT& rect, float& x1, float& y1, float& x2, float& y2)
{
    int code1 = lineOutCode(x1, y1, rect);
    int code2 = lineOutCode(x2, y2, rect);
    // Each pass moves one outside end onto an edge it lies beyond. The limit guarantees an end to
    // the loop even if rounding keeps leaving a point just outside.
    for (int guard = 0; guard < 8; ++guard)
    {
        if (!(code1 | code2))
            return true;
        // A shared bit means both ends lie beyond the same edge. The end points may already have
        // been moved when this returns false, so callers should not use them then.
        if (code1 & code2)
            return false;
        int out = code1 ? code1 : code2;
        float x = 0;
        float y = 0;
        // The divisions cannot be by zero: the ends share no bit, so just one of them is beyond
        // the chosen edge and their coordinates differ. With a left edge of 0, (-50, 50) to (50,
        // 50) has its first end moved to (0, 50).
        if (out & 8)
        {
            x = x1 + (x2 - x1) * (rect.top - y1) / (y2 - y1);
            y = float(rect.top);
        }
        else if (out & 4)
        {
            x = x1 + (x2 - x1) * (rect.bottom - y1) / (y2 - y1);
            y = float(rect.bottom);
        }
        else if (out & 2)
        {
            y = y1 + (y2 - y1) * (rect.right - x1) / (x2 - x1);
            x = float(rect.right);
        }
        else
        {
            y = y1 + (y2 - y1) * (rect.left - x1) / (x2 - x1);
            x = float(rect.left);
        }
        if (out == code1)
        {
            x1 = x;
            y1 = y;
            code1 = lineOutCode(x1, y1, rect);
        }
        else
        {
            x2 = x;
            y2 = y;
            code2 = lineOutCode(x2, y2, rect);
        }
    }
    return !(code1 | code2);
}

bool createPolygonMask(const std::vector<SPoint>& points, SPolygonMask& mask)
{
    // Emptied first, so a false return leaves a mask that covers nothing.
    deletePolygonMask(mask);
    if (points.size() < 3)
        return false;
    RECT bounds{points[0].x, points[0].y, points[0].x, points[0].y};
    for (const SPoint& p : points)
    {
        bounds.left = std::min(bounds.left, p.x);
        bounds.top = std::min(bounds.top, p.y);
        bounds.right = std::max(bounds.right, p.x);
        bounds.bottom = std::max(bounds.bottom, p.y);
    }
    // Worked out wide: the bounds end one past the last point, and points far apart would overflow the
    // offsets below.
    const int64_t right = int64_t(bounds.right) + 1;
    const int64_t bottom = int64_t(bounds.bottom) + 1;
    const int64_t width = right - bounds.left;
    const int64_t height = bottom - bounds.top;
    // Tested before the narrowing to int and the allocation. The side limits come before the
    // product, which keeps the multiplication itself from overflowing.
    if (right > std::numeric_limits<int>::max() || bottom > std::numeric_limits<int>::max() ||
        width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels)
        return false;
    bounds.right = int(right);
    bounds.bottom = int(bottom);
    mask.bounds = bounds;
    mask.width = int(width);
    mask.height = int(height);
    mask.pixels.assign(size_t(width * height), 0);
    const size_t count = points.size();
    // Even-odd fill: a pixel is inside when its centre lies left of an odd number of edge crossings.
    std::vector<double> crossings;
    for (int y = 0; y < mask.height; ++y)
    {
        // Points have whole coordinates, so a row's centre line never runs through one. Each row
        // of the closed outline therefore has an even number of crossings, and they pair up.
        double cy = y + 0.5;
        crossings.clear();
        for (size_t i = 0; i < count; ++i)
        {
            const SPoint& a = points[i];
            const SPoint& b = points[(i + 1) % count];
            double ay = a.y - bounds.top;
            double by = b.y - bounds.top;
            // An edge counts when its ends lie on different sides of the row's centre. Horizontal
            // edges never do, so by - ay is not zero in the division.
            if ((ay <= cy && by > cy) || (by <= cy && ay > cy))
                crossings.push_back((a.x - bounds.left) + (cy - ay) * (b.x - a.x) / (by - ay));
        }
        std::sort(crossings.begin(), crossings.end());
        for (size_t i = 0; i + 1 < crossings.size(); i += 2)
        {
            // Rounding selects pixels whose centre lies from the first crossing up to, but not
            // including, the second: crossings at 1.2 and 4.0 fill pixels 1 to 3.
            int from = std::max(0, int(std::ceil(crossings[i] - 0.5)));
            int to = std::min(mask.width, int(std::ceil(crossings[i + 1] - 0.5)));
            for (int x = from; x < to; ++x)
                mask.pixels[size_t(y) * mask.width + x] = 255;
        }
    }
    // The one-pixel outline, end points included.
    for (size_t i = 0; i < count; ++i)
    {
        // Bresenham's line from each point to the next, the last joining the first. It also marks
        // the bottom row and right column that the fill leaves out; the bounds reach one past the
        // largest point, so these writes stay inside the mask.
        int x0 = points[i].x - bounds.left;
        int y0 = points[i].y - bounds.top;
        int x1 = points[(i + 1) % count].x - bounds.left;
        int y1 = points[(i + 1) % count].y - bounds.top;
        int dx = std::abs(x1 - x0);
        int dy = -std::abs(y1 - y0);
        int sx = x0 < x1 ? 1 : -1;
        int sy = y0 < y1 ? 1 : -1;
        int error = dx + dy;
        for (;;)
        {
            mask.pixels[size_t(y0) * mask.width + x0] = 255;
            // Tested after the pixel is set, so two equal neighbouring points still mark one pixel
            // and end at once.
            if (x0 == x1 && y0 == y1)
                break;
            int e2 = 2 * error;
            if (e2 >= dy)
            {
                error += dy;
                x0 += sx;
            }
            if (e2 <= dx)
            {
                error += dx;
                y0 += sy;
            }
        }
    }
    return true;
}

void deletePolygonMask(SPolygonMask& mask)
{
    // Bounds, sizes and pixels are reset together; with width and height at 0, covers() is false
    // everywhere.
    mask = SPolygonMask();
}
