// The view of an image inside an image control: zoom, scroll and the pending pan, the limits that keep
// the zoomed image over the control, and the mapping between control and image coordinates.
#pragma once

#include "base/Rect.h"
#include "windows/MouseTarget.h"

#include <cstdint>

class CImageViewport
{
public:
    // Zoom percent limits: the lower keeps every division by the zoom defined; the upper keeps the zoomed
    // image size inside 32-bit pixels for the largest maps.
    static constexpr int kMinZoomPercent = 1;
    static constexpr int kMaxZoomPercent = 3200;

    // A zoom percent from any outside source (scripts, saved state, peers), brought into the limits.
    static int sanitizeZoomPercent(double percent);
    // A view offset from any outside source: non-finite values give the fallback, the rest is truncated
    // and brought into a range that sums of offsets cannot overflow.
    static int sanitizeOffset(double value, int fallback);

    void setControlSize(int width, int height);
    void setImageSize(int width, int height);
    int controlWidth() const { return m_width; }
    int controlHeight() const { return m_height; }
    int imageWidth() const { return m_imageWidth; }
    int imageHeight() const { return m_imageHeight; }

    int scrollX() const { return m_scrollX; }
    int scrollY() const { return m_scrollY; }
    int panX() const { return m_panX; }
    int panY() const { return m_panY; }
    int zoomPercent() const { return m_zoomPercent; }
    float zoom() const { return m_zoom; }
    bool isPanning() const { return m_panning; }
    UiPoint anchor() const { return m_anchor; }

    // Sets the zoom last asked for, raised to the least that covers the control, and keeps the scroll inside
    // the zoomed image; true when the zoom changed. Nothing while the image has no size.
    bool clamp();
    // Changes the zoom by step percent points about a control point, which keeps the image point under it.
    void zoomBy(int step, UiPoint point);
    void beginPan(UiPoint point);
    void updatePan(UiPoint start, UiPoint current);
    void commitPan();
    // Scroll bars and scrollers: adds to the pending pan within the pan limits.
    void addPan(int dx, int dy);
    void setViewpoint(int x, int y, int zoomPercent);
    void setViewpointCenter(int imageX, int imageY, int zoomPercent);
    // A saved view: the scroll and the zoom factor.
    void restore(int scrollX, int scrollY, float zoom);
    // A view left as it was without a clamp (a script's raw values, tests).
    void setScroll(int x, int y);

    // The image origin relative to the control's top-left corner.
    UiPoint origin() const { return {m_scrollX + m_panX, m_scrollY + m_panY}; }
    // A control point as an image point of a stroke or outline (signed 16-bit values).
    UiPoint controlToImage(UiPoint control) const;
    // A desktop point relative to the control at controlOrigin, kept inside the control, less the pan.
    UiPoint toControlPoint(UiPoint desktop, UiPoint controlOrigin) const;
    // The visible part of the image in image coordinates.
    RECT viewRect() const;
    // Content width, position x, view width, content height, position y, view height.
    void scrollState(int out[6]) const;

    // The navigator's preview of a picture (desktop rectangle) for a control at controlRect (desktop) and
    // the frame of the visible part inside it; returns the preview scale.
    float navigatorLayout(int pictureWidth, int pictureHeight, const RECT& controlRect, RECT& preview,
                          RECT& frame) const;
    // Centres the view on the image point under a desktop point of the preview.
    void moveNavigatorView(UiPoint desktop, const RECT& preview, float scale);
    void setPanning(bool panning) { m_panning = panning; }

private:
    int clampPan(int scroll, int pan, int imageSize, int viewSize) const;
    void setZoomPercent(int percent);

    int m_width = 0;
    int m_height = 0;
    int m_imageWidth = 0;
    int m_imageHeight = 0;
    int m_scrollX = 0;
    int m_scrollY = 0;
    int m_panX = 0;
    int m_panY = 0;
    int m_zoomPercent = 100;
    float m_zoom = 1.0f;
    // The zoom last asked for (by the user, a script or a saved view), before any raise by clamp().
    int m_askedZoomPercent = 100;
    bool m_panning = false;
    UiPoint m_anchor;
};
