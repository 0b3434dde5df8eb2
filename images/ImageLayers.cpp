// The pixel work of the image value: strokes into the mask and drawing, the anti-aliased ink line, the
// overlay that views draw, and growing a drawing that has no picture under it. Every operation locks only
// the part of a layer it touches, so only the tiles under a stroke are uploaded again.
#include "images/ImageValue.h"

#include "base/Session.h"
#include "base/Util.h"
#include "database/DataBaseNode.h"
#include "protocol/NetManager.h"
#include "render/Bitmap.h"
#include "render/Graphics.h"

#include <algorithm>
#include <cstdlib>

namespace
{
struct SLinePlot
{
    CBitmap* bitmap = nullptr;
    int value = 0;
    ELinePlot mode = ELinePlot::Ink;
};
SLinePlot gLinePlot;

void shadePixel(CBitmap& bitmap, int x, int y)
{
    uint32_t pixel = bitmap.getPixel(x, y, true);
    uint32_t a = pixel >> 24;
    uint32_t r = (pixel >> 16) & 0xff;
    uint32_t g = (pixel >> 8) & 0xff;
    uint32_t b = pixel & 0xff;
    if (a == 0)
    {
        bitmap.setPixel(x, y, 64u << 24);
        return;
    }
    if (a == 255)
    {
        uint32_t luminance = (b * 29 >> 8) + (r * 76 >> 8) + (g * 150 >> 8);
        auto shade = [luminance](uint32_t c)
        { return luminance < 64 ? (c * 192 + 16320) >> 8 : c * 192 >> 8; };
        r = shade(r);
        g = shade(g);
        b = shade(b);
    }
    else
    {
        r = r * 192 >> 8;
        g = g * 192 >> 8;
        b = b * 192 >> 8;
        a = std::min(255u, a + 64);
    }
    bitmap.setPixel(x, y, a << 24 | r << 16 | g << 8 | b);
}

void plotLinePixel(int x, int y, int weight)
{
    CBitmap& bitmap = *gLinePlot.bitmap;
    if (x < 0 || y < 0 || x >= bitmap.getWidth() || y >= bitmap.getHeight())
        return;
    if (gLinePlot.mode == ELinePlot::GridShade)
    {
        shadePixel(bitmap, x, y);
        return;
    }
    int alpha = bitmap.getAlpha(x, y) + ((255 - weight) * gLinePlot.value >> 8);
    bitmap.setAlpha(x, y, uint8_t(std::min(255, alpha)));
}

RECT polygonBounds(const std::vector<SStrokePoint>& points)
{
    RECT box{points[0].x, points[0].y, points[0].x, points[0].y};
    for (const SStrokePoint& p : points)
    {
        box.left = std::min(box.left, p.x);
        box.top = std::min(box.top, p.y);
        box.right = std::max(box.right, p.x);
        box.bottom = std::max(box.bottom, p.y);
    }
    return box;
}
} // namespace

void drawAntialiasedLine(int x0, int y0, int x1, int y1, int value, CBitmap& bitmap, ELinePlot mode)
{
    gLinePlot = {&bitmap, value, mode};
    bool lockedHere = false;
    if (!bitmap.isLocked())
    {
        RECT box{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1) + 2, std::max(y0, y1) + 2};
        if (!bitmap.lock(&box))
            return;
        lockedHere = true;
    }
    if (y0 > y1)
    {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    int x = x0;
    int y = y0;
    plotLinePixel(x, y, 0);
    int dx = std::abs(x1 - x0);
    int xdir = x1 >= x0 ? 1 : -1;
    int dy = y1 - y0;
    if (dy == 0)
    {
        for (int i = 0; i < dx; ++i)
            plotLinePixel(x += xdir, y, 0);
    }
    else if (dx == 0)
    {
        for (int i = 0; i < dy; ++i)
            plotLinePixel(x, ++y, 0);
    }
    else if (dx == dy)
    {
        for (int i = 0; i < dx; ++i)
            plotLinePixel(x += xdir, ++y, 0);
    }
    else if (dy > dx)
    {
        uint32_t adjust = (uint32_t(dx) << 16) / uint32_t(dy);
        uint32_t accumulator = 0;
        for (int i = 0; i < dy - 1; ++i)
        {
            uint32_t next = (accumulator + adjust) % 65535;
            if (next <= accumulator)
                x += xdir;
            accumulator = next;
            ++y;
            int weight = int(accumulator >> 8);
            plotLinePixel(x, y, weight);
            plotLinePixel(x + xdir, y, weight ^ 255);
        }
    }
    else
    {
        uint32_t adjust = (uint32_t(dy) << 16) / uint32_t(dx);
        uint32_t accumulator = 0;
        for (int i = 0; i < dx - 1; ++i)
        {
            uint32_t next = (accumulator + adjust) % 65535;
            if (next <= accumulator)
                ++y;
            accumulator = next;
            x += xdir;
            int weight = int(accumulator >> 8);
            plotLinePixel(x, y, weight);
            plotLinePixel(x, y + 1, weight ^ 255);
        }
    }
    if (lockedHere)
        bitmap.unlock();
}

