// Renders the glyphs of a TrueType face for the 8-bit text of the system: code page 1252 to Unicode, sized
// by character-cell height as GDI sizes fonts, with synthetic bold and italic, underline and strikeout.
// A face the content does not carry is taken from the installed fonts (fontconfig); DejaVu Sans
// (fonts-dejavu-core) stands in for a face that is not installed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qmplat
{
struct SFontRequest
{
    std::string faceName;
    int cellHeight = 10; // pixels, from the top of the tallest accent to the bottom of the deepest descender
    int weight = 400;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
};

struct SGlyphImage
{
    int width = 0;
    int height = 0;
    int advance = 0;
    std::vector<uint8_t> coverage; // width * height bytes, row 0 at the top
    // The face claimed more than the glyph bounds allow: the advance was cut to them, or an outline
    // beyond them was left out (the glyph stays blank).
    bool bounded = false;
};

// A glyph's advance, and its outline in either direction, span at most this many cell heights. Real faces
// stay near one; a damaged or hostile face claiming more would take gigabytes across a font.
constexpr int kMaxGlyphCells = 4;

// The Unicode code point of a code page 1252 byte (undefined bytes map to themselves).
uint32_t cp1252ToUnicode(uint8_t code);
// The fallback face's file.
std::string fallbackFontPath();
// The file and face index of the installed font of the family that fits the weight and slant best. With
// exactFamily, only a font of that very family (without regard to case) is taken; otherwise the family may be
// a generic one ("monospace", "sans-serif") and any installed face answers. False when none is installed.
bool findInstalledFont(const std::string& family, int weight, bool italic, bool exactFamily,
                       std::string& file, int& index);

class CFontRaster
{
public:
    CFontRaster();
    ~CFontRaster();
    CFontRaster(const CFontRaster&) = delete;
    CFontRaster& operator=(const CFontRaster&) = delete;

    // Uses the face in the bytes when its family is the one asked for (any family when no name is given).
    // False otherwise; problem says why when the bytes are no usable font at all.
    bool open(const std::string& bytes, const SFontRequest& request, std::string& problem);
    // Uses the installed font of the family asked for; false when that family is not installed.
    bool openInstalled(const SFontRequest& request);
    // DejaVu Sans, or where it is missing (logged once) any installed sans-serif face.
    bool openFallback(const SFontRequest& request);
    // The face another raster uses, with its style, at another cell height; false when it has none.
    bool openResized(const CFontRaster& other, int cellHeight);
    // The family name of the face in use.
    const std::string& chosenFace() const { return m_family; }
    int cellHeight() const { return m_cellHeight; }
    // The glyph of one code page 1252 byte: advance wide plus extraWidth columns for overhang, one cell high;
    // held within kMaxGlyphCells (out.bounded tells).
    bool renderGlyph(uint8_t code, int extraWidth, SGlyphImage& out);

private:
    bool setUp(const SFontRequest& request);
    bool openFile(const std::string& file, int index, const SFontRequest& request);
    void close();

    void* m_library = nullptr;
    void* m_face = nullptr;
    std::string m_bytes;
    // Where the face in use came from (an installed file, else the bytes) and what was asked of it.
    std::string m_file;
    int m_index = 0;
    SFontRequest m_request;
    std::string m_family;
    int m_cellHeight = 0;
    int m_ascent = 0;
    double m_scale = 0; // pixels per font unit
    bool m_emboldenSynthetic = false;
    bool m_italicSynthetic = false;
    bool m_underline = false;
    bool m_strikeOut = false;
};

} // namespace qmplat
