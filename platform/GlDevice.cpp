// The OpenGL 3.3 core backend of the drawing device.
#include "platform/GlBatch.h"
#include "platform/GlContext.h"

#include "base/Log.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace qmplat
{
namespace
{
const char* const kVertexShader = R"(#version 330 core
layout(location = 0) in vec2 aPos;
layout(location = 1) in vec2 aUv;
layout(location = 2) in vec4 aColour;
layout(location = 3) in int aSlot;
uniform vec2 uTargetSize;
out vec2 vUv;
out vec4 vColour;
flat out int vSlot;
void main()
{
    // Row 0 of every target is its first row in memory, so y grows with the row index.
    gl_Position = vec4(aPos.x * 2.0 / uTargetSize.x - 1.0, aPos.y * 2.0 / uTargetSize.y - 1.0, 0.0, 1.0);
    vUv = aUv;
    vColour = aColour;
    vSlot = aSlot;
}
)";

// Up to this many textures share one draw call; each vertex names its texture's unit.
constexpr int kBatchSlots = CTextureBatch::kMaxTextures;

// One texture per batch samples it directly; several choose by the vertex's unit (a software renderer
// runs every branch, so only small quads are batched that way).
std::string fragmentShader(bool multi)
{
    if (!multi)
        return "#version 330 core\n"
               "in vec2 vUv;\n"
               "in vec4 vColour;\n"
               "flat in int vSlot;\n"
               "uniform sampler2D uTextures[1];\n"
               "out vec4 oColour;\n"
               "void main()\n"
               "{\n"
               "    oColour = texture(uTextures[0], vUv) * vColour;\n"
               "}\n";
    std::string source = "#version 330 core\n"
                         "in vec2 vUv;\n"
                         "in vec4 vColour;\n"
                         "flat in int vSlot;\n"
                         "uniform sampler2D uTextures[" +
                         std::to_string(kBatchSlots) +
                         "];\n"
                         "out vec4 oColour;\n"
                         "vec4 sampleSlot()\n"
                         "{\n"
                         "    switch (vSlot)\n"
                         "    {\n";
    for (int i = 0; i < kBatchSlots; ++i)
        source += "    case " + std::to_string(i) + ": return textureLod(uTextures[" + std::to_string(i) +
                  "], vUv, 0.0);\n";
    source += "    }\n"
              "    return vec4(1.0);\n"
              "}\n"
              "void main()\n"
              "{\n"
              "    oColour = sampleSlot() * vColour;\n"
              "}\n";
    return source;
}

// Meshes: the fixed-function lighting of one directional light (emissive, ambient, diffuse, and a
// specular highlight toward a viewer at the view origin) per vertex, then the two texture stages the
// dice use.
const char* const kMeshVertexShader = R"(#version 330 core
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec2 aUv;
uniform mat4 uWorldView;
uniform mat4 uProjection;
uniform bool uLighting;
uniform bool uSpecular;
uniform vec3 uToLight;
uniform vec4 uLightDiffuse;
uniform vec4 uLightSpecular;
uniform vec4 uAmbient;
uniform vec4 uMatDiffuse;
uniform vec4 uMatAmbient;
uniform vec4 uMatSpecular;
uniform vec4 uMatEmissive;
uniform float uMatPower;
out vec4 vDiffuse;
out vec3 vSpecular;
out vec2 vUv;
void main()
{
    vec4 viewPos = uWorldView * vec4(aPos, 1.0);
    vec4 clip = uProjection * viewPos;
    // The projection gives depth 0..1 and y up; targets are stored top row first.
    gl_Position = vec4(clip.x, -clip.y, 2.0 * clip.z - clip.w, clip.w);
    vUv = aUv;
    vSpecular = vec3(0.0);
    if (!uLighting)
    {
        vDiffuse = vec4(1.0);
        return;
    }
    vec3 n = normalize(mat3(uWorldView) * aNormal);
    float nl = max(dot(n, uToLight), 0.0);
    vec3 colour = uMatEmissive.rgb + uMatAmbient.rgb * uAmbient.rgb + uMatDiffuse.rgb * uLightDiffuse.rgb * nl;
    vDiffuse = clamp(vec4(colour, uMatDiffuse.a), 0.0, 1.0);
    if (uSpecular && nl > 0.0)
    {
        vec3 h = normalize(normalize(-viewPos.xyz) + uToLight);
        float power = max(dot(n, h), 0.0);
        vSpecular = clamp(uMatSpecular.rgb * uLightSpecular.rgb * pow(power, uMatPower), 0.0, 1.0);
    }
}
)";

const char* const kMeshFragmentShader = R"(#version 330 core
in vec4 vDiffuse;
in vec3 vSpecular;
in vec2 vUv;
uniform sampler2D uTexture;
uniform bool uHasTexture;
uniform vec4 uUvRect;
uniform int uColourOp;
uniform bool uComplement;
uniform vec4 uFactor;
out vec4 oColour;
void main()
{
    if (uColourOp == 1)
    {
        oColour = uFactor;
        return;
    }
    vec4 tex = uHasTexture ? texture(uTexture, uUvRect.xy + vUv * uUvRect.zw) : vec4(0.0);
    vec3 texColour = uComplement ? vec3(1.0) - tex.rgb : tex.rgb;
    vec3 colour = mix(uFactor.rgb, texColour, tex.a) * vDiffuse.rgb + vSpecular;
    oColour = vec4(min(colour, vec3(1.0)), vDiffuse.a);
}
)";

struct SMesh
{
    GLuint vao = 0;
    GLuint vbo = 0;
    GLuint ebo = 0;
    int indexCount = 0;
};

// Row-major row-vector matrices: a * b applies a first.
void multiplyRowMajor(const float* a, const float* b, float* out)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out[i * 4 + j] = a[i * 4] * b[j] + a[i * 4 + 1] * b[4 + j] + a[i * 4 + 2] * b[8 + j] +
                             a[i * 4 + 3] * b[12 + j];
}

struct SVertex
{
    float x, y, u, v;
    uint8_t r, g, b, a;
    int32_t slot;
};

