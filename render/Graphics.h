// The two-dimensional drawing surface handed to every draw call: bitmaps (plain, scaled, rotated) and
// glyph text through the sprite batch, lines and shapes as triangles, a clip rectangle and a current font
// with a stack of saved fonts. A surface made without a size draws nothing and serves to measure text.
#pragma once

#include "base/Rect.h"
#include "render/DXCore.h"

#include <cstdint>
#include <string>
#include <vector>

class CBitmap;
class CTextState;

struct SPoint
{
    int x = 0;
    int y = 0;
};

class CGraphics : public CDXObject
{
public:
    CGraphics();
    CGraphics(int width, int height);
    ~CGraphics() override;
    CGraphics(const CGraphics&) = delete;
    CGraphics& operator=(const CGraphics&) = delete;

    void releaseDeviceObjects() override;
    void restoreDeviceObjects() override;

    void beginDraw();
    void endDraw();
    void suspendSprite();
    void resumeSprite();
    // Clears the render target to 0xAARRGGBB; a frame's surface clears only its frame rectangle.
    void clear(uint32_t argb);

    CTextState* setFont(CTextState* font);
    CTextState* getFont() const { return m_font; }
    void pushFont();
    void popFont();
    uint32_t getFontColor() const;
    int getFontHeight() const;
    void measureText(const std::string& text, int& width, int& height) const;
    // The index of the character at x (the length when x lies beyond the text).
    int hitTestText(const std::string& text, int x, std::vector<int>* advances = nullptr,
                    int* width = nullptr, int* height = nullptr) const;
    void drawText(int x, int y, const std::string& text, uint32_t argb, const RECT* clip = nullptr);
    void drawTextFontColor(int x, int y, const std::string& text, const RECT* clip = nullptr);
    void drawTextOutlinedCentered(int x, int y, const std::string& text, uint32_t argb,
                                  const RECT* clip = nullptr);

    // Colours 0xAARRGGBB modulate the bitmap.
    void drawBitmap(const CBitmap* bitmap, int x, int y, uint32_t argb, const RECT* clip = nullptr);
    void drawBitmapScaled(const CBitmap* bitmap, int x, int y, float scale, uint32_t argb,
                          const RECT* clip = nullptr);
    void drawBitmapRotated(const CBitmap* bitmap, int x, int y, float scale, float angle, uint32_t argb,
                           const RECT* clip = nullptr);
    // Scaled and turned bitmaps sample smoothly unless told to take the nearest texel (a magnified map
    // stays sharp); the caller restores what it found.
    bool isScaledSharp() const { return m_scaledSharp; }
    void setScaledSharp(bool sharp) { m_scaledSharp = sharp; }

    // Colours 0xAABBGGRR; a top byte of 0 counts as opaque.
    void drawLine(int x1, int y1, int x2, int y2, uint32_t abgr, float width, const RECT* clip = nullptr);
    void drawPolyline(const SPoint* points, int count, uint32_t abgr, float width,
                      const RECT* clip = nullptr);
    void drawRectangle(int left, int top, int right, int bottom, uint32_t abgr, bool filled);
    void drawEllipse(int x1, int y1, int x2, int y2, uint32_t abgr, float width, const RECT* clip = nullptr);
    void drawArc(int cx, int cy, int radius, float startAngle, float endAngle, uint32_t abgr, float width,
                 const RECT* clip = nullptr);

    const RECT& getClipRect() const { return m_clip; }
    void setClipRect(const RECT& clip) { m_clip = clip; }
    // Limits everything drawn through this surface, clearing included (a frame's rectangle); null: none.
    void setScissorBase(const RECT* rect);
    // The device's scissor back to the base limit alone, for what draws through the device itself (the dice
    // scene) after clipped sprites: the last clip drawn with must not cut it.
    void resetScissor();
    bool hasSprite() const { return m_sprite; }
    bool hasLine() const { return m_line; }

private:
    // Sets the device scissor to the base limit intersected with extra; false when nothing is left.
    bool applyScissor(const RECT* extra);
    void drawSegments(const std::vector<float>& segments, uint32_t abgr, float width, const RECT* clip);

    bool m_registered = false;
    CTextState* m_font = nullptr;
    std::vector<CTextState*> m_fontStack;
    bool m_sprite = false;
    bool m_scaledSharp = false;
    bool m_line = false;
    RECT m_clip;
    bool m_hasScissorBase = false;
    RECT m_scissorBase;
};

// The device scene is begun by the outermost of nested draws only.
void beginSceneNested();
void endSceneNested();

// "ff0000", "#80ff0000": hexadecimal, six digits opaque, eight with alpha first. With swap the red and
// blue bytes change places (for the line functions).
uint32_t parseColor(const char* text, bool swap);
inline uint32_t parseColor(const std::string& text, bool swap)
{
    return parseColor(text.c_str(), swap);
}
// White or black at half opacity, whichever stands out against the colour.
uint32_t contrastColor(uint32_t colour);
// Line colour 0xAABBGGRR (top byte 0: opaque) to the sprite's 0xAARRGGBB.
uint32_t lineColorToArgb(uint32_t abgr);
int lineOutCode(float x, float y, const RECT& rect);
// Cohen-Sutherland; false when the segment lies outside.
bool clipLineToRect(const RECT& rect, float& x1, float& y1, float& x2, float& y2);

// A polygon filled white on black with the even-odd rule and outlined, one byte per pixel (0 or 255).
struct SPolygonMask
{
    RECT bounds; // right and bottom exclusive
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    bool covers(int x, int y) const
    {
        return x >= 0 && y >= 0 && x < width && y < height && pixels[size_t(y) * width + x] != 0;
    }
};
bool createPolygonMask(const std::vector<SPoint>& points, SPolygonMask& mask);
void deletePolygonMask(SPolygonMask& mask);
