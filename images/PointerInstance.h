// One pointer on an image: an arrow, circle, cone, square or script-built shape that a user shows to the
// others, with its owner (an identity id, empty for the host), its id and its geometry in picture pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CGraphics;
class CPointerContainer;

enum class EPointerType : int32_t
{
    Arrow = 1,
    Circle = 2,
    Cone = 3,
    Rectangle = 4,
    Custom = 5,
};

struct SPointerPoint
{
    int x = 0;
    int y = 0;
    bool operator==(const SPointerPoint&) const = default;
};

// A view's mapping of picture points to the screen, and the pointer it highlights.
struct SPointerView
{
    float originX = 0.0f;
    float originY = 0.0f;
    float zoom = 1.0f;
    int clipLeft = 0;
    int clipTop = 0;
    int clipRight = 0;
    int clipBottom = 0;
    const class CPointerInstance* hovered = nullptr;
};

// A line or polyline of a pointer shape in screen pixels, drawn twice (rim, then colour).
struct SPointerStroke
{
    enum class EKind
    {
        Polyline,
        Ellipse,
        Arc,
        Arrowhead,
        Handle,
    };
    EKind kind = EKind::Polyline;
    std::vector<SPointerPoint> points;
    // Ellipse and arc: the centre and radius; arc: the angles (radians, clockwise from up). Arrowhead:
    // the centre and rotation.
    int centreX = 0;
    int centreY = 0;
    int radius = 0;
    float angle1 = 0.0f;
    float angle2 = 0.0f;
};

class CPointerInstance
{
public:
    struct SCurve
    {
        float x[4] = {};
        float y[4] = {};
    };

    explicit CPointerInstance(CPointerContainer& container) : m_container(container) {}
    virtual ~CPointerInstance() = default;
    CPointerInstance(const CPointerInstance&) = delete;
    CPointerInstance& operator=(const CPointerInstance&) = delete;

    // The cone's opening in radians: by the custom type's name, else the ruleset's default, else pi/2.
    double getConeAngle() const;
    // Distance in picture pixels from a picture point to the shape; 10000 for a type without a shape.
    int hitDistance(SPointerPoint p) const;
    // The shape in screen pixels as the view maps it (one pass; the draw runs it twice).
    std::vector<SPointerStroke> buildShape(const SPointerView& view) const;
    void draw(CGraphics& graphics, const SPointerView& view) const;

    CPointerContainer& getContainer() const { return m_container; }
    SPointerPoint start() const { return {m_startX, m_startY}; }
    SPointerPoint end() const { return {m_endX, m_endY}; }

    int32_t m_startX = 0;
    int32_t m_startY = 0;
    int32_t m_endX = 0;
    int32_t m_endY = 0;
    int32_t m_type = int32_t(EPointerType::Arrow);
    bool m_shapeDirty = true;
    std::string m_customType;
    std::vector<SCurve> m_curves;
    int32_t m_labelX = 0;
    int32_t m_labelY = 0;
    bool m_endArrowhead = false;
    std::string m_owner;
    int32_t m_id = 0;

private:
    CPointerContainer& m_container;
};

// Distance from p to the segment a-b, truncated to an integer.
int segmentDistance(SPointerPoint a, SPointerPoint b, SPointerPoint p);
