/*
 * Each call of resolve copies the centres and radii of the moving bodies into m_active, sorts cell
 * keys that refer to them, and looks for partners in the nine cells around each body. separate
 * corrects an overlapping pair immediately and keeps the copied centres in step, so later pairs
 * work with the moved positions. Pushed bodies are put back inside their area once, after the last
 * pair.
 */
#include "chat/DieContacts.h"

#include "chat/DieBody.h"
#include "render/DieGeometry.h"

#include <algorithm>
#include <cmath>

namespace
{
// Cells are as wide as the largest contact distance (two of the largest die spheres).
constexpr float kCellSize = 1.6f;
constexpr int64_t kCellBias = 1 << 20;

uint64_t cellKey(int64_t ix, int64_t iy)
{
    // The bias keeps both halves non-negative, even for the neighbour of an edge cell: index -1
    // becomes 1048575, and the lowest one asked for, -1048575, becomes 1.
    return uint64_t(ix + kCellBias) << 32 | uint64_t(iy + kCellBias);
}

int64_t cellOf(float v)
{
    // Far-off or broken coordinates share the edge cells rather than overflow.
    const float c = std::clamp(v / kCellSize, -float(kCellBias - 2), float(kCellBias - 2));
    return int64_t(std::floor(c));
}

void shiftBody(CDieBody& body, const Vec3& shift)
{
    for (Vec3& p : body.positions())
        p += shift;
    body.setCentre(body.centre() + shift);
    body.updateWorldMatrix();
}

// A push may carry corners past a wall or the floor: they go back onto it, as the walls would put them.
void keepInside(CDieBody& body)
{
    const DieArea area = body.boundingArea();
    // Corners are clamped one by one and may move by different amounts, so the centre is computed
    // anew below instead of being shifted. Heights above the floor are negative, hence the upper
    // limit of 0 for z.
    for (Vec3& p : body.positions())
    {
        p.x = std::max(area.left, std::min(p.x, area.right));
        p.y = std::max(area.bottom, std::min(p.y, area.top));
        p.z = std::min(p.z, 0.0f);
    }
    body.computeCentre();
    body.updateWorldMatrix();
}

Vec3 meanVelocity(const CDieBody& body)
{
    Vec3 sum;
    for (const Vec3& v : body.velocities())
        sum += v;
    return sum * (1.0f / float(std::max<size_t>(body.velocities().size(), 1)));
}
} // namespace

void CDieContacts::resolve(const std::vector<CDieBody*>& bodies)
{
    m_contacts = 0;
    m_active.clear();
    m_cells.clear();
    for (CDieBody* body : bodies)
    {
        if (body == nullptr || body->isHeld() || body->isSettled() || body->vertexCount() == 0)
            continue;
        const Vec3& c = body->centre();
        // A centre that is not finite would spread to every partner through the push.
        if (!isFinite(c))
            continue;
        m_active.push_back({body, c.x, c.y, c.z, std::fabs(body->solid().restHeight), false});
    }
    for (int i = 0; i < int(m_active.size()); ++i)
        m_cells.push_back({cellKey(cellOf(m_active[i].x), cellOf(m_active[i].y)), i});
    std::sort(m_cells.begin(), m_cells.end(),
              [](const SEntry& a, const SEntry& b)
              { return a.key < b.key || (a.key == b.key && a.body < b.body); });

    for (const SEntry& entry : m_cells)
    {
        SActive& a = m_active[entry.body];
        const int64_t ix = cellOf(a.x), iy = cellOf(a.y);
        for (int64_t dx = -1; dx <= 1; ++dx)
            for (int64_t dy = -1; dy <= 1; ++dy)
            {
                const uint64_t key = cellKey(ix + dx, iy + dy);
                auto it = std::lower_bound(m_cells.begin(), m_cells.end(), key,
                                           [](const SEntry& e, uint64_t k) { return e.key < k; });
                // Both bodies of a pair find each other; taking only the higher index resolves the
                // pair once.
                for (; it != m_cells.end() && it->key == key; ++it)
                    if (it->body > entry.body)
                        separate(a, m_active[it->body]);
            }
    }
    for (SActive& a : m_active)
        if (a.pushed)
            keepInside(*a.body);
}

void CDieContacts::separate(SActive& a, SActive& b)
{
    Vec3 d(b.x - a.x, b.y - a.y, b.z - a.z);
    const float reach = a.radius + b.radius;
    const float distance = length(d);
    if (distance >= reach)
        return;
    ++m_contacts;
    a.pushed = b.pushed = true;
    Vec3 n = normalize(d);
    // Coinciding centres give no direction, so the x axis stands in for it.
    if (length(n) == 0)
        n = Vec3(1, 0, 0);
    // Each body takes half of the overlap: with a reach of 1.0 and a distance of 0.8, both move by
    // 0.1.
    const Vec3 push = n * ((reach - distance) * 0.5f);
    shiftBody(*a.body, -push);
    shiftBody(*b.body, push);
    a.x -= push.x;
    a.y -= push.y;
    a.z -= push.z;
    b.x += push.x;
    b.y += push.y;
    b.z += push.z;

    // Equal masses: each body takes half of the approaching speed back, less what the contact keeps.
    const float approach = dot(meanVelocity(*b.body) - meanVelocity(*a.body), n);
    if (approach >= 0)
        return;
    // approach is negative here. At -2 the factor is -1.3, so a loses 1.3 along n and b gains 1.3:
    // the pair then separates at 0.6, which is 0.3 of the closing speed.
    const Vec3 impulse = n * (approach * 0.5f * (1 + kRestitution));
    for (Vec3& v : a.body->velocities())
        v += impulse;
    for (Vec3& v : b.body->velocities())
        v -= impulse;
}
