/*
 * Works out where a zoomed image sits over its control and converts points between the two. The
 * image origin is the committed scroll plus a pending pan, which updatePan() and addPan() change,
 * commitPan() folds into the scroll and the viewpoint setters discard. The zoom in effect is kept
 * apart from the one last asked for, as clamp() may raise it. The size setters and restore() do
 * not apply the limits, so clamp() has to follow them.
 */
#include "images/ImageViewport.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Offsets stay far enough inside int32 that a scroll plus a pan plus a control position cannot overflow.
constexpr double kOffsetLimit = 1 << 28;

// Truncation toward zero that saturates instead of leaving the int range.
int truncated(double value)
{
    // NaN fails the comparison, so the negated test catches it too and the cast below never meets
    // a value int cannot hold.
    if (!(value > -2147483648.0))
        return std::numeric_limits<int>::min();
    return value < 2147483647.0 ? int(value) : std::numeric_limits<int>::max();
}
} // namespace

int CImageViewport::sanitizeZoomPercent(double percent)
{
    // std::clamp would let NaN through to the int conversion.
    if (!std::isfinite(percent))
        return 100;
    return int(std::clamp(percent, double(kMinZoomPercent), double(kMaxZoomPercent)));
}

int CImageViewport::sanitizeOffset(double value, int fallback)
{
    if (!std::isfinite(value))
        return fallback;
    return int(std::clamp(value, -kOffsetLimit, kOffsetLimit));
}

void CImageViewport::setControlSize(int width, int height)
{
    m_width = std::max(0, width);
    m_height = std::max(0, height);
}

void CImageViewport::setImageSize(int width, int height)
{
    m_imageWidth = std::max(0, width);
    m_imageHeight = std::max(0, height);
}

void CImageViewport::setZoomPercent(int percent)
{
    m_zoomPercent = std::clamp(percent, kMinZoomPercent, kMaxZoomPercent);
    m_zoom = float(m_zoomPercent) / 100.0f;
    m_askedZoomPercent = m_zoomPercent;
}

bool CImageViewport::clamp()
{
    if (m_imageWidth <= 0 || m_imageHeight <= 0)
        return false;
    // The zoom is worked out afresh from the one last asked for: a zoom raised to cover a small picture
    // (a stand-in shown until the real picture arrives) comes down again once the picture is larger.
    const float before = m_zoom;
    m_zoomPercent = m_askedZoomPercent;
    m_zoom = float(m_zoomPercent) / 100.0f;
    // The larger ratio covers both sides: a 400 x 400 image in an 800 x 600 control needs max(2,
    // 1.5), a zoom of 200 percent.
    const float least =
        std::max(float(m_width) / float(m_imageWidth), float(m_height) / float(m_imageHeight));
    if (m_zoom < least)
    {
        // Set directly, since setZoomPercent() would overwrite the zoom asked for and cap the
        // factor.
        m_zoom = least;
        m_zoomPercent = truncated(double(least) * 100.0);
        // A fitting zoom above the upper limit (a tiny image in a large control) is kept as it is.
        m_zoomPercent = std::max(m_zoomPercent, kMinZoomPercent);
    }
    bool changed = m_zoom != before;
    auto limit = [](int& scroll, int imageSize, float zoom, int viewSize)
    {
        if (scroll > 0)
        {
            scroll = 0;
            return;
        }
        // A 1000 pixel image at zoom 2 in an 800 pixel view overflows by 1200, so the scroll stays
        // within -1200 to 0.
        const int overflow = std::max(0, truncated(double(imageSize) * zoom) - viewSize);
        scroll = std::max(scroll, -overflow);
    };
    limit(m_scrollX, m_imageWidth, m_zoom, m_width);
    limit(m_scrollY, m_imageHeight, m_zoom, m_height);
    return changed;
}

void CImageViewport::zoomBy(int step, UiPoint point)
{
    const float oldZoom = m_zoom;
    commitPan();
    setZoomPercent(m_zoomPercent + step);
    // With scroll -100, point 300 and the zoom going from 1 to 2, (-100 - 300) * 2 + 300 gives
    // -500, and image point 400 stays under the point. The pan had to be committed first, as the
    // formula reads the scroll alone.
    m_scrollX = sanitizeOffset(std::trunc(double(m_scrollX - point.x) * m_zoom / oldZoom) + point.x, 0);
    m_scrollY = sanitizeOffset(std::trunc(double(m_scrollY - point.y) * m_zoom / oldZoom) + point.y, 0);
    clamp();
}

void CImageViewport::beginPan(UiPoint point)
{
    m_anchor = point;
    m_panning = true;
}

// Returns the part of the pan that fits. With scroll -100, 2000 pixels of content and a view of
// 800, a pan of 250 would reach 150, is held at 0 and comes back as 100.
int CImageViewport::clampPan(int scroll, int pan, int imageSize, int viewSize) const
{
    const int content = truncated(double(imageSize) * m_zoom);
    // Smaller content may move within the free space instead. Either way low is not above high,
    // which std::clamp requires.
    const int low = viewSize < content ? viewSize - content : 0;
    const int high = viewSize < content ? 0 : viewSize - content;
    return std::clamp(scroll + pan, low, high) - scroll;
}

void CImageViewport::updatePan(UiPoint start, UiPoint current)
{
    // Replaces the pending pan with the whole distance from start, so repeated calls in one drag
    // do not add up.
    m_panX = clampPan(m_scrollX, current.x - start.x, m_imageWidth, m_width);
    m_panY = clampPan(m_scrollY, current.y - start.y, m_imageHeight, m_height);
    m_anchor = current;
}

