#include "chat/DieBody.h"

#include "render/DieGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace
{
constexpr float kStiffness = 0.3f;
constexpr float kDamping = 0.35f;
constexpr float kGravity = 0.011f;
constexpr float kDrag = 0.0005f;
constexpr float kBounce = 0.8f;
constexpr float kHardHitSpeed = 1.0f;

// The angle between two directions, from a dot product that rounding may push past +-1.
float angleFromDot(float d)
{
    return std::acos(std::clamp(d, -1.0f, 1.0f));
}

// The rotation that turns direction from onto direction to (both of unit length or zero).
Matrix4 rotationBetween(const Vec3& from, const Vec3& to)
{
    const float d = dot(from, to);
    const Vec3 axis = cross(from, to);
    if (length(axis) > 1e-6f)
        return Matrix4::rotationAxis(axis, angleFromDot(d));
    if (d >= 0)
        return Matrix4::identity();
    // Opposite directions: half a turn about any axis across them.
    Vec3 across = cross(from, Vec3(1, 0, 0));
    if (length(across) < 1e-3f)
        across = cross(from, Vec3(0, 1, 0));
    return Matrix4::rotationAxis(across, 3.14159265358979f);
}

// t of a wall crossing, kept within the step; zero when the particle does not move across the wall.
float crossingFraction(float distance, float speed)
{
    if (speed == 0)
        return 0;
    return std::clamp(distance / speed, 0.0f, 1.0f);
}
} // namespace

CDieBody::CDieBody(IDieBodyOwner* owner) : m_owner(owner) {}

const DieSolid& CDieBody::solid() const
{
    return dieSolid(m_type);
}

int CDieBody::initShape(EDieType type, uint32_t colour, uint32_t flags)
{
    m_type = type;
    const DieSolid& s = solid();
    m_positions.assign(s.vertexCount, Vec3());
    m_velocities.assign(s.vertexCount, Vec3());
    m_restLengths.clear();
    m_restLengths.reserve(s.pairCount);
    for (int i = 0; i < s.vertexCount; ++i)
        m_positions[i] = Vec3(s.vertex(i));
    for (int i = 0; i < s.vertexCount; ++i)
        for (int j = i + 1; j < s.vertexCount; ++j)
            m_restLengths.push_back(length(m_positions[j] - m_positions[i]));
    m_colour = colour;
    m_flags = flags;
    computeCentre();
    return 0;
}

void CDieBody::computeCentre()
{
    if (m_positions.empty())
        return;
    Vec3 sum;
    for (const Vec3& p : m_positions)
        sum += p;
    m_centre = sum * (1.0f / static_cast<float>(m_positions.size()));
}

void CDieBody::updateOrientation()
{
    computeCentre();
    m_orientation = Matrix4::identity();
    if (m_positions.empty())
        return;
    const DieSolid& s = solid();
    const Vec3 ref(s.vertex(s.referenceA));
    const Vec3 cur = m_positions[s.referenceA] - m_centre;
    const Matrix4 r1 = rotationBetween(normalize(ref), normalize(cur));
    m_orientation = m_orientation * r1;

    const Vec3 n = normalize(cur);
    const Vec3 refB = r1.transformNormal(Vec3(s.vertex(s.referenceB)));
    const Vec3 curB = m_positions[s.referenceB] - m_centre;
    const Vec3 projRef = normalize(refB - n * dot(refB, n));
    const Vec3 projCur = normalize(curB - n * dot(curB, n));
    float angle = angleFromDot(dot(projRef, projCur));
    if (dot(cur, cross(projRef, projCur)) < 0)
        angle = -angle;
    m_orientation = m_orientation * Matrix4::rotationAxis(cur, angle);
    updateWorldMatrix();
}

void CDieBody::updateWorldMatrix()
{
    m_world = m_orientation * Matrix4::translation(m_centre.x, m_centre.y, m_centre.z + solid().drawZOffset);
}

void CDieBody::rebuildVertices()
{
    const DieSolid& s = solid();
    for (int i = 0; i < vertexCount(); ++i)
        m_positions[i] = m_orientation.transformNormal(Vec3(s.vertex(i))) + m_centre;
}

void CDieBody::moveTo(float x, float y, float z)
{
    computeCentre();
    const Vec3 shift = Vec3(x, y, z) - m_centre;
    for (Vec3& p : m_positions)
        p += shift;
    updateOrientation();
}

void CDieBody::setRotation(float yaw, float pitch, float roll)
{
    m_orientation = Matrix4::rotationYawPitchRoll(yaw, pitch, roll);
    rebuildVertices();
    updateOrientation();
}

DieArea CDieBody::boundingArea() const
{
    if (m_confined || m_owner == nullptr)
        return m_ownArea;
    return m_owner->desktopArea();
}

void CDieBody::clampToArea()
{
    computeCentre();
    const DieArea area = boundingArea();
    // An area narrower than the inset keeps the die on its middle line rather than nowhere.
    const float left = area.left + 1, right = std::max(left, area.right - 1);
    const float bottom = area.bottom + 1, top = std::max(bottom, area.top - 1);
    m_centre.x = std::clamp(m_centre.x, left, right);
    m_centre.y = std::clamp(m_centre.y, bottom, top);
}

