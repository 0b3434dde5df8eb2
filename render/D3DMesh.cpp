/*
 * Checks triangle geometry once on entry, keeps it in memory and builds the device's mesh from it
 * as often as needed. The working order is createFromGeometry, addTexture for each subset in turn,
 * restoreDeviceObjects, then render. The class is no CDXObject, so the core's reset pass does not
 * reach it: its owner must call invalidateDeviceObjects and restoreDeviceObjects itself.
 */
#include "render/D3DMesh.h"

#include "render/Bitmap.h"
#include "render/DXCore.h"

CD3DMesh::CD3DMesh(const std::string& name) : m_name(name.substr(0, kMaxNameLength)) {}

CD3DMesh::~CD3DMesh()
{
    destroyMesh();
}

// The checks come before destroyMesh, so refused geometry leaves the former mesh in place.
// Accepted geometry drops the old textures and device copy, which must then be set up again.
bool CD3DMesh::createFromGeometry(MeshGeometry geometry, int materialCapacity)
{
    const size_t vertexCount = geometry.vertices.size();
    if (geometry.indices.empty() || geometry.indices.size() % 3 != 0 || materialCapacity < 0)
        return false;
    for (uint32_t index : geometry.indices)
        if (index >= vertexCount)
            return false;
    // The sum is taken in size_t so that two large ints cannot overflow. With 36 indices, first 30
    // and count 6 pass, while first 31 and count 6 do not.
    for (const MeshSubset& subset : geometry.subsets)
        if (subset.firstIndex < 0 || subset.indexCount < 0 ||
            size_t(subset.firstIndex) + size_t(subset.indexCount) > geometry.indices.size())
            return false;
    destroyMesh();
    m_geometry = std::move(geometry);
    m_capacity = materialCapacity;
    m_materials.assign(materialCapacity, qmplat::MeshMaterial());
    m_textures.assign(materialCapacity, nullptr);
    return true;
}

bool CD3DMesh::addTexture(std::shared_ptr<CBitmap> texture)
{
    // Drawing uses tile 0 alone, so that is the texture that must exist.
    if (m_count >= m_capacity || !texture || !texture->isCreated() || texture->texture(0) == 0)
        return false;
    m_materials[m_count] = qmplat::MeshMaterial();
    m_textures[m_count] = std::move(texture);
    ++m_count;
    return true;
}

bool CD3DMesh::restoreDeviceObjects()
{
    if (!hasMemoryMesh() || gDevice == nullptr)
        return false;
    invalidateDeviceObjects();
    m_deviceMesh = gDevice->createMesh(m_geometry.vertices.data(), int(m_geometry.vertices.size()),
                                       m_geometry.indices.data(), int(m_geometry.indices.size()));
    return m_deviceMesh != 0;
}

void CD3DMesh::invalidateDeviceObjects()
{
    // Without a device the id is merely forgotten.
    if (m_deviceMesh != 0 && gDevice != nullptr)
        gDevice->deleteMesh(m_deviceMesh);
    m_deviceMesh = 0;
}

// Checks neither i nor the device: render has done both.
void CD3DMesh::drawSubset(int i, bool withMaterial)
{
    const MeshSubset& subset = m_geometry.subsets[i];
    if (subset.indexCount <= 0)
        return;
    if (withMaterial)
        gDevice->drawMesh(m_deviceMesh, subset.firstIndex, subset.indexCount,
                          m_textures[i] ? m_textures[i]->texture(0) : 0, m_materials[i]);
    else
        gDevice->drawMesh(m_deviceMesh, subset.firstIndex, subset.indexCount, 0, qmplat::MeshMaterial());
}

bool CD3DMesh::render(bool drawOpaque, bool drawTranslucent)
{
    if (m_deviceMesh == 0 || gDevice == nullptr)
        return false;
    const int subsets = int(m_geometry.subsets.size());
    if (drawOpaque)
    {
        if (m_useMaterials)
        {
            // With 6 subsets and 4 textures, subsets 0 to 3 are drawn.
            for (int i = 0; i < m_count && i < subsets; ++i)
                if (m_materials[i].diffuse[3] >= 1.0f)
                    drawSubset(i, true);
        }
        else
        {
            for (int i = 0; i < subsets; ++i)
                drawSubset(i, false);
        }
    }
    if (drawTranslucent && m_useMaterials)
    {
        for (int i = 0; i < m_count && i < subsets; ++i)
            if (m_materials[i].diffuse[3] != 1.0f)
                drawSubset(i, true);
    }
    return true;
}

void CD3DMesh::destroyMesh()
{
    invalidateDeviceObjects();
    m_textures.clear();
    m_materials.clear();
    m_count = 0;
    m_capacity = 0;
    m_geometry = MeshGeometry();
}
