// The dice meshes: geometry that matches the reference solids with outward faces and normals, a numbered
// atlas, and the mesh's two passes, texture places and device copy.
#include "support/RenderFixtures.h"

#include "render/D3DMesh.h"
#include "render/DieGeometry.h"
#include "render/DieMeshBuilder.h"
#include "render/Vector3.h"

#include <set>

namespace
{
// The geometry and the atlas test both loop over this list, so a die type that is left out here is
// checked by neither.
const EDieType kAllTypes[] = {EDieType::D20, EDieType::D12, EDieType::D10,  EDieType::D8,
                              EDieType::D6,  EDieType::D4,  EDieType::D100, EDieType::DF};

Vec3 at(const qmplat::MeshVertex& v)
{
    return Vec3(v.position);
}

// Only the tests that draw or count device meshes need the recording device. The geometry and
// atlas tests are plain tests, because the mesh builder's output can be checked without one.
class DieMeshTest : public CRecordingFixture
{
};
} // namespace

// Compares each generated mesh with its reference solid in both directions: every mesh corner must
// lie on a corner of the solid, and every corner of the solid must be used.
TEST(DieMeshGeometryTest, FacesAreTheSolidsCornersWoundOutwardWithFlatNormals)
{
    for (EDieType type : kAllTypes)
    {
        const DieSolid& s = dieSolid(type);
        const MeshGeometry mesh = CDieMeshBuilder::geometry(type);
        const std::string name = dieTypeName(int(type));
        ASSERT_EQ(mesh.subsets.size(), 1u) << name;
        EXPECT_EQ(mesh.subsets[0].indexCount, int(mesh.indices.size()));
        // The mean of the corners serves as a point inside the solid. The facing and volume checks
        // below measure from it, so they hold wherever the solid lies relative to the origin.
        Vec3 centre;
        for (int i = 0; i < s.vertexCount; ++i)
            centre += Vec3(s.vertex(i));
        centre = centre * (1.0f / s.vertexCount);

        std::set<int> cornersUsed;
        for (const qmplat::MeshVertex& v : mesh.vertices)
        {
            // A corner without a match stays -1. It fails the check below and also enters the set
            // as an extra member, so the final count can be off as well.
            int match = -1;
            for (int i = 0; i < s.vertexCount; ++i)
                if (length(at(v) - Vec3(s.vertex(i))) < 1e-6f)
                    match = i;
            EXPECT_GE(match, 0) << name << ": a mesh corner that is no corner of the solid";
            cornersUsed.insert(match);
            EXPECT_NEAR(length(Vec3(v.normal)), 1, 1e-5f);
            EXPECT_TRUE(v.uv[0] >= 0 && v.uv[0] <= 1 && v.uv[1] >= 0 && v.uv[1] <= 1) << name;
        }
        EXPECT_EQ(int(cornersUsed.size()), s.vertexCount) << name;

        // Every triangle faces away from the centre (clockwise seen from outside in the scene's
        // left-handed view) and agrees with its normal; the surface is closed: its signed volume is the
        // solid's volume, positive.
        float volume = 0;
        // Three consecutive indices make one triangle, so the index count has to be a multiple of
        // three or the last step would read past the end.
        for (size_t t = 0; t < mesh.indices.size(); t += 3)
        {
            const qmplat::MeshVertex& a = mesh.vertices[mesh.indices[t]];
            const qmplat::MeshVertex& b = mesh.vertices[mesh.indices[t + 1]];
            const qmplat::MeshVertex& c = mesh.vertices[mesh.indices[t + 2]];
            // The cross product follows the winding: swapping two indices of a triangle flips its
            // sign and fails the next check.
            const Vec3 n = cross(at(b) - at(a), at(c) - at(a));
            EXPECT_GT(dot(n, at(a) - centre), 0) << name << " triangle " << t / 3;
            // 0.98 is the cosine of about 11.5 degrees, which leaves room for rounding but not for
            // a normal averaged with a neighbouring face.
            EXPECT_GT(dot(normalize(n), Vec3(a.normal)), 0.98f) << name << " triangle " << t / 3;
            // A sixth of the triple product is the signed volume of the tetrahedron between the
            // centre and this triangle. One wound inwards would subtract its share from the sum.
            volume += dot(at(a) - centre, cross(at(b) - centre, at(c) - centre)) / 6;
        }
        EXPECT_GT(volume, 0.3f) << name;
        // The D4 takes fixed counts, four faces of three corners, and the other dice take theirs
        // from the solid. A face with n corners splits into n - 2 triangles, so a D6 has 6 * 2 * 3
        // = 36 indices and a D4 has 4 * 1 * 3 = 12.
        const int faces = type == EDieType::D4 ? 4 : s.faceCount;
        const int cornersPerFace = type == EDieType::D4 ? 3 : s.topCount;
        EXPECT_EQ(mesh.indices.size(), size_t(faces * (cornersPerFace - 2) * 3)) << name;
    }
}