struct STexture
{
    GLuint name = 0;
    GLuint framebuffer = 0;
    GLuint depth = 0;
    int width = 0;
    int height = 0;
    // Small textures live in a shared atlas page: their place in it and the page's size.
    int page = -1;
    int offsetX = 0;
    int offsetY = 0;
    int storageWidth = 0;
    int storageHeight = 0;
};

// Small textures (glyphs, icons) share pages, so that text and icons draw with few textures bound.
// The first page is smaller: it is made before the first frame, and it holds what a launcher or a few
// fonts need. The pages after it take more each.
constexpr int kFirstAtlasPageSize = 512;
constexpr int kAtlasPageSize = 1024;
constexpr int kAtlasMaxSide = 64;
constexpr int kAtlasPadding = 1;

struct SAtlasShelf
{
    int top = 0;
    int height = 0;
    int used = 0;
};

struct SAtlasPage
{
    GLuint name = 0;
    int side = 0;
    std::vector<SAtlasShelf> shelves;
    int bottom = 0;
    int live = 0;
    // Its shelves were cleared after use: places on them may hold old pixels. A new page is all clear.
    bool reused = false;
};

// A place given back while its page still holds other textures; the next texture of exactly its size
// takes it, so that pictures made and dropped again and again (rotated tokens) do not add pages.
struct SAtlasSlot
{
    int page = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Errors are sticky until read: an operation that checks its own outcome first drops any left by earlier
// calls that did not look.
void discardGlErrors()
{
    while (glGetError() != GL_NO_ERROR)
    {
    }
}

GLuint compileShader(GLenum type, const char* source, std::string& error)
{
    GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok)
    {
        char log[1024] = {};
        glGetShaderInfoLog(shader, sizeof(log) - 1, nullptr, log);
        error = log;
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// A linked program of the two stages; 0 with the reason when a stage does not compile or they do not
// link.
GLuint linkProgram(const char* vertexSource, const char* fragmentSource, std::string& error)
{
    GLuint vs = compileShader(GL_VERTEX_SHADER, vertexSource, error);
    if (!vs)
        return 0;
    GLuint fs = compileShader(GL_FRAGMENT_SHADER, fragmentSource, error);
    if (!fs)
    {
        glDeleteShader(vs);
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok)
    {
        error = "shader link failed";
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

class CGlDevice final : public IRenderDevice
{
public:
    explicit CGlDevice(CGlContext& context) : m_context(context) {}
    ~CGlDevice() override;
    bool init(std::string& error);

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
    void setFilter(ETextureFilter filter) override;
    void drawSprite(TextureId texture, const float source[4], const float corners[8], uint32_t argb) override;
    void drawTriangles(const float* points, int vertexCount, uint32_t argb) override;
    void flush() override;
    MeshId createMesh(const MeshVertex* vertices, int vertexCount, const uint32_t* indices,
                      int indexCount) override;
    void deleteMesh(MeshId mesh) override;
    void setMeshState(const MeshState& state) override { m_meshState = state; }
    void drawMesh(MeshId mesh, int firstIndex, int indexCount, TextureId texture,
                  const MeshMaterial& material) override;
    void setPresentSize(int width, int height) override;
    void presentSize(int& width, int& height) const override;
    void present(TextureId source, float scale, ETextureFilter filter) override;
    bool readPresented(int x, int y, int width, int height, uint8_t* bgra, int pitch) override;
    uint64_t drawCallCount() const override { return m_drawCalls; }
    void resetDrawCallCount() override { m_drawCalls = 0; }

private:
    const STexture* find(TextureId texture) const;
    // Finds room for a small texture in a page (making a page when none has room); false on failure.
    bool placeInAtlas(int width, int height, STexture& texture);
    void releaseFromAtlas(const STexture& texture);
    // Makes an atlas place transparent, as every new texture starts.
    void clearPlace(const STexture& texture);
    GLuint allocateTexture(int width, int height);
    // Binds the render target: a texture's framebuffer, or for target 0 the window (or, while the
    // shown frame is copied for reading, the screen surface), with its viewport.
    void bindTargetFramebuffer();
    void targetSize(int& width, int& height) const;
    // Makes room for count more vertices of the pending batch in the mapped stream buffer.
    void reserveVertices(size_t count);
    void pushVertex(float x, float y, float u, float v, uint32_t argb);
    // Draws the pending vertices with the batch's textures (which stay bound for more vertices).
    void drawPending();
    void ensureQuadIndices(size_t quads);
    // Attaches a texture to the read framebuffer; gives false for an unknown texture.
    bool bindForReading(TextureId texture);
    // Draws the source onto black over the screen (target 0), scaled from the top left corner; row 0 of
    // the window is its top, that of a texture its first row.
    void drawFrame(TextureId source, float scale, ETextureFilter filter, bool toWindow);

    // The scissor and blending in force, as the next draw call needs them.
    void applyScissorAndBlending();
    // The sprite program for one texture (multi 0) or several (1), linked on its first use; 0 when it
    // cannot be (said once in the log).
    GLuint spriteProgram(int multi);
    bool linkSpriteProgram(int multi, std::string& error);
    // Whether the mesh program is linked, linking it on the first mesh drawn.
    bool meshProgramReady();
    bool linkMeshProgram(std::string& error);

    CGlContext& m_context;
    std::unordered_map<TextureId, STexture> m_textures;
    std::unordered_map<MeshId, SMesh> m_meshes;
    MeshId m_nextMeshId = 1;
    MeshState m_meshState;
    GLuint m_meshProgram = 0;
    std::unordered_map<std::string, GLint> m_meshUniforms;
    std::vector<SAtlasPage> m_pages;
    std::vector<SAtlasSlot> m_freeSlots;
    TextureId m_nextId = 1;
    TextureId m_target = 0;
    // The screen's size: target 0 and the frame presented cover it.
    int m_presentWidth = 1;
    int m_presentHeight = 1;
    // The frame last presented: its source texture, scale and filter. It goes straight to the window;
    // the screen surface gets a copy only when the shown pixels are read.
    TextureId m_shownSource = 0;
    float m_shownScale = 1.0f;
    ETextureFilter m_shownFilter = ETextureFilter::kPoint;
    bool m_shownOnSurface = false;
    // Target 0 is the screen surface rather than the window, while a frame is copied into it.
    bool m_toScreenSurface = false;
    STexture m_presentSurface;
    GLuint m_programs[2] = {};
    // The sprite programs' (0, 1) and the mesh program's (2) link failed: it is not tried again.
    bool m_linkRefused[3] = {};
    GLint m_targetSizeUniforms[2] = {-1, -1};
    GLuint m_vao = 0;
    GLuint m_vbo = 0;
    // The indices of the quads' two triangles each (0 1 2, 0 2 3 from each quad's first vertex), for as
    // many quads as the largest batch so far held: the vertex data stays at four vertices per quad.
    GLuint m_quadIndices = 0;
    size_t m_quadIndexCapacity = 0;
    GLuint m_samplers[2] = {};
    GLuint m_white = 0;
    GLuint m_readFramebuffer = 0;
    GLuint m_drawFramebuffer = 0;

    // The stream buffer the batches write their vertices into, mapped while a batch is pending: each batch
    // takes the next part of the buffer, and the buffer gets new storage only when it is used up, so a
    // batch costs neither a copy of its vertices nor an allocation of the driver. A batch starts in new
    // storage when the rest is smaller than a quarter of the buffer or than the largest batch so far, and
    // the buffer doubles while that batch takes more than half of it: batches are drawn in one call each.
    static constexpr size_t kMaxStreamVertices = size_t(1) << 22;
    size_t m_streamCapacity = size_t(1) << 17;
    size_t m_streamUsed = m_streamCapacity;
    size_t m_batchVertices = 0;
    size_t m_largestBatch = 0;
    SVertex* m_mapped = nullptr;
    size_t m_mappedCount = 0;
    size_t m_mappedRoom = 0;
    CTextureBatch m_batch;
    int32_t m_slot = 0;
    bool m_scissorOn = false;
    DeviceRect m_scissor;
    bool m_blending = true;
    bool m_depthTest = false;
    ETextureFilter m_filter = ETextureFilter::kLinear;
    uint64_t m_drawCalls = 0;
    // The window size of the last frame shown.
    int m_presentedWidth = 0;
    int m_presentedHeight = 0;
};

CGlDevice::~CGlDevice()
{
    m_context.makeCurrent();
    for (auto& entry : m_textures)
    {
        glDeleteFramebuffers(1, &entry.second.framebuffer);
        glDeleteRenderbuffers(1, &entry.second.depth);
        if (entry.second.page < 0)
            glDeleteTextures(1, &entry.second.name);
    }
    for (SAtlasPage& page : m_pages)
        glDeleteTextures(1, &page.name);
    glDeleteFramebuffers(1, &m_presentSurface.framebuffer);
    glDeleteTextures(1, &m_presentSurface.name);
    glDeleteTextures(1, &m_white);
    glDeleteFramebuffers(1, &m_readFramebuffer);
    glDeleteFramebuffers(1, &m_drawFramebuffer);
    glDeleteSamplers(2, m_samplers);
    if (m_mapped)
    {
        glBindBuffer(GL_ARRAY_BUFFER, m_vbo);
        glUnmapBuffer(GL_ARRAY_BUFFER);
    }
    glDeleteBuffers(1, &m_vbo);
    glDeleteBuffers(1, &m_quadIndices);
    glDeleteVertexArrays(1, &m_vao);
    glDeleteProgram(m_programs[0]);
    glDeleteProgram(m_programs[1]);
    for (auto& entry : m_meshes)
    {
        glDeleteBuffers(1, &entry.second.vbo);
        glDeleteBuffers(1, &entry.second.ebo);
        glDeleteVertexArrays(1, &entry.second.vao);
    }
    glDeleteProgram(m_meshProgram);
}

bool CGlDevice::linkSpriteProgram(int multi, std::string& error)
{
    const GLuint program = linkProgram(kVertexShader, fragmentShader(multi != 0).c_str(), error);
    if (!program)
        return false;
    m_programs[multi] = program;
    glUseProgram(program);
    m_targetSizeUniforms[multi] = glGetUniformLocation(program, "uTargetSize");
    GLint units[kBatchSlots];
    for (int i = 0; i < kBatchSlots; ++i)
        units[i] = i;
    glUniform1iv(glGetUniformLocation(program, "uTextures"), multi ? kBatchSlots : 1, units);
    return true;
}

GLuint CGlDevice::spriteProgram(int multi)
{
    if (m_programs[multi] || m_linkRefused[multi])
        return m_programs[multi];
    std::string error;
    if (!linkSpriteProgram(multi, error))
    {
        m_linkRefused[multi] = true;
        logMessage("The OpenGL program that draws from several textures at once could not be built (" +
                       error + "); such batches are not drawn",
                   kLogRuntime, kLogError);
    }
    return m_programs[multi];
}

bool CGlDevice::init(std::string& error)
{
    m_context.makeCurrent();
    // The program of one texture proves the shader compiler at start-up; the others are built on their
    // first use, since each costs a software renderer tens of milliseconds before the first frame.
    if (!linkSpriteProgram(0, error))
        return false;

    glGenVertexArrays(1, &m_vao);
    glBindVertexArray(m_vao);
    glGenBuffers(1, &m_vbo);
    glBindBuffer(GL_ARRAY_BUFFER, m_vbo);
    glGenBuffers(1, &m_quadIndices);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_quadIndices);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(SVertex), reinterpret_cast<void*>(0));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(SVertex), reinterpret_cast<void*>(8));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(SVertex), reinterpret_cast<void*>(16));
    glEnableVertexAttribArray(3);
    glVertexAttribIPointer(3, 1, GL_INT, sizeof(SVertex), reinterpret_cast<void*>(20));

