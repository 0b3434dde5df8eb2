/*
 * Keeps textures in memory and appends accepted draws to a log instead of rasterising them. Each
 * log entry starts as a copy of the current device state made by base(), so it shows the state at
 * the time of the draw. Sprites and triangles also go through batch(), which marks a draw call as
 * pending, and flush() turns that mark into one counted call. Changes of target, scissor,
 * blending, depth test or filter therefore flush before the new value is stored. Mesh draws and
 * presents flush first and then count themselves.
 */
#include "platform/GlRecorder.h"

#include "platform/GlContext.h"

#include <algorithm>
#include <cstring>

namespace qmplat
{
CRecordingDevice::CRecordingDevice() = default;

TextureId CRecordingDevice::createTexture(int width, int height, bool renderTarget)
{
    // Zero is the failure value, and m_nextId starts at 1 to keep it free. A side of exactly 16384
    // is still accepted.
    if (m_failCreation || width <= 0 || height <= 0 || width > 16384 || height > 16384)
        return 0;
    STexture texture;
    texture.width = width;
    texture.height = height;
    texture.renderTarget = renderTarget;
    // Four zeroed bytes a pixel, so a 2 x 3 texture takes 24 bytes. An empty vector is how later
    // calls recognise a texture without stored pixels.
    if (m_keepPixels)
        texture.pixels.assign(size_t(width) * height * 4, 0);
    TextureId id = m_nextId++;
    m_textures[id] = std::move(texture);
    return id;
}

void CRecordingDevice::deleteTexture(TextureId texture)
{
    // Falls back to target 0, so that later draws are not logged against an erased id.
    if (m_target == texture)
        m_target = 0;
    m_textures.erase(texture);
}

bool CRecordingDevice::textureSize(TextureId texture, int& width, int& height) const
{
    auto it = m_textures.find(texture);
    if (it == m_textures.end())
        return false;
    width = it->second.width;
    height = it->second.height;
    return true;
}

bool CRecordingDevice::uploadPixels(TextureId texture, int x, int y, int width, int height,
                                    const uint8_t* bgra, int pitch)
{
    auto it = m_textures.find(texture);
    if (it == m_textures.end())
        return false;
    STexture& t = it->second;
    // The rectangle must lie wholly inside the texture; nothing is cropped to fit.
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > t.width || y + height > t.height)
        return false;
    if (t.pixels.empty())
        return true;
    // Rows are copied one by one because pitch, the caller's bytes per row, may differ from the
    // texture's own row size. In a texture 8 wide, x = 2 and y = 1 begin at byte (1 * 8 + 2) * 4 =
    // 40.
    for (int row = 0; row < height; ++row)
        std::memcpy(&t.pixels[(size_t(y + row) * t.width + x) * 4], bgra + size_t(row) * pitch,
                    size_t(width) * 4);
    return true;
}

bool CRecordingDevice::readPixels(TextureId texture, int x, int y, int width, int height, uint8_t* bgra,
                                  int pitch)
{
    // Counted before the checks, so read-backs that fail are included.
    ++m_readBacks;
    auto it = m_textures.find(texture);
    if (it == m_textures.end())
        return false;
    const STexture& t = it->second;
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > t.width || y + height > t.height ||
        t.pixels.empty())
        return false;
    for (int row = 0; row < height; ++row)
        std::memcpy(bgra + size_t(row) * pitch, &t.pixels[(size_t(y + row) * t.width + x) * 4],
                    size_t(width) * 4);
    return true;
}

bool CRecordingDevice::copyTexture(TextureId from, TextureId to)
{
    auto source = m_textures.find(from);
    auto dest = m_textures.find(to);
    if (source == m_textures.end() || dest == m_textures.end() ||
        source->second.width != dest->second.width || source->second.height != dest->second.height)
        return false;
    // Equal sizes let the vector be taken whole. A source without stored pixels leaves the
    // destination without them too, and readPixels() then fails on it.
    dest->second.pixels = source->second.pixels;
    return true;
}

bool CRecordingDevice::setRenderTarget(TextureId target)
{
    // Target 0 needs no lookup. A refused id leaves both the current target and the pending batch
    // as they were.
    if (target)
    {
        auto it = m_textures.find(target);
        if (it == m_textures.end() || !it->second.renderTarget)
            return false;
    }
    // Setting the same target again does not split the batch.
    if (target != m_target)
        flush();
    m_target = target;
    return true;
}

