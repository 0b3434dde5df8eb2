#include "render/DieGeometry.h"

#include <algorithm>
#include <iterator>

namespace
{
// Every type's corners, one (x, y, z) triple each; the d100 shares the d10 rows, the dF the d6 rows.
const float kVertexTable[] = {
    // d20 (0)
    0.850651f, 0, 0.525731f, 0.850651f, 0, -0.525731f, 0.525731f, 0.850651f, 0, 0.525731f, -0.850651f, 0, 0,
    -0.525731f, 0.850651f, 0, 0.525731f, 0.850651f, 0, 0.525731f, -0.850651f, 0, -0.525731f, -0.850651f,
    -0.525731f, -0.850651f, 0, -0.850651f, 0, 0.525731f, -0.525731f, 0.850651f, 0, -0.850651f, 0, -0.525731f,
    // d12 (36)
    0.519615f, -0.519615f, 0.519615f, 0.32114f, 0, 0.840755f, -0.32114f, 0, 0.840755f, -0.519615f, -0.519615f,
    0.519615f, 0, -0.840755f, 0.32114f, 0.840755f, -0.32114f, 0, 0.519615f, -0.519615f, -0.519615f, 0.32114f,
    0, -0.840755f, 0.519615f, 0.519615f, -0.519615f, 0.840755f, 0.32114f, 0, 0, 0.840755f, -0.32114f, 0,
    0.840755f, 0.32114f, 0.519615f, 0.519615f, 0.519615f, -0.840755f, -0.32114f, 0, -0.519615f, -0.519615f,
    -0.519615f, 0, -0.840755f, -0.32114f, -0.519615f, 0.519615f, -0.519615f, -0.840755f, 0.32114f, 0,
    -0.519615f, 0.519615f, 0.519615f, -0.32114f, 0, -0.840755f,
    // d10 (96)
    0.809017f, 0, -0.587785f, 0.309017f, -0.2169f, -0.951056f, -0.309017f, 0, -0.951056f, -0.809017f,
    -0.2169f, -0.587785f, -1, 0, 0, -0.809017f, -0.2169f, 0.587785f, -0.309017f, 0, 0.951057f, 0.309017f,
    -0.2169f, 0.951057f, 0.809017f, 0, 0.587785f, 1, -0.2169f, 0, 0, 0.9f, 0, 0, -1.1169f, 0,
    // d8 (132)
    1.1f, 0, 0, 0, 1.1f, 0, 0, 0, 1.1f, 0, -1.1f, 0, 0, 0, -1.1f, -1.1f, 0, 0,
    // d6 (150)
    -0.625f, -0.625f, 0.625f, 0.625f, -0.625f, 0.625f, -0.625f, 0.625f, 0.625f, 0.625f, 0.625f, 0.625f,
    -0.625f, 0.625f, -0.625f, 0.625f, 0.625f, -0.625f, -0.625f, -0.625f, -0.625f, 0.625f, -0.625f, -0.625f,
    // d4 (174)
    0, -0.386236f, -1.029962f, -0.891973f, -0.386236f, 0.514981f, 0.891973f, -0.386236f, 0.514981f, 0, 1.1f,
    0};

// Rows of top corners followed by the face's value.
const int32_t kFaceTable[] = {
    // d20 (0)
    3, 7, 8, 1, 2, 6, 10, 2, 0, 3, 4, 3, 10, 9, 11, 4, 7, 6, 11, 5, 5, 4, 9, 6, 1, 3, 7, 7, 0, 2, 5, 8, 4, 8,
    9, 9, 0, 1, 2, 10, 8, 9, 11, 11, 1, 2, 6, 12, 7, 8, 11, 13, 5, 10, 9, 14, 1, 7, 6, 15, 0, 5, 4, 16, 0, 1,
    3, 17, 6, 10, 11, 18, 3, 4, 8, 19, 2, 5, 10, 20,
    // d12 (80)
    9, 12, 11, 8, 10, 1, 0, 5, 6, 4, 15, 2, 0, 1, 5, 9, 12, 3, 3, 2, 13, 17, 18, 4, 1, 2, 11, 12, 18, 5, 0, 1,
    4, 2, 3, 6, 8, 10, 7, 19, 16, 7, 6, 7, 15, 14, 19, 8, 5, 6, 9, 8, 7, 9, 13, 14, 17, 19, 16, 10, 11, 10,
    18, 17, 16, 11, 4, 15, 14, 3, 13, 12,
    // d10 (152)
    10, 2, 1, 0, 1, 11, 3, 2, 1, 2, 10, 0, 8, 9, 3, 11, 9, 7, 8, 4, 10, 6, 4, 5, 5, 11, 1, 0, 9, 6, 10, 4, 3,
    2, 7, 11, 5, 3, 4, 8, 10, 8, 7, 6, 9, 11, 7, 6, 5, 10,
    // d8 (202)
    0, 1, 4, 1, 3, 4, 5, 2, 1, 4, 5, 3, 0, 4, 3, 4, 1, 2, 5, 5, 0, 2, 3, 6, 0, 2, 1, 7, 2, 3, 5, 8,
    // d6 (234)
    0, 1, 6, 7, 1, 2, 0, 3, 1, 2, 0, 2, 4, 6, 3, 1, 3, 5, 7, 4, 6, 4, 7, 5, 5, 2, 3, 4, 5, 6,
    // d4 (264)
    1, 1, 2, 2, 0, 3, 3, 4,
    // d100 (272)
    10, 2, 1, 0, 10, 11, 3, 2, 1, 20, 10, 0, 8, 9, 30, 11, 9, 7, 8, 40, 10, 6, 4, 5, 50, 11, 1, 0, 9, 60, 10,
    4, 3, 2, 70, 11, 5, 3, 4, 80, 10, 8, 7, 6, 90, 11, 7, 6, 5, 0,
    // dF (322)
    0, 1, 6, 7, -1, 2, 0, 3, 1, -1, 0, 2, 4, 6, 0, 1, 3, 5, 7, 0, 6, 4, 7, 5, 1, 2, 3, 4, 5, 1};

// The tables with every type's corners moved so that their mean is the origin: a die's centre is the mean
// of its particles, so a solid rebuilt around it (and the mesh drawn there) must be centred the same way.
// The d10 and d4 corners as written lie off centre.
struct SCentredTable
{
    float values[sizeof(kVertexTable) / sizeof(float)];