    glGenSamplers(2, m_samplers);
    for (int i = 0; i < 2; ++i)
    {
        GLint filter = i == 0 ? GL_LINEAR : GL_NEAREST;
        glSamplerParameteri(m_samplers[i], GL_TEXTURE_MIN_FILTER, filter);
        glSamplerParameteri(m_samplers[i], GL_TEXTURE_MAG_FILTER, filter);
        glSamplerParameteri(m_samplers[i], GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glSamplerParameteri(m_samplers[i], GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    glGenFramebuffers(1, &m_readFramebuffer);
    glGenFramebuffers(1, &m_drawFramebuffer);

    const uint8_t white[4] = {255, 255, 255, 255};
    glGenTextures(1, &m_white);
    glBindTexture(GL_TEXTURE_2D, m_white);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_BGRA, GL_UNSIGNED_BYTE, white);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);

    int width = 0;
    int height = 0;
    m_context.drawableSize(width, height);
    setPresentSize(std::max(width, 1), std::max(height, 1));
    // The window's framebuffer is made at the drawable's size with the context.
    m_presentedWidth = width;
    m_presentedHeight = height;
    if (glGetError() != GL_NO_ERROR)
    {
        error = "OpenGL set-up failed";
        return false;
    }
    return true;
}

const STexture* CGlDevice::find(TextureId texture) const
{
    auto it = m_textures.find(texture);
    return it == m_textures.end() ? nullptr : &it->second;
}

GLuint CGlDevice::allocateTexture(int width, int height)
{
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (width <= 0 || height <= 0 || width > maxSize || height > maxSize)
        return 0;
    discardGlErrors();
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    if (glGetError() != GL_NO_ERROR)
    {
        glDeleteTextures(1, &name);
        return 0;
    }
    // New textures start transparent black, as the system expects of a fresh surface.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_drawFramebuffer);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name, 0);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    bindTargetFramebuffer();
    return name;
}

bool CGlDevice::placeInAtlas(int width, int height, STexture& texture)
{
    const int w = width + kAtlasPadding;
    const int h = height + kAtlasPadding;
    for (size_t i = 0; i < m_freeSlots.size(); ++i)
    {
        const SAtlasSlot slot = m_freeSlots[i];
        if (slot.width != width || slot.height != height)
            continue;
        m_freeSlots[i] = m_freeSlots.back();
        m_freeSlots.pop_back();
        texture.name = m_pages[slot.page].name;
        texture.page = slot.page;
        texture.offsetX = slot.x;
        texture.offsetY = slot.y;
        texture.storageWidth = m_pages[slot.page].side;
        texture.storageHeight = m_pages[slot.page].side;
        ++m_pages[slot.page].live;
        clearPlace(texture);
        return true;
    }
    for (int p = 0; p <= int(m_pages.size()); ++p)
    {
        if (p == int(m_pages.size()))
        {
            SAtlasPage page;
            page.side = m_pages.empty() ? kFirstAtlasPageSize : kAtlasPageSize;
            page.name = allocateTexture(page.side, page.side);
            if (!page.name)
                return false;
            m_pages.push_back(page);
        }
        SAtlasPage& page = m_pages[p];
        SAtlasShelf* shelf = nullptr;
        for (SAtlasShelf& candidate : page.shelves)
            if (candidate.height >= h && candidate.height <= h + 8 && candidate.used + w <= page.side)
            {
                shelf = &candidate;
                break;
            }
        if (!shelf && page.bottom + h <= page.side)
        {
            page.shelves.push_back({page.bottom, h, 0});
            page.bottom += h;
            shelf = &page.shelves.back();
        }
        if (!shelf)
            continue;
        texture.name = page.name;
        texture.page = p;
        texture.offsetX = shelf->used;
        texture.offsetY = shelf->top;
        texture.storageWidth = page.side;
        texture.storageHeight = page.side;
        shelf->used += w;
        ++page.live;
        // A place on a cleared shelf may have been used before; a new page's places are clear already.
        if (page.reused)
            clearPlace(texture);
        return true;
    }
    return false;
}

void CGlDevice::clearPlace(const STexture& texture)
{
    std::vector<uint8_t> zero(size_t(texture.width) * texture.height * 4, 0);
    glBindTexture(GL_TEXTURE_2D, texture.name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, texture.offsetX, texture.offsetY, texture.width, texture.height,
                    GL_BGRA, GL_UNSIGNED_BYTE, zero.data());
}

void CGlDevice::releaseFromAtlas(const STexture& texture)
{
    if (texture.page < 0 || texture.page >= int(m_pages.size()))
        return;
    SAtlasPage& page = m_pages[texture.page];
    // A page whose textures are all gone starts afresh; otherwise the place waits for one of its size.
    if (--page.live == 0)
    {
        page.shelves.clear();
        page.bottom = 0;
        page.reused = true;
        m_freeSlots.erase(std::remove_if(m_freeSlots.begin(), m_freeSlots.end(),
                                         [&](const SAtlasSlot& slot) { return slot.page == texture.page; }),
                          m_freeSlots.end());
        return;
    }
    m_freeSlots.push_back({texture.page, texture.offsetX, texture.offsetY, texture.width, texture.height});
}

TextureId CGlDevice::createTexture(int width, int height, bool renderTarget)
{
    flush();
    STexture texture;
    texture.width = width;
    texture.height = height;
    if (!renderTarget && width > 0 && height > 0 && width <= kAtlasMaxSide && height <= kAtlasMaxSide)
    {
        if (!placeInAtlas(width, height, texture))
            return 0;
        TextureId id = m_nextId++;
        m_textures[id] = texture;
        return id;
    }
    texture.name = allocateTexture(width, height);
    if (!texture.name)
        return 0;
    texture.storageWidth = width;
    texture.storageHeight = height;
    if (renderTarget)
    {
        glGenFramebuffers(1, &texture.framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, texture.framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.name, 0);
        glGenRenderbuffers(1, &texture.depth);
        glBindRenderbuffer(GL_RENDERBUFFER, texture.depth);
        discardGlErrors();
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, width, height);
        // A depth buffer the driver could not allocate is an error, not a completeness failure.
        const bool depthMade = glGetError() == GL_NO_ERROR;
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, texture.depth);
        bool complete = depthMade && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        if (complete)
        {
            glDisable(GL_SCISSOR_TEST);
            glClearDepth(1.0);
            glClear(GL_DEPTH_BUFFER_BIT);
        }
        bindTargetFramebuffer();
        if (!complete)
        {
            glDeleteFramebuffers(1, &texture.framebuffer);
            glDeleteRenderbuffers(1, &texture.depth);
            glDeleteTextures(1, &texture.name);
            return 0;
        }
    }
    TextureId id = m_nextId++;
    m_textures[id] = texture;
    return id;
}