// Callers add what belongs to their draw and may overwrite the copied state, as clear() and
// present() do.
SRecordedDraw CRecordingDevice::base(ERecordedKind kind) const
{
    SRecordedDraw draw;
    draw.kind = kind;
    draw.target = m_target;
    draw.clipped = m_scissorOn;
    draw.clip = m_scissor;
    draw.blending = m_blending;
    draw.depthTest = m_depthTest;
    draw.filter = m_filter;
    return draw;
}

void CRecordingDevice::clear(uint32_t argb, const DeviceRect* area)
{
    flush();
    SRecordedDraw draw = base(ERecordedKind::kClear);
    draw.argb = argb;
    // The scissor plays no part in a clear: the given area replaces it in the log entry, and the
    // pixel loop below looks only at the area.
    draw.clipped = area != nullptr;
    draw.clip = area ? *area : DeviceRect();
    m_draws.push_back(draw);
    // Target 0 is not a key of m_textures, so clearing it is logged without touching pixels.
    auto it = m_textures.find(m_target);
    if (it == m_textures.end())
        return;
    STexture& t = it->second;
    if (t.pixels.empty())
        return;
    DeviceRect r = area ? *area : DeviceRect{0, 0, t.width, t.height};
    // Lowest byte first gives the stored order blue, green, red, alpha: 0xFF102030 becomes the
    // bytes 30 20 10 FF.
    uint8_t bytes[4] = {uint8_t(argb), uint8_t(argb >> 8), uint8_t(argb >> 16), uint8_t(argb >> 24)};
    // The area may hang over the texture's edges: left = -5 starts at column 0, and an area wholly
    // outside writes nothing.
    for (int y = std::max(0, r.top); y < std::min(t.height, r.bottom); ++y)
        for (int x = std::max(0, r.left); x < std::min(t.width, r.right); ++x)
            std::memcpy(&t.pixels[(size_t(y) * t.width + x) * 4], bytes, 4);
}

void CRecordingDevice::setScissor(const DeviceRect* rect)
{
    bool on = rect != nullptr;
    // Nothing changes when the scissor stays off or stays on with the same rectangle, and the
    // batch goes on. The test of "on" comes first so that a null rect never reaches memcmp.
    if (on == m_scissorOn && (!on || std::memcmp(rect, &m_scissor, sizeof(DeviceRect)) == 0))
        return;
    flush();
    // Switching off leaves the last rectangle in m_scissor, so an entry's clip means something
    // only when clipped is set.
    m_scissorOn = on;
    if (rect)
        m_scissor = *rect;
}

void CRecordingDevice::setBlending(bool on)
{
    if (on != m_blending)
        flush();
    m_blending = on;
}

void CRecordingDevice::setDepthTest(bool on)
{
    if (on != m_depthTest)
        flush();
    m_depthTest = on;
}

// There is no depth buffer, so the value is dropped and only the number of clears is kept, outside
// the draw log.
void CRecordingDevice::clearDepth(float)
{
    flush();
    ++m_depthClears;
}

void CRecordingDevice::setFilter(ETextureFilter filter)
{
    if (filter != m_filter)
        flush();
    m_filter = filter;
}

void CRecordingDevice::batch(TextureId texture, const float* points, int count)
{
    // The batch receives flush() as a callback for when it has to submit first. m_pending is set
    // afterwards because that flush clears it, while the new draw belongs to the batch that
    // follows.
    m_batch.slotFor(texture, boundsArea(points, count), [this] { flush(); });
    m_pending = true;
}

void CRecordingDevice::drawSprite(TextureId texture, const float source[4], const float corners[8],
                                  uint32_t argb)
{
    // An unknown texture, 0 included, leaves no log entry and does not disturb the batch.
    if (!m_textures.count(texture))
        return;
    batch(texture, corners, 4);
    SRecordedDraw draw = base(ERecordedKind::kSprite);
    draw.texture = texture;
    std::memcpy(draw.source, source, sizeof(draw.source));
    std::memcpy(draw.corners, corners, sizeof(draw.corners));
    draw.argb = argb;
    m_draws.push_back(draw);
}