void CImageValue::applyPolygon(const CImageStroke& stroke, CBitmap& layer)
{
    uint8_t alpha = 0;
    if (stroke.isMask() && (stroke.m_mode == 0 || stroke.m_mode == 1))
        alpha = stroke.m_mode == 0 ? 255 : 0;
    else if (!stroke.isMask() && stroke.m_mode == 1)
        alpha = 0;
    else
        return;
    if (stroke.m_points.size() < 3)
        return;
    // Corners beyond the layer are pulled to just outside it, so the rasterisation never outgrows the layer
    // (rectangles keep exactly what they cover).
    std::vector<SPoint> points;
    points.reserve(stroke.m_points.size());
    for (const SStrokePoint& p : stroke.m_points)
        points.push_back(
            SPoint{std::clamp(p.x, -1, layer.getWidth()), std::clamp(p.y, -1, layer.getHeight())});
    SPolygonMask polygon;
    if (!createPolygonMask(points, polygon))
        return;
    RECT area = polygon.bounds;
    area.left = std::max(area.left, 0);
    area.top = std::max(area.top, 0);
    area.right = std::min(area.right, layer.getWidth());
    area.bottom = std::min(area.bottom, layer.getHeight());
    if (area.left < area.right && area.top < area.bottom && layer.lock(&area))
    {
        for (int y = area.top; y < area.bottom; ++y)
            for (int x = area.left; x < area.right; ++x)
                if (polygon.covers(x - polygon.bounds.left, y - polygon.bounds.top))
                    layer.setAlpha(x, y, alpha);
        layer.unlock();
    }
    deletePolygonMask(polygon);
}

bool CImageValue::waitsForPicture(const CImageStroke& stroke, std::vector<CImageStroke>& queue,
                                  EImageLayer layer)
{
    if (queue.size() < kMaxQueuedStrokes)
    {
        queue.push_back(stroke);
        return true;
    }
    // No more strokes wait: a client asks for the host's layer, which holds them all; the host loads its
    // layers, which takes the waiting strokes, and then this one.
    if (isClientSide())
    {
        requestLayerSnapshot(layer);
        return true;
    }
    loadLayers();
    return !m_base;
}