void CDieBody::stopMotion()
{
    std::fill(m_velocities.begin(), m_velocities.end(), Vec3());
}

void CDieBody::setHeld(bool on)
{
    m_held = on;
    m_settled = false;
}

void CDieBody::applyThrow(const Vec3& velocity, EDieSpin spin)
{
    m_settleChecks = 0;
    // Drawn from the orientation, so that every peer that builds this throw from its record draws the same.
    uint32_t hash = 2166136261u;
    for (float f : m_orientation.m)
    {
        uint32_t bits = 0;
        std::memcpy(&bits, &f, sizeof bits);
        hash = (hash ^ bits) * 16777619u;
    }
    m_sweepStart = vertexCount() > 0 ? int((hash ^ (hash >> 16)) % uint32_t(vertexCount())) : 0;
    Vec3 v = velocity;
    float speed = length(v);
    if (speed > kMaxThrowSpeed)
    {
        v = normalize(v) * kMaxThrowSpeed;
        speed = kMaxThrowSpeed;
    }
    computeCentre();
    for (Vec3& u : m_velocities)
        u += v;
    const Vec3 across(-v.y, v.x, 0);
    if (spin == EDieSpin::kRoll)
    {
        for (int i = 0; i < vertexCount(); ++i)
            m_velocities[i] += normalize(cross(m_positions[i] - m_centre, across)) * (speed * 2.5f);
    }
    else if (spin == EDieSpin::kTop)
    {
        for (int i = 0; i < vertexCount(); ++i)
        {
            const Vec3 w = normalize(cross(m_positions[i] - m_centre, across));
            m_velocities[i] = m_velocities[i] * 0.1f + w * (speed * 0.1f);
        }
        for (int i = 0; i < vertexCount(); ++i)
            m_velocities[i] += normalize(cross(m_positions[i] - m_centre, Vec3(0, 0, 1))) * (speed * 3);
    }
}

uint32_t CDieBody::collideVertex(int i, float keep, float dt)
{
    const DieArea area = boundingArea();
    const Vec3 u = m_velocities[i];
    Vec3& p = m_positions[i];
    Vec3& v = m_velocities[i];
    const float f = m_timeScale * dt;
    uint32_t mask = 0;
    bool hit = false;

    // One wall: axis 0..2 is the coordinate across it, t the crossing fraction, scale the first move's.
    auto bounce = [&](int axis, float t, float firstScale, EDieWallHit bit)
    {
        float* vc = &v.x;
        mask |= static_cast<uint32_t>(bit);
        if (std::fabs(vc[axis]) > kHardHitSpeed)
            mask |= static_cast<uint32_t>(EDieWallHit::kHard);
        p += u * (t * firstScale);
        for (int c = 0; c < 3; ++c)
            vc[c] = c == axis ? -vc[c] : vc[c] * keep;
        v *= kBounce;
        p += u * ((1 - t) * f);
        hit = true;
    };

    if (p.z + u.z > 0)
    {
        bounce(2, crossingFraction(-p.z, u.z), 1, EDieWallHit::kFloor);
        p.z = std::min(p.z, 0.0f);
    }
    if (p.y + u.y > area.top)
    {
        bounce(1, crossingFraction(area.top - p.y, u.y), f, EDieWallHit::kTop);
        p.y = std::min(p.y, area.top);
    }
    if (p.y + u.y < area.bottom)
    {
        bounce(1, crossingFraction(area.bottom - p.y, u.y), f, EDieWallHit::kBottom);
        p.y = std::max(p.y, area.bottom);
    }
    if (p.x + u.x < area.left)
    {
        bounce(0, crossingFraction(area.left - p.x, u.x), f, EDieWallHit::kLeft);
        p.x = std::max(p.x, area.left);
    }
    if (p.x + u.x > area.right)
    {
        bounce(0, crossingFraction(area.right - p.x, u.x), f, EDieWallHit::kRight);
        p.x = std::min(p.x, area.right);
    }
    if (!hit)
        p += u * f;
    else
    {
        // A particle that met two walls in one step moved twice; the floor and walls still hold it.
        p.x = std::clamp(p.x, area.left, std::max(area.left, area.right));
        p.y = std::clamp(p.y, area.bottom, std::max(area.bottom, area.top));
        p.z = std::min(p.z, 0.0f);
    }
    return mask;
}