void CRecordingDevice::drawTriangles(const float* points, int vertexCount, uint32_t argb)
{
    if (vertexCount < 3)
        return;
    // Only whole triangles count: 8 vertices are cut to 6, which logs 12 floats. The batch gets
    // texture 0 because triangles carry none.
    batch(0, points, vertexCount - vertexCount % 3);
    SRecordedDraw draw = base(ERecordedKind::kTriangles);
    draw.points.assign(points, points + 2 * (vertexCount - vertexCount % 3));
    draw.argb = argb;
    m_draws.push_back(draw);
}

void CRecordingDevice::flush()
{
    // However many draws were batched, they add one call. A flush with nothing pending adds none.
    if (m_pending)
        ++m_drawCalls;
    m_pending = false;
    m_batch.reset();
}

MeshId CRecordingDevice::createMesh(const MeshVertex* vertices, int vertexCount, const uint32_t* indices,
                                    int indexCount)
{
    if (!vertices || !indices || vertexCount <= 0 || indexCount <= 0)
        return 0;
    // Indices are checked here because only their count is stored, which leaves drawMesh() nothing
    // to check them against.
    for (int i = 0; i < indexCount; ++i)
        if (indices[i] >= uint32_t(vertexCount))
            return 0;
    const MeshId id = m_nextMeshId++;
    m_meshes[id] = indexCount;
    return id;
}

void CRecordingDevice::drawMesh(MeshId mesh, int firstIndex, int indexCount, TextureId texture,
                                const MeshMaterial& material)
{
    auto it = m_meshes.find(mesh);
    // With 12 indices, firstIndex 9 and indexCount 3 are drawn, while 9 and 6 are dropped without
    // a log entry.
    if (it == m_meshes.end() || firstIndex < 0 || indexCount <= 0 || firstIndex + indexCount > it->second)
        return;
    // A mesh does not join a batch: pending draws are counted first, then the mesh adds a call of
    // its own.
    flush();
    SRecordedDraw draw = base(ERecordedKind::kMesh);
    draw.texture = texture;
    draw.argb = m_meshState.textureFactor;
    draw.mesh = mesh;
    draw.firstIndex = firstIndex;
    draw.indexCount = indexCount;
    draw.material = material;
    draw.meshState = m_meshState;
    m_draws.push_back(draw);
    ++m_drawCalls;
}

void CRecordingDevice::setPresentSize(int width, int height)
{
    // A size below 1 becomes 1, so presentSize() never reports an empty area.
    m_presentWidth = width < 1 ? 1 : width;
    m_presentHeight = height < 1 ? 1 : height;
}

void CRecordingDevice::presentSize(int& width, int& height) const
{
    width = m_presentWidth;
    height = m_presentHeight;
}

void CRecordingDevice::present(TextureId source, float scale, ETextureFilter filter)
{
    flush();
    SRecordedDraw draw = base(ERecordedKind::kSprite);
    // A present is logged as an unclipped, unblended sprite on target 0 whatever state is set, and
    // that state stays as it is.
    draw.target = 0;
    draw.texture = source;
    draw.clipped = false;
    draw.blending = false;
    draw.filter = filter;
    int width = 0;
    int height = 0;
    // An unknown source is still logged and counted, with its rectangles left at zero. A 320 x 200
    // source at scale 2 gets corners reaching 640 x 400, while its texel rectangle stays 320 x
    // 200.
    if (textureSize(source, width, height))
    {
        const float corners[8] = {0, 0, width * scale, 0, width * scale, height * scale, 0, height * scale};
        std::memcpy(draw.corners, corners, sizeof(corners));
        draw.source[2] = float(width);
        draw.source[3] = float(height);
    }
    draw.argb = 0xffffffff;
    m_draws.push_back(draw);
    ++m_drawCalls;
    ++m_presents;
}

bool CRecordingDevice::readPresented(int, int, int, int, uint8_t*, int)
{
    // Presents are only logged, so there are no pixels to hand back.
    return false;
}

std::unique_ptr<IRenderDevice> createRecordingDevice()
{
    return std::make_unique<CRecordingDevice>();
}

} // namespace qmplat
