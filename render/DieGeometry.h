// The reference solids of the eight die types: corner positions in body coordinates, the faces that can
// lie up with the value each shows, and the constants the physics and the drawing share. The die meshes
// and the die bodies are both built from these tables, so a drawn die and its particle cloud agree.
#pragma once

#include "render/DieType.h"

#include <cstdint>

struct DieSolid
{
    int vertexCount = 0;
    int pairCount = 0;
    // Index of the type's first float in the shared vertex table.
    int vertexTableStart = 0;
    // The two corners the orientation is measured from.
    int referenceA = 0;
    int referenceB = 0;
    // Corners that point up when the die rests on a face (1 for the d4: its top corner).
    int topCount = 0;
    int faceCount = 0;
    // Index of the type's first row in the shared face table; each row is topCount corners and a value.
    int faceTableStart = 0;
    // Centre z of the resting die (negative: above the floor).
    float restHeight = 0;
    float drawZOffset = 0;
    // vertexCount (x, y, z) triples, centred on the origin.
    const float* vertices = nullptr;
    // faceCount rows of topCount + 1 entries.
    const int32_t* faces = nullptr;

    const float* vertex(int i) const { return vertices + 3 * i; }
    const int32_t* faceRow(int row) const { return faces + row * (topCount + 1); }
    int faceValue(int row) const { return faceRow(row)[topCount]; }
};

// The solid of a type; an index outside 0..7 gives the d20.
const DieSolid& dieSolid(EDieType type);
const DieSolid& dieSolid(int type);