void CDieBody::step(float dt)
{
    m_accumulator += m_timeScale;
    if (m_settled || m_positions.empty())
        return;
    if (m_held)
    {
        stopMotion();
        updateOrientation();
        return;
    }

    const int count = vertexCount();
    Vec3* pos = m_positions.data();
    Vec3* vel = m_velocities.data();
    const float* rest = m_restLengths.data();
    // The pairs are solved in place, so their order matters: each step runs them forward and then back
    // at half strength, which leaves no corner of the die favoured over another (one sweep in a fixed
    // order turns the die a little the same way every time, and some faces come up more often).
    auto solve = [pos, vel](int i, int j, float restLength)
    {
        const Vec3 d = pos[j] - pos[i];
        const float len = length(d);
        const Vec3 n = len > kMinDirectionLength ? d * (1.0f / len) : Vec3();
        const float e = (restLength - len) * kStiffness;
        const float a = dot(n, vel[i] - vel[j]);
        const Vec3 push = n * ((e + kDamping * a) * 0.5f);
        vel[i] -= push;
        vel[j] += push;
    };
    // Even so the order leaves a slight preference tied to the corners' numbering: the sweeps start at a
    // corner drawn per throw, so that it falls on other faces in every throw instead of on the same ones.
    const int start = m_sweepStart;
    auto pairAt = [count, start, rest, &solve](int i, int j)
    {
        int a = i + start < count ? i + start : i + start - count;
        int b = j + start < count ? j + start : j + start - count;
        if (a > b)
            std::swap(a, b);
        solve(a, b, rest[a * (2 * count - a - 1) / 2 + (b - a - 1)]);
    };
    for (int i = 0; i < count; ++i)
        for (int j = i + 1; j < count; ++j)
            pairAt(i, j);
    for (int i = count - 1; i >= 0; --i)
        for (int j = count - 1; j > i; --j)
            pairAt(i, j);

    float speedSum = 0;
    for (int i = 0; i < count; ++i)
        speedSum += length(vel[i]);
    const float keep = m_timeScale * dt * (speedSum / static_cast<float>(count) < 0.5f ? 0.5f : 1.0f);

    uint32_t mask = 0;
    const float gravity = m_timeScale * kGravity * dt;
    const float drag = 1 - m_timeScale * kDrag * dt;
    for (int i = 0; i < count; ++i)
    {
        vel[i].z += gravity;
        vel[i] *= drag;
        mask |= collideVertex(i, keep, dt);
    }
    updateOrientation();

    if (m_accumulator <= kTimeScale)
        return;
    m_accumulator -= kTimeScale;
    if (mask & static_cast<uint32_t>(EDieWallHit::kHard))
        rebuildAndKeepInside();
    m_settled = settleTest();
    if (++m_settleChecks > kSettleTimeoutTests)
    {
        m_settleChecks = 0;
        m_settled = true;
    }
    if (!m_settled)
        return;
    m_timeScale = kTimeScale;
    m_finished = true;
    rebuildAndKeepInside();
    m_confined = false;
    const int result = readResult();
    if (m_owner)
        m_owner->finishRoll(*this, result);
}

void CDieBody::rebuildAndKeepInside()
{
    rebuildVertices();
    // The rebuilt solid may reach past a wall or the floor that its bent cloud stayed within.
    const DieArea area = boundingArea();
    for (Vec3& p : m_positions)
    {
        p.x = std::clamp(p.x, area.left, std::max(area.left, area.right));
        p.y = std::clamp(p.y, area.bottom, std::max(area.bottom, area.top));
        p.z = std::min(p.z, 0.0f);
    }
}

bool CDieBody::settleTest() const
{
    if (m_velocities.empty())
        return false;
    const float rest = solid().restHeight;
    if (!(m_centre.z > 1.02f * rest && m_centre.z < 0.98f * rest))
        return false;
    Vec3 sum;
    for (const Vec3& v : m_velocities)
        sum += Vec3(std::fabs(v.x), std::fabs(v.y), std::fabs(v.z));
    const float n = static_cast<float>(m_velocities.size());
    return sum.x / n < 0.00001f && sum.y / n < 0.00001f && sum.z / n < 0.009f;
}

int CDieBody::readResult() const
{
    const DieSolid& s = solid();
    if (m_positions.empty())
        return s.faceValue(0);
    int picks[8] = {};
    bool picked[32] = {};
    int previous = 0;
    for (int round = 0; round < s.topCount; ++round)
    {
        int best = -1;
        for (int v = 0; v < s.vertexCount; ++v)
        {
            if (!picked[v] && m_positions[v].z < 0 && (best < 0 || m_positions[v].z < m_positions[best].z))
                best = v;
        }
        if (best < 0)
            best = previous;
        picks[round] = best;
        picked[best] = true;
        previous = best;
    }
    int upmost = 0;
    float upmostZ = 0;
    for (int row = 0; row < s.faceCount; ++row)
    {
        const int32_t* corners = s.faceRow(row);
        bool all = true;
        float zSum = 0;
        for (int c = 0; c < s.topCount; ++c)
        {
            all = all && std::find(picks, picks + s.topCount, corners[c]) != picks + s.topCount;
            zSum += m_positions[corners[c]].z;
        }
        if (all)
            return s.faceValue(row);
        if (row == 0 || zSum < upmostZ)
        {
            upmost = row;
            upmostZ = zSum;
        }
    }
    // A die that was settled by the time-out may lean on an edge: the face most nearly up counts.
    return s.faceValue(upmost);
}

Vec3 CDieBody::getRelativePosition() const
{
    return {m_centre.x - m_ownArea.left, m_centre.y - m_ownArea.top, m_centre.z};
}
