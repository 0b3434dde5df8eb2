/*
 * Turns one stroke into a run of integers for the wire and back. Both directions walk the fields
 * in the same order, and the shape, sent before the points, tells them whether weights follow.
 * Reading fills a local stroke and moves it into the object as its last step, so a refused payload
 * leaves the object as it was.
 */
#include "images/ImageStroke.h"

#include "protocol/NetMessage.h"

#include <algorithm>
#include <cstdlib>

void CImageStroke::write(CNetMessage& message) const
{
    message.writeInt(m_layer);
    message.writeInt(m_shape);
    message.writeInt(m_mode);
    message.writeInt(int32_t(m_points.size()));
    for (const SStrokePoint& p : m_points)
    {
        message.writeInt(p.x);
        message.writeInt(p.y);
    }
    if (isFreehand())
    {
        message.writeInt(int32_t(m_weights.size()));
        for (int32_t weight : m_weights)
            message.writeInt(weight);
    }
}

bool CImageStroke::read(CNetMessage& message)
{
    CImageStroke stroke;
    stroke.m_layer = message.readInt();
    stroke.m_shape = message.readInt();
    stroke.m_mode = message.readInt();
    // Each point takes eight bytes: a count that the rest of the payload cannot hold is a lie.
    uint32_t count = message.readCount(kMaxPoints);
    if (message.isBad() || uint64_t(count) * 8 > message.getPayloadLength() - message.getReadPosition())
        return false;
    stroke.m_points.resize(count);
    for (SStrokePoint& p : stroke.m_points)
    {
        p.x = message.readInt();
        p.y = message.readInt();
    }
    if (stroke.isFreehand())
    {
        uint32_t weights = message.readCount(kMaxPoints);
        if (message.isBad() || uint64_t(weights) * 4 > message.getPayloadLength() - message.getReadPosition())
            return false;
        stroke.m_weights.resize(weights);
        for (int32_t& weight : stroke.m_weights)
            weight = message.readInt();
    }
    if (message.isBad())
        return false;
    int64_t steps = 0;
    for (size_t i = 0; i < stroke.m_points.size(); ++i)
    {
        const SStrokePoint& p = stroke.m_points[i];
        if (p.x < -kMaxCoordinate || p.x > kMaxCoordinate || p.y < -kMaxCoordinate || p.y > kMaxCoordinate)
            return false;
        // Ink cost is the longer axis of each segment: from (0, 0) to (30, -40) adds 40 steps,
        // while a polygon adds none. The range check above comes first, which keeps the
        // differences within 131072 and out of overflow.
        if (i > 0 && stroke.isFreehand())
            steps +=
                std::max(std::abs(p.x - stroke.m_points[i - 1].x), std::abs(p.y - stroke.m_points[i - 1].y));
    }
    if (steps > kMaxInkSteps)
        return false;
    *this = std::move(stroke);
    return true;
}
