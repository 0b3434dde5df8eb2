// The dice scene's camera: an orthographic view straight down onto the tray floor, one interface unit
// being 39/1024 tray units, the desktop's top-left corner at tray (-19.5, 15.234375). Converts between
// desktop points (interface units) and tray points, and gives the view and projection for drawing.
#pragma once

#include "render/Matrix4.h"
#include "render/Vector3.h"

struct SScreenPoint
{
    float x = 0;
    float y = 0;
};

class CDiceCamera
{
public:
    static constexpr float kUnit = 0.0380859375f;
    static constexpr float kLeft = -19.5f;
    static constexpr float kTop = 15.234375f;
    static constexpr float kEyeZ = -150.0f;
    static constexpr float kNear = 130.0f;
    static constexpr float kFar = 150.0f;

    // The desktop's client size in interface units.
    void setViewport(int width, int height);
    int width() const { return m_width; }
    int height() const { return m_height; }
    float right() const { return 19.5f + float(m_width - 1024) * kUnit; }
    float bottom() const { return -kTop - float(m_height - 800) * kUnit; }

    SScreenPoint projectToScreen(const Vec3& point) const;
    // The tray point under a desktop point on the floor plane (z = 0); the camera looks along +z.
    Vec3 screenToTray(float x, float y) const;
    static Vec3 viewDirection() { return {0, 0, 1}; }

    Matrix4 view() const;
    Matrix4 projection() const;

private:
    int m_width = 1024;
    int m_height = 800;
};
