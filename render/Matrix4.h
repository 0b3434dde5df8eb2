// Four-by-four float matrices in the row-vector convention of the dice scene's camera and meshes: a point
// is a row on the left (p' = p M), translation sits in the last row, and A * B applies A first.
#pragma once

#include "render/Vector3.h"

#include <cmath>

struct Matrix4
{
    // Row-major: m[row * 4 + column].
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    static Matrix4 identity() { return {}; }
    float& at(int row, int column) { return m[row * 4 + column]; }
    float at(int row, int column) const { return m[row * 4 + column]; }

    Matrix4 operator*(const Matrix4& b) const
    {
        Matrix4 r;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                r.m[i * 4 + j] = m[i * 4] * b.m[j] + m[i * 4 + 1] * b.m[4 + j] + m[i * 4 + 2] * b.m[8 + j] +
                                 m[i * 4 + 3] * b.m[12 + j];
        return r;
    }

    // The point p (w = 1) through the matrix, without the division by w.
    Vec3 transformPoint(const Vec3& p) const
    {
        return {p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
                p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]};
    }
    // The direction d (w = 0) through the matrix.
    Vec3 transformNormal(const Vec3& d) const
    {
        return {d.x * m[0] + d.y * m[4] + d.z * m[8], d.x * m[1] + d.y * m[5] + d.z * m[9],
                d.x * m[2] + d.y * m[6] + d.z * m[10]};
    }

    static Matrix4 translation(float x, float y, float z)
    {
        Matrix4 r;
        r.m[12] = x;
        r.m[13] = y;
        r.m[14] = z;
        return r;
    }

    // Rotation by angle (radians) about axis, turning axis-x toward axis-y as the scene expects. An axis
    // without direction gives the identity.
    static Matrix4 rotationAxis(const Vec3& axis, float angle)
    {
        const Vec3 n = normalize(axis);
        if (n.x == 0 && n.y == 0 && n.z == 0)
            return {};
        const float c = std::cos(angle), s = std::sin(angle), t = 1 - c;
        Matrix4 r;
        r.m[0] = t * n.x * n.x + c;
        r.m[1] = t * n.x * n.y + s * n.z;
        r.m[2] = t * n.x * n.z - s * n.y;
        r.m[4] = t * n.x * n.y - s * n.z;
        r.m[5] = t * n.y * n.y + c;
        r.m[6] = t * n.y * n.z + s * n.x;
        r.m[8] = t * n.x * n.z + s * n.y;
        r.m[9] = t * n.y * n.z - s * n.x;
        r.m[10] = t * n.z * n.z + c;
        return r;
    }

    // Roll about z first, then pitch about x, then yaw about y.
    static Matrix4 rotationYawPitchRoll(float yaw, float pitch, float roll)
    {
        return rotationAxis({0, 0, 1}, roll) * rotationAxis({1, 0, 0}, pitch) * rotationAxis({0, 1, 0}, yaw);
    }
};