void CGlDevice::deleteTexture(TextureId texture)
{
    auto it = m_textures.find(texture);
    if (it == m_textures.end())
        return;
    flush();
    if (m_target == texture)
        setRenderTarget(0);
    glDeleteFramebuffers(1, &it->second.framebuffer);
    glDeleteRenderbuffers(1, &it->second.depth);
    if (it->second.page >= 0)
        releaseFromAtlas(it->second);
    else
        glDeleteTextures(1, &it->second.name);
    m_textures.erase(it);
}

bool CGlDevice::textureSize(TextureId texture, int& width, int& height) const
{
    const STexture* t = find(texture);
    if (!t)
        return false;
    width = t->width;
    height = t->height;
    return true;
}

bool CGlDevice::uploadPixels(TextureId texture, int x, int y, int width, int height, const uint8_t* bgra,
                             int pitch)
{
    const STexture* t = find(texture);
    if (!t || x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > t->width || y + height > t->height)
        return false;
    flush();
    glBindTexture(GL_TEXTURE_2D, t->name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, pitch / 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, t->offsetX + x, t->offsetY + y, width, height, GL_BGRA,
                    GL_UNSIGNED_BYTE, bgra);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    return true;
}

bool CGlDevice::bindForReading(TextureId texture)
{
    const STexture* t = find(texture);
    if (!t)
        return false;
    if (t->framebuffer)
    {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, t->framebuffer);
        return true;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_readFramebuffer);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->name, 0);
    return true;
}