TEST(DieMeshGeometryTest, EveryNumberedFaceCarriesInkInsideItsOwnCell)
{
    for (EDieType type : kAllTypes)
    {
        const std::vector<uint8_t> pixels = CDieMeshBuilder::texturePixels(type);
        const int size = CDieMeshBuilder::kTextureSize;
        // Four bytes per pixel, with alpha in the last one. This has to stop the test on a
        // mismatch, since the loops below index the buffer without checking its size.
        ASSERT_EQ(pixels.size(), size_t(size) * size * 4) << "DejaVu Sans must be installed";
        const MeshGeometry mesh = CDieMeshBuilder::geometry(type);
        const DieSolid& s = dieSolid(type);
        const int corners = type == EDieType::D4 ? 3 : s.topCount;
        // Each face's vertices are consecutive; count the ink within the box of its uv corners.
        for (size_t first = 0, face = 0; first < mesh.vertices.size(); first += corners, ++face)
        {
            // The minima start at the top of the uv range and the maxima at the bottom, so the
            // first corner replaces all four.
            float minU = 1, minV = 1, maxU = 0, maxV = 0;
            for (int k = 0; k < corners; ++k)
            {
                minU = std::min(minU, mesh.vertices[first + k].uv[0]);
                maxU = std::max(maxU, mesh.vertices[first + k].uv[0]);
                minV = std::min(minV, mesh.vertices[first + k].uv[1]);
                maxV = std::max(maxV, mesh.vertices[first + k].uv[1]);
            }
            int ink = 0;
            // The box is half open: the row and column at the maximum are left out, so a
            // neighbouring cell that starts there adds nothing to the count.
            for (int y = int(minV * size); y < int(maxV * size); ++y)
                for (int x = int(minU * size); x < int(maxU * size); ++x)
                    ink += pixels[(size_t(y) * size + x) * 4 + 3] > 128;
            // A Fate die's zero face has an empty label, so its cell must hold no ink at all. Any
            // other face needs more than 30 pixels, which a few stray ones would not reach.
            const bool blank = type == EDieType::DF && s.faceValue(int(face)) == 0;
            if (blank)
                EXPECT_EQ(ink, 0) << dieTypeName(int(type)) << " face " << face;
            else
                EXPECT_GT(ink, 30) << dieTypeName(int(type)) << " face " << face;
        }
        // The colour is white everywhere: dark pips are its complement.
        EXPECT_EQ(pixels[0], 255);
        EXPECT_EQ(pixels[1], 255);
        EXPECT_EQ(pixels[2], 255);
    }
}

// A 6 or 9 gets a dot on dice that carry both, as they look alike upside down. A D6 has no 9, so
// its 6 stays plain.
TEST(DieMeshGeometryTest, FaceLabelsNameTensAndFateFaces)
{
    struct Case
    {
        EDieType type;
        int value;
        const char* text;
    };
    const Case cases[] = {{EDieType::D20, 20, "20"}, {EDieType::D20, 6, "6."},  {EDieType::D10, 9, "9."},
                          {EDieType::D6, 6, "6"},    {EDieType::D100, 0, "00"}, {EDieType::D100, 90, "90"},
                          {EDieType::DF, -1, "-"},   {EDieType::DF, 0, ""},     {EDieType::DF, 1, "+"}};
    for (const Case& c : cases)
        EXPECT_EQ(CDieMeshBuilder::faceLabel(c.type, c.value), c.text);
}

