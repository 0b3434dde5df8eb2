/*
 * Turns a pointer's start and end points, type and curves into something that can be drawn and hit
 * with the mouse. For drawing, buildShape maps the geometry to screen pixels and breaks it into
 * strokes, which draw paints twice, first as a wide outline and then in the owner's colour.
 * hitDistance works on the unmapped picture geometry instead, but shares the corner, curve and
 * cone angle helpers with buildShape, so a change to a shape usually concerns both. The distance
 * from start to end sets the size: the radius of circle and cone, and half the side of the square.
 */
#include "images/PointerInstance.h"

#include "content/DistanceSettings.h"
#include "images/PointerContainer.h"
#include "render/Bitmap.h"
#include "render/Graphics.h"

#include <algorithm>
#include <cmath>

namespace
{
// Pairs a name, as found in a pointer's custom type or the distance settings, with the full
// opening angle; users halve it to get each side.
struct SConeAngle
{
    const char* name;
    double radians;
};
// The last value is twice the arctangent of 0.5: at length 1 the cone reaches 0.5 to each side,
// which makes it 1 wide.
constexpr SConeAngle kConeAngles[] = {
    {"180", 3.141592653589793}, {"120", 2.0943951023931953}, {"90", 1.5707963267948966},
    {"60", 1.0471975511965976}, {"45", 0.7853981633974483},  {"30", 0.5235987755982988},
    {"5E", 0.9272952079772949}, // a cone as wide as it is long
};

// The name must match exactly. On a miss radians is left untouched, so the caller can try another
// name with the same variable.
bool findConeAngle(const std::string& name, double& radians)
{
    for (const SConeAngle& angle : kConeAngles)
        if (name == angle.name)
        {
            radians = angle.radians;
            return true;
        }
    return false;
}

double length(double dx, double dy)
{
    return std::sqrt(dx * dx + dy * dy);
}

// The square's corners around the centre c with half side r, facing the direction of theta.
std::vector<SPointerPoint> squareCorners(double cx, double cy, double theta, int r)
{
    // The corners come in drawing order, so each one and the next share a side. For theta 0 they
    // are top left, top right, bottom right and bottom left, each r away from the centre in x and
    // y, giving a side of 2r.
    double s = std::sin(theta);
    double c = std::cos(theta);
    return {{int(cx + (s - c) * r), int(cy - (c + s) * r)},
            {int(cx + (c + s) * r), int(cy + (s - c) * r)},
            {int(cx + (c - s) * r), int(cy + (c + s) * r)},
            {int(cx - (c + s) * r), int(cy + (c - s) * r)}};
}

// Samples of a custom shape's cubic curve in its power form; n within 1 .. 50.
std::vector<std::pair<double, double>> sampleCurve(const CPointerInstance::SCurve& curve, int divisor)
{
    const float* x = curve.x;
    const float* y = curve.y;
    // The path through the four control points is at least as long as the curve and far cheaper to
    // measure, so it decides the number of steps. A length of 137 with divisor 10 gives 13
    // segments and 14 points.
    double polygon = length(x[1] - x[0], y[1] - y[0]) + length(x[2] - x[1], y[2] - y[1]) +
                     length(x[3] - x[2], y[3] - y[2]);
    // The lower bound of 1 keeps the division by n valid for a tiny curve and guarantees two
    // points; the upper bound limits the work for a huge one.
    int n = std::clamp(int(polygon) / divisor, 1, 50);
    // Coefficients of a*t^3 + b*t^2 + c*t + x[0]. At t = 0 this is x[0], and at t = 1 everything
    // but x[3] cancels out, so the samples start and end on the outer control points.
    double ax = x[3] - 3 * x[2] + 3 * x[1] - x[0];
    double bx = 3 * x[2] - 6 * x[1] + 3 * x[0];
    double cx = 3 * x[1] - 3 * x[0];
    double ay = y[3] - 3 * y[2] + 3 * y[1] - y[0];
    double by = 3 * y[2] - 6 * y[1] + 3 * y[0];
    double cy = 3 * y[1] - 3 * y[0];
    std::vector<std::pair<double, double>> points;
    for (int k = 0; k <= n; ++k)
    {
        double t = double(k) / n;
        points.emplace_back(((ax * t + bx) * t + cx) * t + x[0], ((ay * t + by) * t + cy) * t + y[0]);
    }
    return points;
}
} // namespace