bool CGlDevice::readPixels(TextureId texture, int x, int y, int width, int height, uint8_t* bgra, int pitch)
{
    const STexture* t = find(texture);
    if (!t || x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > t->width || y + height > t->height)
        return false;
    flush();
    discardGlErrors();
    bindForReading(texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, pitch / 4);
    glReadPixels(t->offsetX + x, t->offsetY + y, width, height, GL_BGRA, GL_UNSIGNED_BYTE, bgra);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    bindTargetFramebuffer();
    return glGetError() == GL_NO_ERROR;
}

bool CGlDevice::copyTexture(TextureId from, TextureId to)
{
    const STexture* source = find(from);
    const STexture* dest = find(to);
    if (!source || !dest || source->width != dest->width || source->height != dest->height)
        return false;
    flush();
    discardGlErrors();
    bindForReading(from);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_drawFramebuffer);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, dest->name, 0);
    glDisable(GL_SCISSOR_TEST);
    glBlitFramebuffer(source->offsetX, source->offsetY, source->offsetX + source->width,
                      source->offsetY + source->height, dest->offsetX, dest->offsetY,
                      dest->offsetX + dest->width, dest->offsetY + dest->height, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    bindTargetFramebuffer();
    return glGetError() == GL_NO_ERROR;
}

void CGlDevice::targetSize(int& width, int& height) const
{
    const STexture* t = m_target ? find(m_target) : nullptr;
    width = t ? t->width : m_presentWidth;
    height = t ? t->height : m_presentHeight;
}

void CGlDevice::bindTargetFramebuffer()
{
    int width = 0;
    int height = 0;
    if (const STexture* t = m_target ? find(m_target) : nullptr)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, t->framebuffer);
        targetSize(width, height);
    }
    else if (m_toScreenSurface)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, m_presentSurface.framebuffer);
        targetSize(width, height);
    }
    else
    {
        // The screen's coordinates stretch over the window's framebuffer, whatever its size.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        m_context.drawableSize(width, height);
    }
    glViewport(0, 0, width, height);
}

bool CGlDevice::setRenderTarget(TextureId target)
{
    // A frame begins here: the main window's context is current again, whatever another window did.
    m_context.makeCurrent();
    if (target == m_target)
        return true;
    if (target)
    {
        const STexture* t = find(target);
        if (!t || !t->framebuffer)
            return false;
    }
    flush();
    m_target = target;
    bindTargetFramebuffer();
    return true;
}

void CGlDevice::clear(uint32_t argb, const DeviceRect* area)
{
    flush();
    if (area)
    {
        if (area->right <= area->left || area->bottom <= area->top)
            return;
        glEnable(GL_SCISSOR_TEST);
        glScissor(area->left, area->top, area->right - area->left, area->bottom - area->top);
    }
    else
    {
        glDisable(GL_SCISSOR_TEST);
    }
    glClearColor(((argb >> 16) & 255) / 255.0f, ((argb >> 8) & 255) / 255.0f, (argb & 255) / 255.0f,
                 (argb >> 24) / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

void CGlDevice::setScissor(const DeviceRect* rect)
{
    bool on = rect != nullptr;
    if (on == m_scissorOn && (!on || std::memcmp(rect, &m_scissor, sizeof(DeviceRect)) == 0))
        return;
    flush();
    m_scissorOn = on;
    if (rect)
        m_scissor = *rect;
}

void CGlDevice::setBlending(bool on)
{
    if (on == m_blending)
        return;
    flush();
    m_blending = on;
}

void CGlDevice::setDepthTest(bool on)
{
    if (on == m_depthTest)
        return;
    flush();
    m_depthTest = on;
    if (on)
    {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glDepthMask(GL_TRUE);
    }
    else
    {
        glDisable(GL_DEPTH_TEST);
    }
}

void CGlDevice::clearDepth(float depth)
{
    flush();
    glDisable(GL_SCISSOR_TEST);
    glDepthMask(GL_TRUE);
    glClearDepth(depth);
    glClear(GL_DEPTH_BUFFER_BIT);
}

void CGlDevice::setFilter(ETextureFilter filter)
{
    if (filter == m_filter)
        return;
    flush();
    m_filter = filter;
}

void CGlDevice::reserveVertices(size_t count)
{
    if (m_mapped && m_mappedCount + count <= m_mappedRoom)
        return;
    // A batch that outgrows the rest of the buffer is drawn so far and goes on in new storage.
    const size_t room = m_mapped ? count : std::max({count, m_streamCapacity / 4, m_largestBatch});
    drawPending();
    glBindBuffer(GL_ARRAY_BUFFER, m_vbo);
    if (m_streamUsed + room > m_streamCapacity)
    {
        while (m_largestBatch > m_streamCapacity / 2 && m_streamCapacity < kMaxStreamVertices)
            m_streamCapacity *= 2;
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(m_streamCapacity * sizeof(SVertex)), nullptr,
                     GL_STREAM_DRAW);
        m_streamUsed = 0;
    }
    // Unsynchronised: the earlier batches' parts of the buffer are never written again.
    void* mapped = glMapBufferRange(GL_ARRAY_BUFFER, GLintptr(m_streamUsed * sizeof(SVertex)),
                                    GLsizeiptr((m_streamCapacity - m_streamUsed) * sizeof(SVertex)),
                                    GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT |
                                        GL_MAP_UNSYNCHRONIZED_BIT | GL_MAP_FLUSH_EXPLICIT_BIT);
    m_mapped = static_cast<SVertex*>(mapped);
    m_mappedCount = 0;
    m_mappedRoom = m_mapped ? m_streamCapacity - m_streamUsed : 0;
}

inline void CGlDevice::pushVertex(float x, float y, float u, float v, uint32_t argb)
{
    m_mapped[m_mappedCount++] = {
        x, y, u, v, uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb), uint8_t(argb >> 24), m_slot};
}