    SCentredTable()
    {
        std::copy(std::begin(kVertexTable), std::end(kVertexTable), values);
        const int starts[] = {0, 36, 96, 132, 150, 174};
        const int counts[] = {12, 20, 12, 6, 8, 4};
        for (int t = 0; t < 6; ++t)
        {
            float mean[3] = {};
            for (int i = 0; i < counts[t]; ++i)
                for (int c = 0; c < 3; ++c)
                    mean[c] += kVertexTable[starts[t] + 3 * i + c] / float(counts[t]);
            for (int i = 0; i < counts[t]; ++i)
                for (int c = 0; c < 3; ++c)
                    values[starts[t] + 3 * i + c] -= mean[c];
        }
    }
};

const SCentredTable kCentred;

DieSolid makeSolid(int vertexCount, int vertexStart, int a, int b, int top, int faces, int faceStart,
                   float restHeight, float zOffset)
{
    DieSolid solid;
    solid.vertexCount = vertexCount;
    solid.pairCount = vertexCount * (vertexCount - 1) / 2;
    solid.vertexTableStart = vertexStart;
    solid.referenceA = a;
    solid.referenceB = b;
    solid.topCount = top;
    solid.faceCount = faces;
    solid.faceTableStart = faceStart;
    solid.restHeight = restHeight;
    solid.drawZOffset = zOffset;
    solid.vertices = kCentred.values + vertexStart;
    solid.faces = kFaceTable + faceStart;
    return solid;
}

const DieSolid kSolids[kDieTypeCount] = {
    makeSolid(12, 0, 0, 3, 3, 20, 0, -0.77693295f, 0),
    makeSolid(20, 36, 0, 13, 5, 12, 80, -0.70095414f, 0),
    makeSolid(12, 96, 11, 3, 4, 10, 152, -0.65556192f, 0),
    makeSolid(6, 132, 0, 3, 3, 8, 202, -0.62528598f, 0),
    makeSolid(8, 150, 0, 3, 4, 6, 234, -0.61824971f, 0),
    // The meshes are built from these very corners, so the d4 needs no lift when drawn.
    makeSolid(4, 174, 3, 0, 1, 4, 264, -0.36148375f, 0),
    makeSolid(12, 96, 11, 3, 4, 10, 272, -0.65556192f, 0),
    makeSolid(8, 150, 0, 3, 4, 6, 322, -0.61824971f, 0),
};
} // namespace

const DieSolid& dieSolid(int type)
{
    if (type < 0 || type >= kDieTypeCount)
        return kSolids[0];
    return kSolids[type];
}

const DieSolid& dieSolid(EDieType type)
{
    return dieSolid(static_cast<int>(type));
}