// Splits the plane into three zones: before a, beside the segment, and beyond b. For a (0,0) and b
// (10,0), the point (4,3) lies beside it at distance 3, and (13,4) lies beyond b at distance 5.
int segmentDistance(SPointerPoint a, SPointerPoint b, SPointerPoint p)
{
    double abx = b.x - a.x;
    double aby = b.y - a.y;
    // A negative dot product puts p before a. Equal end points are handled here too, because the
    // division by the segment's length below would otherwise be by zero.
    if (a == b || (p.x - a.x) * abx + (p.y - a.y) * aby < 0)
        return int(length(p.x - a.x, p.y - a.y));
    // Beside the segment, the cross product divided by the length is the perpendicular distance.
    if ((p.x - b.x) * -abx + (p.y - b.y) * -aby >= 0)
        return int(std::fabs(abx * (a.y - p.y) - aby * (a.x - p.x)) / length(abx, aby));
    return int(length(p.x - b.x, p.y - b.y));
}

double CPointerInstance::getConeAngle() const
{
    double radians = 0.0;
    if (!m_customType.empty() && findConeAngle(m_customType, radians))
        return radians;
    // Reached for an empty custom type and for one that is not in the table. The setting is looked
    // up in the same table, so an unknown name there ends at the right angle below.
    if (findConeAngle(gDistanceSettings.m_defaultConeAngle, radians))
        return radians;
    return 1.5707963267948966;
}

int CPointerInstance::hitDistance(SPointerPoint p) const
{
    SPointerPoint s = start();
    SPointerPoint e = end();
    int r = int(length(e.x - s.x, e.y - s.y));
    // The type is stored as received or loaded, without a range check. A value outside the
    // enumeration matches no case and ends at the 10000 below.
    switch (EPointerType(m_type))
    {
    case EPointerType::Arrow:
        return segmentDistance(s, e, p);
    case EPointerType::Circle:
    {
        // Near means near the centre or near the rim, not merely inside. With radius 50, a point
        // 30 from the centre is at distance 20, and one 48 away is at distance 2.
        int d = int(length(p.x - s.x, p.y - s.y));
        return std::min(d, std::abs(r - d));
    }
    case EPointerType::Cone:
    {
        // Swapping the arguments and negating y gives an angle clockwise from up, since y grows
        // downwards on the screen: an end point straight to the right yields pi/2. The sine then
        // belongs to x and the negated cosine to y.
        double theta = std::atan2(double(e.x - s.x), double(-(e.y - s.y)));
        double half = getConeAngle() / 2;
        double a1 = theta - half;
        double a2 = theta + half;
        SPointerPoint edge1{int(s.x + std::sin(a1) * r), int(s.y - std::cos(a1) * r)};
        SPointerPoint edge2{int(s.x + std::sin(a2) * r), int(s.y - std::cos(a2) * r)};
        int best = std::min(segmentDistance(s, edge1, p), segmentDistance(s, edge2, p));
        double phi = std::atan2(double(p.x - s.x), double(-(p.y - s.y)));
        if (a1 <= phi && phi <= a2)
            best = std::min(best, std::abs(r - int(length(p.x - s.x, p.y - s.y))));
        return best;
    }
    case EPointerType::Rectangle:
    {
        double theta = std::atan2(double(e.x - s.x), double(-(e.y - s.y)));
        std::vector<SPointerPoint> c = squareCorners(s.x + 1, s.y + 2, theta, r);
        // The centre counts as part of the shape, so the square can also be picked there and not
        // only along its sides.
        int best = int(length(p.x - s.x, p.y - s.y));
        for (int i = 0; i < 4; ++i)
            best = std::min(best, segmentDistance(c[i], c[(i + 1) % 4], p));
        return best;
    }
    case EPointerType::Custom:
    {
        int best = 10000;
        for (const SCurve& curve : m_curves)
        {
            // Coarser sampling than in buildShape, with divisor 10 instead of 5: picking needs
            // less precision than drawing.
            auto samples = sampleCurve(curve, 10);
            for (size_t i = 0; i + 1 < samples.size(); ++i)
                best = std::min(best,
                                segmentDistance({int(samples[i].first), int(samples[i].second)},
                                                {int(samples[i + 1].first), int(samples[i + 1].second)}, p));
        }
        // Both end points count as well, which leaves a custom pointer reachable even when it has
        // no curves.
        best = std::min(best, int(length(p.x - s.x, p.y - s.y)));
        return std::min(best, int(length(p.x - e.x, p.y - e.y)));
    }
    }
    return 10000;
}

