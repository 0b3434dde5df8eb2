// The drawing device: textures, render targets, a batched sprite renderer with colour modulation and
// alpha blending, scissor clipping, untextured triangles and read-back. Two backends share this interface:
// OpenGL 3.3 core (GlDevice.cpp) and a recorder that keeps pixels in memory and logs every draw
// (GlRecorder.cpp) so that drawing logic can be tested without a display. Row 0 is the top row everywhere.
#pragma once

#include <cstdint>
#include <memory>

namespace qmplat
{
// A texture handle; 0 is "no texture" (and, as a render target, the presentation surface).
using TextureId = uint32_t;

struct DeviceRect
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

enum class ETextureFilter
{
    kLinear,
    kPoint,
};

// A mesh handle; 0 is "no mesh".
using MeshId = uint32_t;

struct MeshVertex
{
    float position[3] = {};
    float normal[3] = {};
    float uv[2] = {};
};

// Colours are red, green, blue, alpha from 0 to 1.
struct MeshMaterial
{
    float diffuse[4] = {1, 1, 1, 1};
    float ambient[4] = {0, 0, 0, 1};
    float specular[4] = {1, 1, 1, 1};
    float emissive[4] = {0, 0, 0, 1};
    float power = 90;
};

// One directional light; direction is the way the light travels.
struct MeshLight
{
    float direction[3] = {0, 0, 1};
    float diffuse[4] = {1, 1, 1, 1};
    float specular[4] = {1, 1, 1, 1};
    float ambient[4] = {0, 0, 0, 0};
};

// How a mesh pixel gets its colour before the lit vertex colour modulates it.
enum class EMeshColourOp
{
    // The texture (or its complement) where the texture is opaque, the texture factor where it is not.
    kBlendTextureAlpha,
    // The texture factor alone, its alpha too (shadows).
    kSelectFactor,
};

// The fixed-function state meshes draw with. Matrices are row-major for row vectors (p' = p M), as the
// dice scene computes them; the projection maps depth to 0..1 and y up, and the device flips it onto its
// top-down targets.
struct MeshState
{
    float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Off: the vertex colour is white, no specular.
    bool lighting = true;
    bool specular = true;
    float ambient[4] = {0, 0, 0, 0};
    MeshLight light;
    EMeshColourOp colourOp = EMeshColourOp::kBlendTextureAlpha;
    bool complementTexture = false;
    // 0xAARRGGBB.
    uint32_t textureFactor = 0xffffffff;
};

class IRenderDevice
{
public:
    virtual ~IRenderDevice() = default;

    // A BGRA texture of the given size whose pixels start as 0; 0 on failure. A render target can also
    // be drawn into with setRenderTarget.
    virtual TextureId createTexture(int width, int height, bool renderTarget) = 0;
    virtual void deleteTexture(TextureId texture) = 0;
    virtual bool textureSize(TextureId texture, int& width, int& height) const = 0;
    // Writes / reads a block of pixels, 4 bytes each in the order blue, green, red, alpha.
    virtual bool uploadPixels(TextureId texture, int x, int y, int width, int height, const uint8_t* bgra,
                              int pitch) = 0;
    virtual bool readPixels(TextureId texture, int x, int y, int width, int height, uint8_t* bgra,
                            int pitch) = 0;
    // Copies the whole of one texture into another of the same size.
    virtual bool copyTexture(TextureId from, TextureId to) = 0;

    // 0 selects the presentation surface. Fails for a texture that is not a render target.
    virtual bool setRenderTarget(TextureId target) = 0;
    virtual TextureId renderTarget() const = 0;
    // Clears the current target (within the rectangle when one is given) to 0xAARRGGBB.
    virtual void clear(uint32_t argb, const DeviceRect* area) = 0;
    // Limits every following draw to the rectangle; null lifts the limit.
    virtual void setScissor(const DeviceRect* rect) = 0;
    virtual void setBlending(bool on) = 0;
    // Render targets carry a 16-bit depth buffer for the three-dimensional scene; two-dimensional drawing
    // runs with the depth test off.
    virtual void setDepthTest(bool on) = 0;
    virtual void clearDepth(float depth) = 0;
    virtual bool depthTest() const = 0;
    virtual void setFilter(ETextureFilter filter) = 0;

    // One textured quad: source rectangle in texel units (left, top, right, bottom), corners on the
    // target in the order top-left, top-right, bottom-right, bottom-left (x, y pairs), modulation colour
    // 0xAARRGGBB. Quads are batched (up to 16 textures share a draw call); state changes and flush()
    // submit them.
    virtual void drawSprite(TextureId texture, const float source[4], const float corners[8],
                            uint32_t argb) = 0;
    // Untextured triangles (x, y pairs, three per triangle) in one colour 0xAARRGGBB.
    virtual void drawTriangles(const float* points, int vertexCount, uint32_t argb) = 0;
    virtual void flush() = 0;

    // Meshes: vertices and triangle indices copied to the device; 0 on failure or for empty input.
    virtual MeshId createMesh(const MeshVertex* vertices, int vertexCount, const uint32_t* indices,
                              int indexCount) = 0;
    virtual void deleteMesh(MeshId mesh) = 0;
    // The state every following drawMesh uses.
    virtual void setMeshState(const MeshState& state) = 0;
    // Draws indexCount indices from firstIndex as triangles, back faces culled, with the depth test as
    // set. Texture 0 draws as if the texture were transparent.
    virtual void drawMesh(MeshId mesh, int firstIndex, int indexCount, TextureId texture,
                          const MeshMaterial& material) = 0;

    // The presentation surface: its size follows the window's client area.
    virtual void setPresentSize(int width, int height) = 0;
    virtual void presentSize(int& width, int& height) const = 0;
    // Draws the whole source texture onto the presentation surface at (0, 0) magnified by scale, without
    // blending, then shows it.
    virtual void present(TextureId source, float scale, ETextureFilter filter) = 0;
    // Reads the presentation surface as it was last presented (for screenshots).
    virtual bool readPresented(int x, int y, int width, int height, uint8_t* bgra, int pitch) = 0;

    // Draw calls submitted to the device since the counter was last reset.
    virtual uint64_t drawCallCount() const = 0;
    virtual void resetDrawCallCount() = 0;
};

} // namespace qmplat