void CImageViewport::commitPan()
{
    m_scrollX += m_panX;
    m_scrollY += m_panY;
    m_panX = 0;
    m_panY = 0;
    m_panning = false;
}

void CImageViewport::addPan(int dx, int dy)
{
    m_panX = clampPan(m_scrollX, m_panX + dx, m_imageWidth, m_width);
    m_panY = clampPan(m_scrollY, m_panY + dy, m_imageHeight, m_height);
}

void CImageViewport::setViewpoint(int x, int y, int zoomPercent)
{
    m_scrollX = sanitizeOffset(x, 0);
    m_scrollY = sanitizeOffset(y, 0);
    setZoomPercent(zoomPercent);
    m_panX = 0;
    m_panY = 0;
    clamp();
}

void CImageViewport::setViewpointCenter(int imageX, int imageY, int zoomPercent)
{
    setZoomPercent(zoomPercent);
    // Needs the new zoom already set. Image x 500 at zoom 2 in an 800 pixel control gives -(1000 -
    // 400) = -600, which puts it at 400, the middle.
    m_scrollX = sanitizeOffset(-std::trunc(double(imageX) * m_zoom - m_width / 2), 0);
    m_scrollY = sanitizeOffset(-std::trunc(double(imageY) * m_zoom - m_height / 2), 0);
    m_panX = 0;
    m_panY = 0;
    clamp();
}

void CImageViewport::restore(int scrollX, int scrollY, float zoom)
{
    m_scrollX = sanitizeOffset(scrollX, 0);
    m_scrollY = sanitizeOffset(scrollY, 0);
    setZoomPercent(std::isfinite(zoom) ? sanitizeZoomPercent(double(zoom) * 100.0) : 100);
    m_panX = 0;
    m_panY = 0;
}

void CImageViewport::setScroll(int x, int y)
{
    m_scrollX = x;
    m_scrollY = y;
}

UiPoint CImageViewport::controlToImage(UiPoint control) const
{
    const int16_t offsetX = int16_t(m_scrollX + m_panX);
    const int16_t offsetY = int16_t(m_scrollY + m_panY);
    return {int16_t(truncated((control.x - offsetX) / double(m_zoom))),
            int16_t(truncated((control.y - offsetY) / double(m_zoom)))};
}

UiPoint CImageViewport::toControlPoint(UiPoint desktop, UiPoint controlOrigin) const
{
    // The inner max keeps the range valid for an empty control. Subtracting the pan can still take
    // the result outside: x 10 with a pan of 30 gives -20.
    const int x = std::clamp(desktop.x - controlOrigin.x, 0, std::max(0, m_width - 1));
    const int y = std::clamp(desktop.y - controlOrigin.y, 0, std::max(0, m_height - 1));
    return {x - m_panX, y - m_panY};
}

RECT CImageViewport::viewRect() const
{
    RECT rect;
    rect.left = truncated(-m_scrollX / double(m_zoom));
    rect.top = truncated(-m_scrollY / double(m_zoom));
    rect.right = truncated((m_width - m_scrollX) / double(m_zoom));
    rect.bottom = truncated((m_height - m_scrollY) / double(m_zoom));
    return rect;
}

void CImageViewport::scrollState(int out[6]) const
{
    out[0] = truncated(double(m_imageWidth) * m_zoom);
    out[1] = -(m_scrollX + m_panX);
    out[2] = m_width;
    out[3] = truncated(double(m_imageHeight) * m_zoom);
    out[4] = -(m_scrollY + m_panY);
    out[5] = m_height;
}

float CImageViewport::navigatorLayout(int pictureWidth, int pictureHeight, const RECT& controlRect,
                                      RECT& preview, RECT& frame) const
{
    preview = RECT();
    frame = RECT();
    if (pictureWidth <= 0 || pictureHeight <= 0)
        return 1.0f;
    // Fits the preview into 80 percent of the control: a 1600 x 800 picture in an 800 x 500
    // control takes min(0.4, 0.5) and becomes 640 x 320.
    const float scale =
        std::min(0.8f * float(m_width) / float(pictureWidth), 0.8f * float(m_height) / float(pictureHeight));
    const int previewWidth = truncated(double(pictureWidth) * scale);
    const int previewHeight = truncated(double(pictureHeight) * scale);
    preview.left = (controlRect.left + controlRect.right - previewWidth) / 2;
    preview.top = (controlRect.top + controlRect.bottom - previewHeight) / 2;
    preview.right = preview.left + previewWidth;
    preview.bottom = preview.top + previewHeight;
    frame.left = preview.left + truncated(-(m_scrollX + m_panX) / double(m_zoom) * scale);
    frame.top = preview.top + truncated(-(m_scrollY + m_panY) / double(m_zoom) * scale);
    // The extra pixel keeps the frame from having no width when the view is tiny in the preview.
    frame.right = frame.left + truncated(m_width * double(scale) / m_zoom) + 1;
    frame.bottom = frame.top + truncated(m_height * double(scale) / m_zoom) + 1;
    return scale;
}

void CImageViewport::moveNavigatorView(UiPoint desktop, const RECT& preview, float scale)
{
    m_panning = true;
    if (scale <= 0.0f)
        return;
    // At scale 0.5 and zoom 2, 200 pixels into the preview is 800 zoomed pixels; an 800 pixel
    // control then scrolls to 400 - 800 = -400.
    m_scrollX =
        sanitizeOffset((m_width >> 1) - std::trunc((desktop.x - preview.left) * double(m_zoom) / scale), 0);
    m_scrollY =
        sanitizeOffset((m_height >> 1) - std::trunc((desktop.y - preview.top) * double(m_zoom) / scale), 0);
    clamp();
}
