// Draws the dice scene's bodies with the die meshes: each die lit by the scene's one light, its colour
// where the texture is clear and light or dark numbers where it is opaque, and a flat translucent shadow
// on the desktop. The meshes are built on first use and rebuilt after the device was lost.
#pragma once

#include "chat/DiceRenderer.h"
#include "render/DXCore.h"

#include <memory>

class CD3DMesh;

class CDiceMeshRenderer : public IDiceRenderer, public CDXObject
{
public:
    CDiceMeshRenderer();
    ~CDiceMeshRenderer() override;

    bool begin(const Matrix4& view, const Matrix4& projection) override;
    void drawDie(EDieType type, const Matrix4& world, uint32_t colour, bool lightPips) override;
    void drawShadow(EDieType type, const Matrix4& world, float alpha) override;
    void end() override;
    // Drops the device copies (the device is about to go); restoring or the next frame builds them again.
    void releaseDeviceObjects() override;
    void restoreDeviceObjects() override;
    // The projection onto the desktop plane along the light, as the shadows use it.
    static Matrix4 shadowMatrix();

private:
    bool loadMeshes();

    std::unique_ptr<CD3DMesh> m_meshes[8];
    bool m_loaded = false;
    Matrix4 m_view;
    Matrix4 m_projection;
};