void CGlDevice::drawSprite(TextureId texture, const float source[4], const float corners[8], uint32_t argb)
{
    const STexture* t = find(texture);
    if (!t)
        return;
    m_slot = m_batch.slotFor(t->name, boundsArea(corners, 4), [this] { flush(); });
    reserveVertices(4);
    if (!m_mapped)
        return;
    const float invWidth = 1.0f / float(t->storageWidth);
    const float invHeight = 1.0f / float(t->storageHeight);
    float u0 = (t->offsetX + source[0]) * invWidth;
    float v0 = (t->offsetY + source[1]) * invHeight;
    float u1 = (t->offsetX + source[2]) * invWidth;
    float v1 = (t->offsetY + source[3]) * invHeight;
    pushVertex(corners[0], corners[1], u0, v0, argb);
    pushVertex(corners[2], corners[3], u1, v0, argb);
    pushVertex(corners[4], corners[5], u1, v1, argb);
    pushVertex(corners[6], corners[7], u0, v1, argb);
}

void CGlDevice::drawTriangles(const float* points, int vertexCount, uint32_t argb)
{
    int count = vertexCount - vertexCount % 3;
    if (count <= 0)
        return;
    m_slot = m_batch.slotFor(m_white, boundsArea(points, count), [this] { flush(); });
    // Each triangle is a quad whose last corner repeats its third: the quad's second triangle is empty.
    for (int i = 0; i < count; i += 3)
    {
        reserveVertices(4);
        if (!m_mapped)
            return;
        const float* p = points + 2 * i;
        pushVertex(p[0], p[1], 0.5f, 0.5f, argb);
        pushVertex(p[2], p[3], 0.5f, 0.5f, argb);
        pushVertex(p[4], p[5], 0.5f, 0.5f, argb);
        pushVertex(p[4], p[5], 0.5f, 0.5f, argb);
    }
}

void CGlDevice::ensureQuadIndices(size_t quads)
{
    if (quads <= m_quadIndexCapacity)
        return;
    size_t capacity = std::max<size_t>(m_quadIndexCapacity, 1024);
    while (capacity < quads)
        capacity *= 2;
    std::vector<uint32_t> indices(capacity * 6);
    for (size_t q = 0; q < capacity; ++q)
    {
        const auto first = uint32_t(q * 4);
        uint32_t* out = indices.data() + q * 6;
        out[0] = first;
        out[1] = first + 1;
        out[2] = first + 2;
        out[3] = first;
        out[4] = first + 2;
        out[5] = first + 3;
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_quadIndices);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(uint32_t)), indices.data(),
                 GL_STATIC_DRAW);
    m_quadIndexCapacity = capacity;
}

void CGlDevice::drawPending()
{
    if (!m_mapped)
        return;
    glBindBuffer(GL_ARRAY_BUFFER, m_vbo);
    const size_t count = m_mappedCount;
    const size_t first = m_streamUsed;
    if (count > 0)
        glFlushMappedBufferRange(GL_ARRAY_BUFFER, 0, GLsizeiptr(count * sizeof(SVertex)));
    m_mapped = nullptr;
    m_mappedCount = 0;
    m_mappedRoom = 0;
    if (glUnmapBuffer(GL_ARRAY_BUFFER) == GL_FALSE)
    {
        // The driver lost the storage's contents: the batch is not drawn, and the next takes new storage.
        m_streamUsed = m_streamCapacity;
        return;
    }
    if (count == 0)
        return;
    m_streamUsed += count;
    m_batchVertices += count;
    m_largestBatch = std::max(m_largestBatch, m_batchVertices);
    int width = 0;
    int height = 0;
    targetSize(width, height);
    const int multi = m_batch.count() > 1 ? 1 : 0;
    const GLuint program = spriteProgram(multi);
    if (!program)
        return;
    glUseProgram(program);
    glUniform2f(m_targetSizeUniforms[multi], float(width), float(height));
    applyScissorAndBlending();
    for (int i = 0; i < m_batch.count(); ++i)
    {
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, m_batch.texture(i));
        glBindSampler(i, m_samplers[m_filter == ETextureFilter::kPoint ? 1 : 0]);
    }
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(m_vao);
    // The index buffer is part of the vertex array's state; the batch's vertices start at its first.
    const size_t quads = count / 4;
    ensureQuadIndices(quads);
    glDrawElementsBaseVertex(GL_TRIANGLES, GLsizei(quads * 6), GL_UNSIGNED_INT, nullptr, GLint(first));
    ++m_drawCalls;
}

void CGlDevice::flush()
{
    drawPending();
    m_batchVertices = 0;
    m_batch.reset();
}

