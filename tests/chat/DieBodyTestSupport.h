// A tray stand-in for die body tests: a fixed desktop area and a record of every finished roll, with
// helpers to lay a die on one of its faces.
#pragma once

#include "chat/DieBody.h"
#include "render/DieGeometry.h"

#include <cmath>
#include <vector>

class CTestDieOwner : public IDieBodyOwner
{
public:
    DieArea desktopArea() const override { return m_area; }
    void finishRoll(CDieBody& body, int result) override { m_rolls.push_back({&body, result}); }

    struct SRoll
    {
        CDieBody* body;
        int result;
    };
    DieArea m_area{-19.5f, 15.0f, 19.5f, -15.0f};
    std::vector<SRoll> m_rolls;
};

// The outward normal of face row (the direction to the corner for the d4): the mean of the outward
// normals of every triangle of its corners, which is exact for a flat face in any corner order.
inline Vec3 faceDirection(EDieType type, int row)
{
    const DieSolid& s = dieSolid(type);
    const int32_t* corners = s.faceRow(row);
    if (s.topCount == 1)
        return normalize(Vec3(s.vertex(corners[0])));
    Vec3 face, sum;
    for (int c = 0; c < s.topCount; ++c)
        face += Vec3(s.vertex(corners[c]));
    for (int i = 0; i < s.topCount; ++i)
        for (int j = i + 1; j < s.topCount; ++j)
            for (int k = j + 1; k < s.topCount; ++k)
            {
                const Vec3 a(s.vertex(corners[i])), b(s.vertex(corners[j])), c(s.vertex(corners[k]));
                Vec3 n = normalize(cross(b - a, c - a));
                sum += dot(n, face) < 0 ? -n : n;
            }
    return normalize(sum);
}

// Turns the body so that face row points straight up (-z) and puts its centre at (x, y, z).
inline void layOnFace(CDieBody& body, int row, float x, float y, float z)
{
    const Vec3 d = faceDirection(body.dieType(), row);
    const Vec3 up(0, 0, -1);
    const float angle = std::acos(std::fmax(-1.0f, std::fmin(1.0f, dot(d, up))));
    Matrix4 turn = Matrix4::rotationAxis(cross(d, up), angle);
    if (length(cross(d, up)) < 1e-6f && dot(d, up) < 0)
        turn = Matrix4::rotationAxis({1, 0, 0}, 3.14159265f);
    body.setOrientation(turn);
    body.rebuildVertices();
    body.moveTo(x, y, z);
}