void CImageValue::applyStroke(const CImageStroke& stroke)
{
    // A client whose layer is on its way from the host keeps what arrives after the host announced it, to
    // apply over it; what came before is in the snapshot already, or the host sends it again.
    const EImageLayer target =
        stroke.isMask() && !stroke.isFreehand() ? EImageLayer::Mask : EImageLayer::Drawing;
    const CDrawingChange change(*this, target == EImageLayer::Drawing);
    if (isClientSide())
    {
        SLayerRequest& request = layerRequest(target);
        if (request.asked)
        {
            if (request.announced && request.kept.size() < kMaxQueuedStrokes)
                request.kept.push_back(stroke);
            else if (request.announced)
            {
                // More than a snapshot's worth of strokes: a fresh snapshot holds them all.
                request = SLayerRequest{};
                requestLayerSnapshot(target);
            }
            return;
        }
    }
    if (!stroke.isMask())
    {
        if (!m_base && !m_baseName.empty() &&
            waitsForPicture(stroke, m_queuedDrawingStrokes, EImageLayer::Drawing))
            return;
        if (!m_drawing)
        {
            // A client without the drawing asks for the host's: the host applied this stroke before it
            // passed it on, so the snapshot holds it.
            if (isClientSide())
            {
                requestLayerSnapshot(EImageLayer::Drawing);
                return;
            }
            // The first ink on an image makes its drawing.
            createDrawingLayer();
            if (!m_drawing)
                return;
        }
    }
    else
    {
        if (!m_base && waitsForPicture(stroke, m_queuedMaskStrokes, EImageLayer::Mask))
            return;
        if (!m_mask)
            createMaskLayer();
    }
    if (!isClientSide())
        noteHostStroke(stroke);
    if (stroke.isFreehand())
    {
        if (!m_drawing || stroke.m_points.size() < 2)
            return;
        // One lock over the whole stroke's box, so each touched tile is read and uploaded once.
        RECT box = polygonBounds(stroke.m_points);
        box.right += 2;
        box.bottom += 2;
        if (!m_drawing->lock(&box))
            return;
        for (size_t i = 0; i + 1 < stroke.m_points.size(); ++i)
        {
            int value = i < stroke.m_weights.size() ? std::clamp(stroke.m_weights[i], 0, 255) : 255;
            const SStrokePoint& a = stroke.m_points[i];
            const SStrokePoint& b = stroke.m_points[i + 1];
            drawAntialiasedLine(a.x, a.y, b.x, b.y, value, *m_drawing, ELinePlot::Ink);
        }
        m_drawing->unlock();
        // Ink from another user arrives while nothing else moves: the views show it now.
        redrawViews();
        return;
    }
    CBitmap* layer = stroke.isMask() ? m_mask.get() : m_drawing.get();
    if (!layer)
        return;
    applyPolygon(stroke, *layer);
    if (stroke.isMask())
    {
        updateMaskVisibility();
        // Only the stroke's box of the overlay changes.
        RECT box = polygonBounds(stroke.m_points);
        SImageRect part{box.left, box.top, box.right + 1, box.bottom + 1};
        rebuildOverlayArea(&part);
    }
    else
        redrawViews();
}

void CImageValue::rebuildOverlay()
{
    rebuildOverlayArea(nullptr);
}