void CGlDevice::applyScissorAndBlending()
{
    if (m_scissorOn)
    {
        glEnable(GL_SCISSOR_TEST);
        glScissor(m_scissor.left, m_scissor.top, std::max(0, m_scissor.right - m_scissor.left),
                  std::max(0, m_scissor.bottom - m_scissor.top));
    }
    else
    {
        glDisable(GL_SCISSOR_TEST);
    }
    if (m_blending)
    {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    else
    {
        glDisable(GL_BLEND);
    }
}

bool CGlDevice::meshProgramReady()
{
    if (m_meshProgram || m_linkRefused[2])
        return m_meshProgram != 0;
    std::string error;
    if (!linkMeshProgram(error))
    {
        m_linkRefused[2] = true;
        logMessage("The OpenGL program that draws meshes could not be built (" + error +
                       "); meshes are not drawn",
                   kLogRuntime, kLogError);
    }
    return m_meshProgram != 0;
}

bool CGlDevice::linkMeshProgram(std::string& error)
{
    const GLuint program = linkProgram(kMeshVertexShader, kMeshFragmentShader, error);
    if (!program)
        return false;
    m_meshProgram = program;
    for (const char* name :
         {"uWorldView", "uProjection", "uLighting", "uSpecular", "uToLight", "uLightDiffuse",
          "uLightSpecular", "uAmbient", "uMatDiffuse", "uMatAmbient", "uMatSpecular", "uMatEmissive",
          "uMatPower", "uTexture", "uHasTexture", "uUvRect", "uColourOp", "uComplement", "uFactor"})
        m_meshUniforms[name] = glGetUniformLocation(m_meshProgram, name);
    glUseProgram(m_meshProgram);
    glUniform1i(m_meshUniforms["uTexture"], 0);
    return true;
}

MeshId CGlDevice::createMesh(const MeshVertex* vertices, int vertexCount, const uint32_t* indices,
                             int indexCount)
{
    if (!vertices || !indices || vertexCount <= 0 || indexCount <= 0)
        return 0;
    for (int i = 0; i < indexCount; ++i)
        if (indices[i] >= uint32_t(vertexCount))
            return 0;
    m_context.makeCurrent();
    flush();
    discardGlErrors();
    SMesh mesh;
    mesh.indexCount = indexCount;
    glGenVertexArrays(1, &mesh.vao);
    glBindVertexArray(mesh.vao);
    glGenBuffers(1, &mesh.vbo);
    glBindBuffer(GL_ARRAY_BUFFER, mesh.vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertexCount * sizeof(MeshVertex)), vertices, GL_STATIC_DRAW);
    glGenBuffers(1, &mesh.ebo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh.ebo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indexCount * sizeof(uint32_t)), indices, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(MeshVertex),
                          reinterpret_cast<void*>(offsetof(MeshVertex, position)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(MeshVertex),
                          reinterpret_cast<void*>(offsetof(MeshVertex, normal)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(MeshVertex),
                          reinterpret_cast<void*>(offsetof(MeshVertex, uv)));
    glBindVertexArray(m_vao);
    if (glGetError() != GL_NO_ERROR)
    {
        glDeleteBuffers(1, &mesh.vbo);
        glDeleteBuffers(1, &mesh.ebo);
        glDeleteVertexArrays(1, &mesh.vao);
        return 0;
    }
    const MeshId id = m_nextMeshId++;
    m_meshes[id] = mesh;
    return id;
}

void CGlDevice::deleteMesh(MeshId mesh)
{
    auto it = m_meshes.find(mesh);
    if (it == m_meshes.end())
        return;
    m_context.makeCurrent();
    glDeleteBuffers(1, &it->second.vbo);
    glDeleteBuffers(1, &it->second.ebo);
    glDeleteVertexArrays(1, &it->second.vao);
    m_meshes.erase(it);
}

void CGlDevice::drawMesh(MeshId mesh, int firstIndex, int indexCount, TextureId texture,
                         const MeshMaterial& material)
{
    auto it = m_meshes.find(mesh);
    if (it == m_meshes.end() || firstIndex < 0 || indexCount <= 0 ||
        firstIndex + indexCount > it->second.indexCount)
        return;
    flush();
    if (!meshProgramReady())
        return;
    const MeshState& st = m_meshState;
    glUseProgram(m_meshProgram);
    auto u = [this](const char* name) { return m_meshUniforms[name]; };
    float worldView[16];
    multiplyRowMajor(st.world, st.view, worldView);
    glUniformMatrix4fv(u("uWorldView"), 1, GL_FALSE, worldView);
    glUniformMatrix4fv(u("uProjection"), 1, GL_FALSE, st.projection);
    glUniform1i(u("uLighting"), st.lighting);
    glUniform1i(u("uSpecular"), st.specular);
    // The direction toward the light, in view space.
    const float* d = st.light.direction;
    float toLight[3];
    for (int c = 0; c < 3; ++c)
        toLight[c] = -(d[0] * st.view[c] + d[1] * st.view[4 + c] + d[2] * st.view[8 + c]);
    const float len = std::sqrt(toLight[0] * toLight[0] + toLight[1] * toLight[1] + toLight[2] * toLight[2]);
    for (float& c : toLight)
        c = len > 0 ? c / len : 0;
    glUniform3fv(u("uToLight"), 1, toLight);
    glUniform4fv(u("uLightDiffuse"), 1, st.light.diffuse);
    glUniform4fv(u("uLightSpecular"), 1, st.light.specular);
    float ambient[4];
    for (int c = 0; c < 4; ++c)
        ambient[c] = st.ambient[c] + st.light.ambient[c];
    glUniform4fv(u("uAmbient"), 1, ambient);
    glUniform4fv(u("uMatDiffuse"), 1, material.diffuse);
    glUniform4fv(u("uMatAmbient"), 1, material.ambient);
    glUniform4fv(u("uMatSpecular"), 1, material.specular);
    glUniform4fv(u("uMatEmissive"), 1, material.emissive);
    glUniform1f(u("uMatPower"), material.power);
    glUniform1i(u("uColourOp"), st.colourOp == EMeshColourOp::kSelectFactor ? 1 : 0);
    glUniform1i(u("uComplement"), st.complementTexture);
    const uint32_t f = st.textureFactor;
    glUniform4f(u("uFactor"), float((f >> 16) & 255) / 255.0f, float((f >> 8) & 255) / 255.0f,
                float(f & 255) / 255.0f, float(f >> 24) / 255.0f);
    const STexture* t = texture ? find(texture) : nullptr;
    glUniform1i(u("uHasTexture"), t != nullptr);
    glActiveTexture(GL_TEXTURE0);
    glBindSampler(0, m_samplers[m_filter == ETextureFilter::kPoint ? 1 : 0]);
    if (t)
    {
        glBindTexture(GL_TEXTURE_2D, t->name);
        glUniform4f(u("uUvRect"), float(t->offsetX) / float(t->storageWidth),
                    float(t->offsetY) / float(t->storageHeight), float(t->width) / float(t->storageWidth),
                    float(t->height) / float(t->storageHeight));
    }
    else
    {
        glBindTexture(GL_TEXTURE_2D, m_white);
        glUniform4f(u("uUvRect"), 0, 0, 1, 1);
    }
    applyScissorAndBlending();
    // Front faces run clockwise in the scene's left-handed view; after the flip onto the top-down target
    // they arrive counter-clockwise.
    glEnable(GL_CULL_FACE);
    glFrontFace(GL_CCW);
    glCullFace(GL_BACK);
    glBindVertexArray(it->second.vao);
    glDrawElements(GL_TRIANGLES, indexCount, GL_UNSIGNED_INT,
                   reinterpret_cast<void*>(uintptr_t(firstIndex) * sizeof(uint32_t)));
    glDisable(GL_CULL_FACE);
    glBindVertexArray(m_vao);
    ++m_drawCalls;
}

void CGlDevice::setPresentSize(int width, int height)
{
    flush();
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (m_presentWidth == width && m_presentHeight == height)
        return;
    m_presentWidth = width;
    m_presentHeight = height;
    // The surface for reading the screen is made again at the new size when next read; a frame shown
    // before the change is not.
    glDeleteFramebuffers(1, &m_presentSurface.framebuffer);
    glDeleteTextures(1, &m_presentSurface.name);
    m_presentSurface = STexture();
    m_shownSource = 0;
    m_shownOnSurface = false;
    bindTargetFramebuffer();
}

void CGlDevice::presentSize(int& width, int& height) const
{
    width = m_presentWidth;
    height = m_presentHeight;
}

void CGlDevice::drawFrame(TextureId source, float scale, ETextureFilter filter, bool toWindow)
{
    flush();
    TextureId previousTarget = m_target;
    bool previousBlending = m_blending;
    ETextureFilter previousFilter = m_filter;
    bool previousScissorOn = m_scissorOn;
    DeviceRect previousScissor = m_scissor;
    m_target = 0;
    m_toScreenSurface = !toWindow;
    bindTargetFramebuffer();
    clear(0xff000000, nullptr);
    if (const STexture* t = find(source))
    {
        m_scissorOn = false;
        m_blending = false;
        m_filter = filter;
        const float sourceRect[4] = {0, 0, float(t->width), float(t->height)};
        const float w = t->width * scale;
        const float h = t->height * scale;
        // The window's framebuffer has its row 0 at the bottom.
        const float top = toWindow ? float(m_presentHeight) : 0.0f;
        const float down = toWindow ? -1.0f : 1.0f;
        const float corners[8] = {0, top, w, top, w, top + down * h, 0, top + down * h};
        drawSprite(source, sourceRect, corners, 0xffffffff);
        flush();
    }
    m_toScreenSurface = false;
    m_blending = previousBlending;
    m_filter = previousFilter;
    m_scissorOn = previousScissorOn;
    m_scissor = previousScissor;
    m_target = previousTarget;
    bindTargetFramebuffer();
}

void CGlDevice::present(TextureId source, float scale, ETextureFilter filter)
{
    // Another window's drawing may have made its own context current meanwhile.
    m_context.makeCurrent();
    // Straight onto the window: one draw, no copy through a surface of the screen's size.
    drawFrame(source, scale, filter, true);
    m_context.swapBuffers();
    // The window's framebuffer may take a new window size only at the swap (Mesa's software drivers do):
    // the first frame at that size would show a corner of the picture until the next one. It is shown
    // again at once.
    int windowWidth = 0;
    int windowHeight = 0;
    m_context.drawableSize(windowWidth, windowHeight);
    if (windowWidth != m_presentedWidth || windowHeight != m_presentedHeight)
    {
        m_presentedWidth = windowWidth;
        m_presentedHeight = windowHeight;
        drawFrame(source, scale, filter, true);
        m_context.swapBuffers();
    }
    m_shownSource = source;
    m_shownScale = scale;
    m_shownFilter = filter;
    m_shownOnSurface = false;
}

bool CGlDevice::readPresented(int x, int y, int width, int height, uint8_t* bgra, int pitch)
{
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > m_presentWidth ||
        y + height > m_presentHeight)
        return false;
    flush();
    if (!m_presentSurface.name)
    {
        m_presentSurface.name = allocateTexture(m_presentWidth, m_presentHeight);
        if (!m_presentSurface.name)
            return false;
        m_presentSurface.width = m_presentWidth;
        m_presentSurface.height = m_presentHeight;
        glGenFramebuffers(1, &m_presentSurface.framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, m_presentSurface.framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_presentSurface.name, 0);
        bindTargetFramebuffer();
    }
    // The shown frame is drawn again into the surface, from the same source as the window got it.
    if (m_shownSource && !m_shownOnSurface)
    {
        drawFrame(m_shownSource, m_shownScale, m_shownFilter, false);
        m_shownOnSurface = true;
    }
    discardGlErrors();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_presentSurface.framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, pitch / 4);
    glReadPixels(x, y, width, height, GL_BGRA, GL_UNSIGNED_BYTE, bgra);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    bindTargetFramebuffer();
    return glGetError() == GL_NO_ERROR;
}
} // namespace

std::unique_ptr<IRenderDevice> createGlDevice(CGlContext& context, std::string& error)
{
    auto device = std::make_unique<CGlDevice>(context);
    if (!device->init(error))
        return nullptr;
    return device;
}

} // namespace qmplat
