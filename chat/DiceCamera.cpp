#include "chat/DiceCamera.h"

void CDiceCamera::setViewport(int width, int height)
{
    m_width = width > 0 ? width : 1;
    m_height = height > 0 ? height : 1;
}

SScreenPoint CDiceCamera::projectToScreen(const Vec3& point) const
{
    // The volume spans exactly the viewport, so the mapping is a scale and a shift on each axis.
    return {(point.x - kLeft) / kUnit, (kTop - point.y) / kUnit};
}

Vec3 CDiceCamera::screenToTray(float x, float y) const
{
    return {kLeft + x * kUnit, kTop - y * kUnit, 0};
}

Matrix4 CDiceCamera::view() const
{
    // Looking from (0, 0, -150) at the origin with y up (left-handed): a shift along z.
    return Matrix4::translation(0, 0, -kEyeZ);
}

Matrix4 CDiceCamera::projection() const
{
    const float l = kLeft;
    const float r = right();
    const float t = kTop;
    const float b = bottom();
    Matrix4 p;
    p.m[0] = 2 / (r - l);
    p.m[5] = 2 / (t - b);
    p.m[10] = 1 / (kFar - kNear);
    p.m[12] = (l + r) / (l - r);
    p.m[13] = (t + b) / (b - t);
    p.m[14] = kNear / (kNear - kFar);
    return p;
}
