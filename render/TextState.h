// A font: one glyph bitmap per 8-bit character code (white, coverage in alpha), a main colour, an optional
// drop shadow and a spacing subtracted from every glyph's width to give its advance. Glyphs come from
// "QMF" glyph files or are rendered from TrueType faces, each glyph when it is first measured or drawn.
#pragma once

#include "base/Rect.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CBitmap;
class CDataNode;
class CGraphics;
namespace qmplat
{
class CFontRaster;
}

// The settings of a face to render, as a ruleset's "ttf" element gives them.
struct SLogFont
{
    std::string faceName;
    int height = 0;
    int weight = 400;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
};

class CTextState
{
public:
    static constexpr int kGlyphRecords = 224;
    static constexpr int kMaxFaceName = 31;
    // Cell heights above this are refused: 224 glyphs of such a size would take gigabytes.
    static constexpr int kMaxCellHeight = 512;
    // Glyph-file spacings are held within this (glyphs are at most 255 pixels wide).
    static constexpr int kMaxSpacing = 4096;
    // Rendered TrueType glyphs take at most this many cell areas each on average; the rest are left out.
    static constexpr int kGlyphCellsAverage = 2;

    CTextState();
    virtual ~CTextState();
    CTextState(const CTextState&) = delete;
    CTextState& operator=(const CTextState&) = delete;

    const std::string& getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }
    uint32_t getColor() const { return m_color; }
    // Forced opaque.
    void setColor(uint32_t argb) { m_color = argb | 0xff000000u; }
    void setShadow(int offsetX, int offsetY, uint32_t argb);
    bool hasShadow() const { return m_shadow; }
    int getSpacing() const { return m_spacing; }
    const CBitmap* getGlyph(unsigned char code) const { return glyph(code); }

    // Reads a glyph file of the content being loaded; true once the file was found.
    bool loadGlyphFile(const std::string& name);
    // Reads glyph-file bytes; every record is checked against the bytes left. False for a file too short
    // even for its spacing.
    bool loadGlyphBytes(const std::string& bytes);
    // Takes a TrueType face for codes 32 to 255: the content's file, else the installed font of the face
    // (a file named but missing or no face is told), else for a face named without a file the fallback
    // face (told as a replacement). False when no face can stand in for a file that cannot be opened. The
    // face is opened now; each glyph is rendered the first time it is asked for.
    bool createFromSystemFont(const std::string& path, const SLogFont& logFont, int size);

    void drawText(CGraphics& graphics, int x, int y, const std::string& text, uint32_t argb,
                  const RECT* clip = nullptr) const;
    void drawTextFontColor(CGraphics& graphics, int x, int y, const std::string& text,
                           const RECT* clip = nullptr) const;
    void measureText(const std::string& text, int& width, int& height) const;
    int hitTest(const std::string& text, int x, std::vector<int>* advances, int* width, int* height) const;
    // The height of the space glyph, 0 without one.
    int getHeight() const;
    // The same TrueType face, style and colours at another cell height, made on first use and kept with
    // this font; null for a font of glyph files.
    const CTextState* atCellHeight(int cellHeight) const;

private:
    void drawPass(CGraphics& graphics, int x, int y, const std::string& text, uint32_t argb,
                  const RECT* clip) const;
    // The glyph of the code: every reader of the glyphs goes through here, so an open face renders it the
    // first time it is asked for.
    const CBitmap* glyph(unsigned char code) const;
    void renderGlyph(unsigned char code);
    // Takes the glyph for the code and notes the part of it that has any coverage.
    void setGlyph(unsigned char code, std::unique_ptr<CBitmap> glyph, const RECT& ink);
    // Renders the glyphs from the raster from now on.
    void takeRaster(std::unique_ptr<qmplat::CFontRaster> raster, const std::string& path);

    std::string m_name;
    uint32_t m_color = 0xff000000;
    bool m_shadow = false;
    int m_shadowX = 0;
    int m_shadowY = 0;
    uint32_t m_shadowColor = 0xff000000;
    std::unique_ptr<CBitmap> m_glyphs[256];
    // Per glyph, the smallest rectangle holding every pixel with alpha (empty for a blank glyph such as
    // the space). Only that part is drawn: the rest would blend to nothing, and a software renderer pays
    // for every pixel of the cell and the overhang columns.
    RECT m_ink[256];
    int m_spacing = 0;
    // The opened face that renders the glyphs not asked for yet; null for glyph files and faces that
    // could not be opened.
    struct SOpenFace;
    std::unique_ptr<SOpenFace> m_face;
    mutable std::map<int, std::unique_ptr<CTextState>> m_otherHeights;
};

// Reads a "font" element, builds the font and registers it; null (with a warning) when it is dropped.
std::shared_ptr<CTextState> parseFontElement(CDataNode& element, const std::string& fileName);