void CImageValue::rebuildOverlayArea(const SImageRect* part)
{
    if (m_overlay && (m_overlay->getWidth() != m_width || m_overlay->getHeight() != m_height))
        m_overlay.reset();
    if (!m_overlay)
    {
        if (m_width <= 0 || m_height <= 0)
            return;
        // The overlay is the picture as shown, of the size of the base or drawing that counts already.
        auto overlay = std::make_unique<CBitmap>();
        if (!overlay->create(m_width, m_height, false, true, EBitmapCharge::CopyOfCounted))
            return;
        m_overlay = std::move(overlay);
        part = nullptr;
    }
    // The area (right and bottom exclusive) within the picture; a stroke's area leaves the rest alone.
    RECT area{0, 0, m_width, m_height};
    if (part)
    {
        area.left = std::max(area.left, part->left);
        area.top = std::max(area.top, part->top);
        area.right = std::min(area.right, part->right);
        area.bottom = std::min(area.bottom, part->bottom);
        if (area.left >= area.right || area.top >= area.bottom)
            return;
    }
    CBitmap& overlay = *m_overlay;
    if (!overlay.lock(&area))
        return;
    bool maskLocked = m_mask && m_mask->lock(&area);
    bool baseLocked = m_base && m_base->lock(&area);
    if (baseLocked && (maskLocked || m_maskName.empty()))
    {
        for (int y = area.top; y < area.bottom; ++y)
            for (int x = area.left; x < area.right; ++x)
                overlay.setPixel(x, y, 0xff000000u | m_base->getPixel(x, y, false));
    }
    else
        overlay.clearLocked();
    if (maskLocked)
    {
        // The host sees what it hides, dimmed.
        bool host = isHostSide();
        for (int y = area.top; y < area.bottom; ++y)
            for (int x = area.left; x < area.right; ++x)
            {
                uint8_t a = m_mask->getAlpha(x, y);
                overlay.setAlpha(x, y, host && a < 96 ? 96 : a);
            }
    }
    if (m_clientViewOn && !isHostSide())
    {
        const SImageRect& v = m_clientView;
        for (int y = area.top; y < area.bottom; ++y)
            for (int x = area.left; x < area.right; ++x)
                if (y < v.top || y > v.bottom || x < v.left || x > v.right)
                    overlay.setAlpha(x, y, 0);
    }
    int s = m_gridSize;
    if (s > 0)
    {
        int ox = m_gridOffsetX;
        int oy = m_gridOffsetY;
        if (m_gridType == 0)
        {
            for (int y = oy; y < area.bottom; y += s)
                if (y >= area.top)
                    for (int x = area.left; x < area.right; ++x)
                        shadePixel(overlay, x, y);
            for (int x = ox; x < area.right; x += s)
                if (x >= area.left)
                    for (int y = area.top; y < area.bottom; ++y)
                        if ((y - oy) % s != 0)
                            shadePixel(overlay, x, y);
        }
        else
        {
            SHexDimensions hex = computeHexElementDimensions(s);
            int a = hex.a;
            int b = hex.b;
            // A line away from the area would only plot pixels that are not locked.
            auto line = [&overlay, &area](int x0, int y0, int x1, int y1)
            {
                if (std::max(x0, x1) + 1 < area.left || std::min(x0, x1) > area.right ||
                    std::max(y0, y1) + 1 < area.top || std::min(y0, y1) > area.bottom)
                    return;
                drawAntialiasedLine(x0, y0, x1, y1, 64, overlay, ELinePlot::GridShade);
            };
            int height = m_height;
            int width = m_width;
            if (a >= 1 && m_gridType == 1)
            {
                for (int y = oy - s; y < height; y += s)
                    for (int x = ox - 6 * a; x < width; x += 6 * a)
                    {
                        line(x, y, x + 2 * a, y);
                        line(x + 2 * a, y, x + 3 * a, y + b);
                        line(x + 2 * a, y, x + 3 * a, y - b);
                        line(x + 3 * a, y - b, x + 5 * a, y - b);
                        line(x, y, x - a, y + b);
                        line(x - a, y + b, x, y + 2 * b);
                    }
            }
            else if (a >= 1 && m_gridType == 2)
            {
                for (int y = oy - 6 * a; y < height; y += 6 * a)
                    for (int x = ox - 2 * s; x < width; x += s)
                    {
                        line(x, y, x + b, y - a);
                        line(x + b + 1, y - a, x + 2 * b + 1, y);
                        line(x + 2 * b + 1, y, x + 2 * b + 1, y + 2 * a);
                        line(x + 2 * b, y + 2 * a, x + b, y + 3 * a);
                        line(x + 2 * b + 1, y + 2 * a, x + 3 * b + 1, y + 3 * a);
                        line(x + 3 * b + 1, y + 3 * a, x + 3 * b + 1, y + 5 * a);
                    }
            }
        }
    }
    if (maskLocked)
        m_mask->unlock();
    if (baseLocked)
        m_base->unlock();
    overlay.unlock();
    redrawViews();
}

void CImageValue::resizeDrawing(int left, int top, int right, int bottom)
{
    const CDrawingChange change(*this, true);
    if (!m_drawing)
        createDrawingLayer();
    if (!m_drawing)
        return;
    markNodeModified();
    int width = m_drawing->getWidth() + left + right;
    int height = m_drawing->getHeight() + top + bottom;
    auto grown = std::make_unique<CBitmap>();
    if (!grown->create(width, height, false, false))
        return;
    if (grown->lock() && m_drawing->lock())
    {
        grown->clearLocked();
        for (int y = 0; y < m_drawing->getHeight(); ++y)
            for (int x = 0; x < m_drawing->getWidth(); ++x)
                grown->setAlpha(x + left, y + top, m_drawing->getAlpha(x, y));
        m_drawing->unlock();
        grown->unlock();
    }
    else
    {
        grown->unlock();
        return;
    }
    m_drawing = std::move(grown);
    m_width = width;
    m_height = height;
    m_clientView.left += left;
    m_clientView.right += left;
    m_clientView.top += top;
    m_clientView.bottom += top;
    // The grid stays where it was on the picture; the offsets stay in 0 .. size - 1.
    if (m_gridSize > 0)
    {
        m_gridOffsetX = gridOffsetInRange(m_gridOffsetX + left, m_gridSize);
        m_gridOffsetY = gridOffsetInRange(m_gridOffsetY + top, m_gridSize);
    }
    rebuildOverlay();
    if (!isClientSide())
    {
        deleteLayerFile(m_drawingName, "drawings/");
        m_drawingName = std::string("drawings/drawing_") + makeUniqueTimeStamp() + ".png";
        notifyImageChanged();
    }
    notifyDrawingSizeChanged();
}
