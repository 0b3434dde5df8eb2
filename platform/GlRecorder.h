// The recording backend of the drawing device: textures live in memory (so locking and read-back work),
// nothing is rasterised, and every draw is logged with its texture, source, destination, colour and clip.
#pragma once

#include "platform/GlBatch.h"
#include "platform/GlDevice.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace qmplat
{
enum class ERecordedKind
{
    kSprite,
    kTriangles,
    kClear,
    kMesh,
};

struct SRecordedDraw
{
    ERecordedKind kind = ERecordedKind::kSprite;
    TextureId target = 0;
    TextureId texture = 0;
    float source[4] = {};      // sprite: texel rectangle (left, top, right, bottom)
    float corners[8] = {};     // sprite: top-left, top-right, bottom-right, bottom-left
    std::vector<float> points; // triangles: x, y pairs
    uint32_t argb = 0;
    bool clipped = false;
    DeviceRect clip; // the scissor in force (clear: the cleared area)
    bool blending = true;
    bool depthTest = false;
    ETextureFilter filter = ETextureFilter::kLinear;
    // mesh: the indices drawn, with the material and the mesh state in force.
    MeshId mesh = 0;
    int firstIndex = 0;
    int indexCount = 0;
    MeshMaterial material;
    MeshState meshState;
};

class CRecordingDevice final : public IRenderDevice
{
public:
    CRecordingDevice();

    const std::vector<SRecordedDraw>& draws() const { return m_draws; }
    void clearLog() { m_draws.clear(); }
    int presentCount() const { return m_presents; }

    TextureId createTexture(int width, int height, bool renderTarget) override;
    void deleteTexture(TextureId texture) override;
    bool textureSize(TextureId texture, int& width, int& height) const override;
    bool uploadPixels(TextureId texture, int x, int y, int width, int height, const uint8_t* bgra,
                      int pitch) override;
    bool readPixels(TextureId texture, int x, int y, int width, int height, uint8_t* bgra,
                    int pitch) override;
    bool copyTexture(TextureId from, TextureId to) override;
    bool setRenderTarget(TextureId target) override;
    TextureId renderTarget() const override { return m_target; }
    void clear(uint32_t argb, const DeviceRect* area) override;
    void setScissor(const DeviceRect* rect) override;
    void setBlending(bool on) override;
    void setDepthTest(bool on) override;
    void clearDepth(float depth) override;
    bool depthTest() const override { return m_depthTest; }
    int depthClears() const { return m_depthClears; }
    int readBacks() const { return m_readBacks; }
    void setFilter(ETextureFilter filter) override;
    void drawSprite(TextureId texture, const float source[4], const float corners[8], uint32_t argb) override;
    void drawTriangles(const float* points, int vertexCount, uint32_t argb) override;
    void flush() override;
    MeshId createMesh(const MeshVertex* vertices, int vertexCount, const uint32_t* indices,
                      int indexCount) override;
    void deleteMesh(MeshId mesh) override { m_meshes.erase(mesh); }
    void setMeshState(const MeshState& state) override { m_meshState = state; }
    void drawMesh(MeshId mesh, int firstIndex, int indexCount, TextureId texture,
                  const MeshMaterial& material) override;
    size_t meshCount() const { return m_meshes.size(); }
    void setPresentSize(int width, int height) override;
    void presentSize(int& width, int& height) const override;
    void present(TextureId source, float scale, ETextureFilter filter) override;
    bool readPresented(int x, int y, int width, int height, uint8_t* bgra, int pitch) override;
    uint64_t drawCallCount() const override { return m_drawCalls; }
    void resetDrawCallCount() override { m_drawCalls = 0; }

    // Fails every texture creation from now on (tests of out-of-memory paths).
    void failTextureCreation(bool fail) { m_failCreation = fail; }
    // Textures created from now on keep only their size, as the OpenGL backend's textures live in the
    // driver: uploads are checked but not stored, read-backs fail. Benchmarks of loading pictures then
    // measure no zero fill or pixel copy that the OpenGL backend does not make.
    void keepPixels(bool keep) { m_keepPixels = keep; }

private:
    struct STexture
    {
        int width = 0;
        int height = 0;
        bool renderTarget = false;
        // Empty for a texture made while pixels are not kept.
        std::vector<uint8_t> pixels;
    };
    SRecordedDraw base(ERecordedKind kind) const;
    // Counts a draw call when the batch must be submitted, as the OpenGL backend does: on a state change,
    // a seventeenth texture, or a large quad of another texture (see CTextureBatch).
    void batch(TextureId texture, const float* points, int count);

    std::unordered_map<TextureId, STexture> m_textures;
    // Index count of each mesh.
    std::unordered_map<MeshId, int> m_meshes;
    MeshId m_nextMeshId = 1;
    MeshState m_meshState;
    std::vector<SRecordedDraw> m_draws;
    TextureId m_nextId = 1;
    TextureId m_target = 0;
    bool m_scissorOn = false;
    DeviceRect m_scissor;
    bool m_blending = true;
    bool m_depthTest = false;
    int m_depthClears = 0;
    int m_readBacks = 0;
    ETextureFilter m_filter = ETextureFilter::kLinear;
    int m_presentWidth = 1;
    int m_presentHeight = 1;
    int m_presents = 0;
    bool m_failCreation = false;
    bool m_keepPixels = true;
    bool m_pending = false;
    CTextureBatch m_batch;
    uint64_t m_drawCalls = 0;
};

} // namespace qmplat