std::vector<SPointerStroke> CPointerInstance::buildShape(const SPointerView& view) const
{
    // Scales first and then shifts: with zoom 1.5 and originX 20, picture x 100 lands on screen x
    // 170.
    auto map = [&view](double x, double y) {
        return SPointerPoint{int(x * view.zoom + view.originX), int(y * view.zoom + view.originY)};
    };
    SPointerPoint s = map(m_startX, m_startY);
    SPointerPoint e = map(m_endX, m_endY);
    int dx = e.x - s.x;
    int dy = e.y - s.y;
    // Measured between the mapped points, so the radius already includes the zoom.
    int r = int(length(dx, dy));
    std::vector<SPointerStroke> shape;
    auto polyline = [&shape](std::vector<SPointerPoint> points)
    {
        SPointerStroke stroke;
        stroke.points = std::move(points);
        shape.push_back(std::move(stroke));
    };
    switch (EPointerType(m_type))
    {
    case EPointerType::Arrow:
    {
        polyline({s, e});
        SPointerStroke head;
        head.kind = SPointerStroke::EKind::Arrowhead;
        head.centreX = e.x;
        head.centreY = e.y;
        // atan2(dy, dx) counts from the x axis; the quarter turn makes it count from up. An arrow
        // to the right gets about pi/2, one pointing straight up about 0.
        head.angle1 = float(std::atan2(double(dy), double(dx)) + 1.5708);
        shape.push_back(head);
        break;
    }
    case EPointerType::Circle:
    {
        SPointerStroke circle;
        circle.kind = SPointerStroke::EKind::Ellipse;
        circle.centreX = s.x;
        circle.centreY = s.y;
        circle.radius = r;
        shape.push_back(circle);
        break;
    }
    case EPointerType::Cone:
    {
        double theta = std::atan2(double(dx), double(-dy));
        double half = getConeAngle() / 2;
        double a1 = theta - half;
        double a2 = theta + half;
        SPointerStroke arc;
        arc.kind = SPointerStroke::EKind::Arc;
        arc.centreX = s.x;
        arc.centreY = s.y;
        arc.radius = r;
        arc.angle1 = float(a1);
        arc.angle2 = float(a2);
        shape.push_back(arc);
        // The arc has no straight sides, so two lines from the tip to its ends complete the
        // outline.
        polyline({s, {int(s.x + std::sin(a1) * r), int(s.y - std::cos(a1) * r)}});
        polyline({s, {int(s.x + std::sin(a2) * r), int(s.y - std::cos(a2) * r)}});
        break;
    }
    case EPointerType::Rectangle:
    {
        std::vector<SPointerPoint> corners = squareCorners(s.x, s.y, std::atan2(double(dx), double(-dy)), r);
        // A polyline does not close itself; repeating the first corner draws the fourth side.
        corners.push_back(corners[0]);
        polyline(corners);
        break;
    }
    case EPointerType::Custom:
    {
        // The last two points of the last curve, kept beyond the loop because they give the
        // arrowhead its place and direction.
        SPointerPoint last{};
        SPointerPoint beforeLast{};
        for (const SCurve& curve : m_curves)
        {
            std::vector<SPointerPoint> points;
            // Sampled in picture pixels and mapped afterwards, so the number of segments does not
            // depend on the zoom.
            for (const auto& [x, y] : sampleCurve(curve, 5))
                points.push_back(map(x, y));
            if (points.size() >= 2)
            {
                last = points.back();
                beforeLast = points[points.size() - 2];
            }
            polyline(std::move(points));
        }
        // Without curves both points would still be (0,0), and the head would appear in the corner
        // of the screen.
        if (m_endArrowhead && !m_curves.empty())
        {
            SPointerStroke head;
            head.kind = SPointerStroke::EKind::Arrowhead;
            head.centreX = last.x;
            head.centreY = last.y;
            head.angle1 = float(std::atan2(double(last.x - beforeLast.x), double(-(last.y - beforeLast.y))));
            shape.push_back(head);
        }
        break;
    }
    }
    // Only the highlighted pointer shows handles, one at each end. They come last and so are
    // painted over the other strokes of their pass.
    if (view.hovered == this)
        for (SPointerPoint at : {s, e})
        {
            SPointerStroke handle;
            handle.kind = SPointerStroke::EKind::Handle;
            handle.centreX = at.x;
            handle.centreY = at.y;
            shape.push_back(handle);
        }
    return shape;
}

