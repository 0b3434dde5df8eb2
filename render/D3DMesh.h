// A three-dimensional mesh with its materials and textures, as the dice are drawn: a copy in memory that
// survives the loss of the device, the device copy built from it, and drawing of its subsets in an
// opaque and a translucent pass. Subset i draws with material and texture i.
#pragma once

#include "platform/GlDevice.h"

#include <memory>
#include <string>
#include <vector>

class CBitmap;

struct MeshSubset
{
    int firstIndex = 0;
    int indexCount = 0;
};

// Triangles (three indices each) of vertices, in subsets.
struct MeshGeometry
{
    std::vector<qmplat::MeshVertex> vertices;
    std::vector<uint32_t> indices;
    std::vector<MeshSubset> subsets;
};

class CD3DMesh
{
public:
    static constexpr size_t kMaxNameLength = 511;

    explicit CD3DMesh(const std::string& name);
    virtual ~CD3DMesh();
    CD3DMesh(const CD3DMesh&) = delete;
    CD3DMesh& operator=(const CD3DMesh&) = delete;

    // Takes the geometry as the memory copy, with room for capacity materials and textures. False (and
    // nothing kept) for geometry without triangles, with an index past its vertices or a subset past its
    // indices.
    bool createFromGeometry(MeshGeometry geometry, int materialCapacity);
    // Appends a texture with the default material (diffuse and specular white, ambient and emissive
    // black, power 90) while there is room; a missing or empty texture leaves the count unchanged.
    bool addTexture(std::shared_ptr<CBitmap> texture);
    // Builds the device copy; false without a memory copy or a device, or when the device refuses.
    bool restoreDeviceObjects();
    void invalidateDeviceObjects();
    // Opaque pass: subsets whose material is opaque (diffuse alpha at least 1), or every subset without
    // materials; translucent pass: the others. False without a device copy.
    bool render(bool drawOpaque, bool drawTranslucent);
    // Releases everything: device copy, textures, materials and the memory copy.
    void destroyMesh();

    const std::string& name() const { return m_name; }
    bool hasMemoryMesh() const { return !m_geometry.indices.empty(); }
    bool hasDeviceMesh() const { return m_deviceMesh != 0; }
    const MeshGeometry& geometry() const { return m_geometry; }
    int materialCapacity() const { return m_capacity; }
    int materialCount() const { return m_count; }
    qmplat::MeshMaterial& material(int i) { return m_materials[i]; }
    CBitmap* texture(int i) const { return m_textures[i].get(); }
    bool useMaterials() const { return m_useMaterials; }
    void setUseMaterials(bool on) { m_useMaterials = on; }

private:
    void drawSubset(int i, bool withMaterial);

    std::string m_name;
    MeshGeometry m_geometry;
    qmplat::MeshId m_deviceMesh = 0;
    int m_capacity = 0;
    int m_count = 0;
    std::vector<qmplat::MeshMaterial> m_materials;
    std::vector<std::shared_ptr<CBitmap>> m_textures;
    bool m_useMaterials = true;
};
