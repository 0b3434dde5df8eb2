/*
 * Draws dice and their flattened shadows from one mesh per die type. A frame runs begin, then
 * drawDie and drawShadow, then end: begin loads what is missing, stores the two matrices that the
 * draws read and switches on depth testing, and end sets the device back for flat drawing. The
 * draws and end use the device unchecked, so they belong only after a begin that returned true.
 */
#include "chat/DiceMeshRenderer.h"

#include "platform/GlDevice.h"
#include "render/D3DMesh.h"
#include "render/DXCore.h"
#include "render/DieMeshBuilder.h"

#include <algorithm>
#include <iterator>

namespace
{
// The scene's light travels along this direction; it sits at ten times the opposite.
constexpr float kLightDirection[3] = {0.3f, -0.3f, 1.1f};

void copyMatrix(const Matrix4& from, float* to)
{
    std::copy(std::begin(from.m), std::end(from.m), to);
}

qmplat::MeshState baseState(const Matrix4& view, const Matrix4& projection)
{
    qmplat::MeshState state;
    copyMatrix(view, state.view);
    copyMatrix(projection, state.projection);
    std::copy(std::begin(kLightDirection), std::end(kLightDirection), state.light.direction);
    const float diffuse[4] = {0.9f, 0.9f, 0.9f, 1};
    const float white[4] = {1, 1, 1, 1};
    std::copy(std::begin(diffuse), std::end(diffuse), state.light.diffuse);
    std::copy(std::begin(white), std::end(white), state.light.specular);
    std::copy(std::begin(white), std::end(white), state.light.ambient);
    std::fill(std::begin(state.ambient), std::end(state.ambient), 0.0f);
    return state;
}
} // namespace

CDiceMeshRenderer::CDiceMeshRenderer() = default;

CDiceMeshRenderer::~CDiceMeshRenderer()
{
    // A slot can be empty when loading never ran or stopped at a mesh that could not be created.
    for (auto& mesh : m_meshes)
    {
        if (mesh)
            mesh->destroyMesh();
    }
}

Matrix4 CDiceMeshRenderer::shadowMatrix()
{
    // Projection along the light onto the plane z = -0.1 (normal (0, 0, -1)).
    const float plane[4] = {0, 0, -1, -0.1f};
    // Points from the scene back to the light, here (-3, 3, -11); the last value 0 makes it a
    // direction, so all shadows fall in parallel.
    const float light[4] = {-10 * kLightDirection[0], -10 * kLightDirection[1], -10 * kLightDirection[2], 0};
    // The dot product is 11 and ends up as w. A point (0, 0, -2) becomes (5.7, -5.7, -1.1, 11),
    // which after division by w is about (0.52, -0.52, -0.1). That lies just on the camera's side
    // of the floor at z = 0, so the two do not fight for the same depth.
    const float d = plane[0] * light[0] + plane[1] * light[1] + plane[2] * light[2] + plane[3] * light[3];
    Matrix4 m;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            m.m[row * 4 + column] = (row == column ? d : 0) - plane[row] * light[column];
    return m;
}

bool CDiceMeshRenderer::loadMeshes()
{
    if (m_loaded)
        return true;
    // The order must follow the values of EDieType, because the index is cast to it and the draws
    // use it to pick the mesh.
    static const char* const kNames[8] = {"d20", "d12", "d10", "d8", "d6", "d4", "d100", "dF"};
    for (int type = 0; type < 8; ++type)
    {
        if (!m_meshes[type])
            m_meshes[type] =
                CDieMeshBuilder::create(EDieType(type), std::string("CD3DFile_Mesh_") + kNames[type]);
        // Meshes made so far stay in their slots, so the next call goes on from here instead of
        // starting over.
        if (!m_meshes[type])
            return false;
        qmplat::MeshMaterial& material = m_meshes[type]->material(0);
        const float diffuse[4] = {1, 1, 1, 1};
        const float black[4] = {0, 0, 0, 0};
        const float emissive[4] = {0.3f, 0.3f, 0.3f, 1};
        std::copy(std::begin(diffuse), std::end(diffuse), material.diffuse);
        std::copy(std::begin(black), std::end(black), material.ambient);
        std::copy(std::begin(emissive), std::end(emissive), material.emissive);
        material.power = 150;
        m_meshes[type]->setUseMaterials(true);
    }
    for (auto& mesh : m_meshes)
    {
        // After a device loss the meshes still exist, and only their device side is made again.
        if (!mesh->hasDeviceMesh() && !mesh->restoreDeviceObjects())
            return false;
    }
    m_loaded = true;
    return true;
}

void CDiceMeshRenderer::releaseDeviceObjects()
{
    for (auto& mesh : m_meshes)
    {
        if (mesh)
            mesh->invalidateDeviceObjects();
    }
    // Makes the next begin go through loadMeshes again, even if restoreDeviceObjects was not
    // called or failed.
    m_loaded = false;
}

void CDiceMeshRenderer::restoreDeviceObjects()
{
    if (gDevice != nullptr)
        loadMeshes();
}

bool CDiceMeshRenderer::begin(const Matrix4& view, const Matrix4& projection)
{
    if (gDevice == nullptr || !loadMeshes())
        return false;
    m_view = view;
    m_projection = projection;
    // Whatever was queued earlier has to go out first, or it would be drawn with the depth test
    // meant for the dice.
    gDevice->flush();
    gDevice->setDepthTest(true);
    gDevice->clearDepth(1.0f);
    gDevice->setBlending(false);
    return true;
}

void CDiceMeshRenderer::drawDie(EDieType type, const Matrix4& world, uint32_t colour, bool lightPips)
{
    const int index = int(type);
    if (index < 0 || index >= 8 || !m_meshes[index])
        return;
    qmplat::MeshState state = baseState(m_view, m_projection);
    copyMatrix(world, state.world);
    state.lighting = true;
    state.specular = true;
    state.colourOp = qmplat::EMeshColourOp::kBlendTextureAlpha;
    state.complementTexture = !lightPips;
    // The die's colour comes in as the texture factor, so dice of different colours share one
    // mesh.
    state.textureFactor = colour;
    // Set for each die, because a shadow drawn before it leaves blending on.
    gDevice->setBlending(false);
    gDevice->setMeshState(state);
    m_meshes[index]->render(true, true);
}

void CDiceMeshRenderer::drawShadow(EDieType type, const Matrix4& world, float alpha)
{
    const int index = int(type);
    if (index < 0 || index >= 8 || !m_meshes[index])
        return;
    qmplat::MeshState state = baseState(m_view, m_projection);
    // Points are row vectors, so the left matrix acts first: the die is placed in the tray and
    // then flattened. The other order would flatten it before it is turned and moved.
    copyMatrix(world * shadowMatrix(), state.world);
    state.lighting = false;
    state.specular = false;
    state.colourOp = qmplat::EMeshColourOp::kSelectFactor;
    // Black with the opacity in the top byte: 0.5 gives 127, so 0x7F000000. The clamp keeps the
    // value within that byte.
    state.textureFactor = uint32_t(std::clamp(alpha, 0.0f, 1.0f) * 255) << 24;
    gDevice->setBlending(true);
    gDevice->setMeshState(state);
    m_meshes[index]->render(true, true);
}

void CDiceMeshRenderer::end()
{
    // The dice must leave the queue while the depth test is still on. The states set next are
    // fixed values, not those found by begin.
    gDevice->flush();
    gDevice->setDepthTest(false);
    gDevice->setBlending(true);
}