void CPointerInstance::draw(CGraphics& graphics, const SPointerView& view) const
{
    // Drops whatever the top byte holds and makes the colour opaque: red, stored as 0x000000FF,
    // becomes 0xFF0000FF. For the arrowhead, swapped turns that into 0xFFFF0000.
    uint32_t base = (getPointerColor(m_owner) & 0x00FFFFFFu) | 0xFF000000u;
    uint32_t outline = contrastColor(base);
    // The arrowhead bitmap is tinted 0xAARRGGBB: red and blue change places.
    auto swapped = [](uint32_t c) { return (c & 0xFF00FF00u) | (c & 0xFFu) << 16 | (c >> 16 & 0xFFu); };
    RECT clip{view.clipLeft, view.clipTop, view.clipRight, view.clipBottom};
    std::vector<SPointerStroke> shape = buildShape(view);
    CBitmap* arrowhead = ensureArrowheadBitmap();
    // All outlines are painted before any colour, so the outline of one stroke cannot cover the
    // colour of another. Widths 4 and 2 leave a rim of one pixel on each side.
    for (int pass = 0; pass < 2; ++pass)
    {
        uint32_t colour = pass == 0 ? outline : base;
        float width = pass == 0 ? 4.0f : 2.0f;
        for (const SPointerStroke& stroke : shape)
            switch (stroke.kind)
            {
            case SPointerStroke::EKind::Polyline:
            {
                std::vector<SPoint> points;
                for (const SPointerPoint& p : stroke.points)
                    points.push_back(SPoint{p.x, p.y});
                graphics.drawPolyline(points.data(), int(points.size()), colour, width, &clip);
                break;
            }
            case SPointerStroke::EKind::Ellipse:
                graphics.drawEllipse(stroke.centreX - stroke.radius, stroke.centreY - stroke.radius,
                                     stroke.centreX + stroke.radius, stroke.centreY + stroke.radius, colour,
                                     width, &clip);
                break;
            case SPointerStroke::EKind::Arc:
                graphics.drawArc(stroke.centreX, stroke.centreY, stroke.radius, stroke.angle1, stroke.angle2,
                                 colour, width, &clip);
                break;
            case SPointerStroke::EKind::Arrowhead:
                // Without the bitmap the head is left out and the rest of the pointer is still
                // drawn.
                if (arrowhead)
                {
                    int w = arrowhead->getWidth();
                    int h = arrowhead->getHeight();
                    // Half the size is subtracted to centre the bitmap on the point. The outline
                    // is the same bitmap enlarged to 1.25 and moved one pixel up and left: with
                    // width 16 and centre 100, the colour pass draws at 92 and the outline at 91.
                    int shift = pass == 0 ? 1 : 0;
                    graphics.drawBitmapRotated(arrowhead, stroke.centreX - w / 2 - shift,
                                               stroke.centreY - h / 2 - shift, pass == 0 ? 1.25f : 1.0f,
                                               stroke.angle1, swapped(colour), &clip);
                }
                break;
            case SPointerStroke::EKind::Handle:
            {
                int half = pass == 0 ? 5 : 4;
                // drawRectangle is given no clip here, unlike the other calls, so the handle is
                // cut to the clip area by hand. One that lies wholly outside ends up with left >=
                // right or top >= bottom and is skipped.
                int left = std::max(stroke.centreX - half, clip.left);
                int top = std::max(stroke.centreY - half, clip.top);
                int right = std::min(stroke.centreX + half, clip.right);
                int bottom = std::min(stroke.centreY + half, clip.bottom);
                if (left < right && top < bottom)
                    graphics.drawRectangle(left, top, right, bottom, colour, true);
                break;
            }
            }
    }
}
