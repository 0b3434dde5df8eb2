// One edit of an image layer as it travels between peers: masking or revealing a polygon of the mask,
// inking a freehand line into the drawing or erasing a polygon of it.
#pragma once

#include <cstdint>
#include <vector>

class CNetMessage;

enum class EImageLayer : int32_t
{
    Drawing = 0,
    Mask = 1,
};

enum class EStrokeShape : int32_t
{
    Freehand = 0,
    Polygon = 1,
};

struct SStrokePoint
{
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const SStrokePoint&) const = default;
};

class CImageStroke
{
public:
    // Far more than any gesture; a count above it marks the message bad before anything is allocated.
    static constexpr uint32_t kMaxPoints = 8192;
    // Pictures are at most 32768 pixels wide: coordinates beyond this, or freehand ink longer than
    // kMaxInkSteps pixel steps in all, are a hostile stroke (each step is a loop pass).
    static constexpr int32_t kMaxCoordinate = 65536;
    static constexpr int64_t kMaxInkSteps = int64_t(1) << 22;

    // Mask: 1 hides, 0 reveals. Drawing: 1 erases, 0 draws.
    int32_t m_layer = 0;
    int32_t m_shape = 0;
    int32_t m_mode = 0;
    std::vector<SStrokePoint> m_points;
    // Freehand only: the ink strength (0-255) of the segment that starts at the point of the same index.
    std::vector<int32_t> m_weights;

    bool isMask() const { return m_layer == int32_t(EImageLayer::Mask); }
    bool isFreehand() const { return m_shape == int32_t(EStrokeShape::Freehand); }

    // Layer, shape, mode, the counted points and, for freehand strokes, the counted weights.
    void write(CNetMessage& message) const;
    // False (and nothing kept) for a payload that ends early or counts more than it can hold.
    bool read(CNetMessage& message);
};
