// Builds the dice meshes from the reference solids: flat faces with their own normals, each face mapped to
// a cell of a texture atlas whose alpha channel holds the face's number (rendered with DejaVu Sans Bold),
// colour white. The d4 carries a number at each corner, the value of that corner when it points up.
#pragma once

#include "render/D3DMesh.h"
#include "render/DieType.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CBitmap;

class CDieMeshBuilder
{
public:
    static constexpr int kTextureSize = 512;

    // The solid of the type as one subset of flat triangles, uv into the type's atlas.
    static MeshGeometry geometry(EDieType type);
    // The atlas as BGRA rows, kTextureSize square; empty when no font can be opened.
    static std::vector<uint8_t> texturePixels(EDieType type);
    // The atlas as a texture of the device; null without a device or a font.
    static std::shared_ptr<CBitmap> texture(EDieType type);
    // The mesh of the type with its texture, named name; its memory copy is ready for the device.
    static std::unique_ptr<CD3DMesh> create(EDieType type, const std::string& name);
    // The text on a face of value v of the type ("00" for the tens die's 0, "-", "" and "+" for dF).
    static std::string faceLabel(EDieType type, int value);
};