TEST_F(DieMeshTest, SubsetsDrawInThePassTheirMaterialsAlphaAsksFor)
{
    // Makes a fresh bitmap on each call. Its pixels do not matter here, as the test only compares
    // texture handles.
    auto bitmap = []
    {
        auto b = std::make_shared<CBitmap>();
        b->create(8, 8, false, false);
        return b;
    };
    CD3DMesh mesh("CD3DFile_Mesh");
    // The second argument is the number of texture places. With one place, the first texture fills
    // it and the next is refused.
    ASSERT_TRUE(mesh.createFromGeometry(CDieMeshBuilder::geometry(EDieType::D6), 1));
    ASSERT_TRUE(mesh.addTexture(bitmap()));
    EXPECT_FALSE(mesh.addTexture(bitmap())) << "a second texture for one place";
    EXPECT_EQ(mesh.materialCount(), 1);
    EXPECT_FALSE(mesh.render(true, true)) << "no device copy yet";
    ASSERT_TRUE(mesh.restoreDeviceObjects());

    struct Case
    {
        float alpha;
        bool opaque, translucent;
        int draws;
    };
    // Alpha 1 belongs to the opaque pass and 0.5 to the translucent one. The last case asks for
    // both passes and still expects a single draw, so no subset may be drawn twice.
    const Case cases[] = {{1.0f, true, false, 1},
                          {1.0f, false, true, 0},
                          {0.5f, true, false, 0},
                          {0.5f, false, true, 1},
                          {1.0f, true, true, 1}};
    for (const Case& c : cases)
    {
        // The material is changed in place between draws, without rebuilding the device copy, and
        // the next render has to pick the new alpha up.
        mesh.material(0).diffuse[3] = c.alpha;
        m_device->clearLog();
        EXPECT_TRUE(mesh.render(c.opaque, c.translucent));
        const auto meshes = draws(qmplat::ERecordedKind::kMesh);
        ASSERT_EQ(int(meshes.size()), c.draws) << c.alpha << c.opaque << c.translucent;
        if (c.draws)
        {
            EXPECT_EQ(meshes[0].texture, mesh.texture(0)->texture(0));
            EXPECT_EQ(meshes[0].material.power, 90);
            EXPECT_EQ(meshes[0].indexCount, 36);
        }
    }
    // Without materials every subset draws in the opaque pass alone, untextured.
    mesh.setUseMaterials(false);
    m_device->clearLog();
    mesh.render(true, true);
    ASSERT_EQ(draws(qmplat::ERecordedKind::kMesh).size(), 1u);
    // Handle 0 in a recorded draw means that no texture was bound.
    EXPECT_EQ(draws(qmplat::ERecordedKind::kMesh)[0].texture, 0u);

    // A device reset drops the device copy; drawing fails until it is rebuilt from the memory copy.
    mesh.invalidateDeviceObjects();
    EXPECT_EQ(m_device->meshCount(), 0u);
    EXPECT_FALSE(mesh.render(true, true));
    EXPECT_TRUE(mesh.restoreDeviceObjects());
    EXPECT_TRUE(mesh.render(true, true));
    // Unlike the invalidation above, this drops the memory copy too, so the restore below has
    // nothing to rebuild from and fails.
    mesh.destroyMesh();
    EXPECT_EQ(m_device->meshCount(), 0u);
    EXPECT_FALSE(mesh.restoreDeviceObjects());
}

TEST_F(DieMeshTest, BadGeometryAndMissingTexturesAreRefused)
{
    CD3DMesh mesh(std::string(600, 'n'));
    EXPECT_EQ(mesh.name().size(), CD3DMesh::kMaxNameLength);
    MeshGeometry outOfRange = CDieMeshBuilder::geometry(EDieType::D4);
    // An index equal to the vertex count is the smallest invalid one, so this catches a bounds
    // check that is off by one.
    outOfRange.indices[4] = uint32_t(outOfRange.vertices.size());
    MeshGeometry longSubset = CDieMeshBuilder::geometry(EDieType::D4);
    // The D4 has 12 indices, so its only subset now claims 15 and runs three past the end.
    longSubset.subsets[0].indexCount += 3;
    EXPECT_FALSE(mesh.createFromGeometry(MeshGeometry(), 1));
    EXPECT_FALSE(mesh.createFromGeometry(outOfRange, 1));
    EXPECT_FALSE(mesh.createFromGeometry(longSubset, 1));
    // The refused calls must leave nothing behind that could be sent to the device.
    EXPECT_FALSE(mesh.restoreDeviceObjects());
    // Neither a null bitmap nor one that was never created may take one of the two places, and a
    // refused texture adds no material.
    ASSERT_TRUE(mesh.createFromGeometry(CDieMeshBuilder::geometry(EDieType::D4), 2));
    EXPECT_FALSE(mesh.addTexture(nullptr));
    EXPECT_FALSE(mesh.addTexture(std::make_shared<CBitmap>()));
    EXPECT_EQ(mesh.materialCount(), 0);

    auto made = CDieMeshBuilder::create(EDieType::D20, "CD3DFile_Mesh");
    EXPECT_EQ(made->materialCount(), 1);
    EXPECT_EQ(made->texture(0)->getWidth(), CDieMeshBuilder::kTextureSize);
}
