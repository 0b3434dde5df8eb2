// Which textures share the pending draw call. Both drawing backends batch by this one rule, so that the
// recorder counts the draw calls the OpenGL backend submits: up to kMaxTextures textures of small quads
// share a call; a large quad gets a call of its own unless its texture is the only one already pending.
#pragma once

#include <algorithm>
#include <cstdint>

namespace qmplat
{
// The area of the box around count (x, y) points.
inline float boundsArea(const float* points, int count)
{
    float minX = points[0], maxX = points[0], minY = points[1], maxY = points[1];
    for (int i = 1; i < count; ++i)
    {
        minX = std::min(minX, points[2 * i]);
        maxX = std::max(maxX, points[2 * i]);
        minY = std::min(minY, points[2 * i + 1]);
        maxY = std::max(maxY, points[2 * i + 1]);
    }
    return (maxX - minX) * (maxY - minY);
}

class CTextureBatch
{
public:
    static constexpr int kMaxTextures = 16;
    static constexpr float kSmallQuadArea = 64 * 64;

    int count() const { return m_count; }
    uint32_t texture(int slot) const { return m_textures[slot]; }
    void reset()
    {
        m_count = 0;
        m_large = false;
    }

    // The slot of the texture for a draw covering area; calls submit() first when the pending batch must
    // go out before this draw can join (the batch is then reset here).
    template <class Submit> int slotFor(uint32_t texture, float area, Submit&& submit)
    {
        int found = -1;
        for (int i = 0; i < m_count && found < 0; ++i)
            if (m_textures[i] == texture)
                found = i;
        if (area > kSmallQuadArea)
        {
            if (m_count > 1 || (m_count == 1 && found != 0))
                submitAndReset(submit);
            m_textures[0] = texture;
            m_count = 1;
            m_large = true;
            return 0;
        }
        if (found >= 0)
            return found;
        if (m_large || m_count == kMaxTextures)
            submitAndReset(submit);
        m_textures[m_count] = texture;
        return m_count++;
    }

private:
    template <class Submit> void submitAndReset(Submit& submit)
    {
        submit();
        reset();
    }

    uint32_t m_textures[kMaxTextures] = {};
    int m_count = 0;
    bool m_large = false;
};

} // namespace qmplat
