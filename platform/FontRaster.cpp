/*
 * Opens a scalable font face through FreeType, from bytes in memory or from a file found by
 * fontconfig, and turns single characters into 8-bit coverage images of a fixed cell height.
 * Whichever way a face is opened, one set-up step checks it and works out the scale, the baseline
 * and the styles that have to be imitated. Rendering reads those stored values, so it needs a
 * successful open first and returns false without one. Each open call releases the previous face
 * before it tries the new one, so a failed open leaves the raster without a face.
 */
#include "platform/FontRaster.h"

#include "base/Log.h"
#include "platform/TextCodec.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <strings.h>

namespace qmplat
{
namespace
{
// Entry i belongs to byte 0x80 + i, so the table must keep exactly 32 entries in byte order.
const uint16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

FT_Face face(void* p)
{
    return static_cast<FT_Face>(p);
}
} // namespace

uint32_t cp1252ToUnicode(uint8_t code)
{
    // Only 0x80 to 0x9F differ from Unicode's first 256 code points: 0x85 reads entry 5 and gives
    // 0x2026, while 0xE9 stays 0xE9.
    if (code >= 0x80 && code < 0xA0)
        return kCp1252High[code - 0x80];
    return code;
}

std::string fallbackFontPath()
{
    return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
}

bool findInstalledFont(const std::string& family, int weight, bool italic, bool exactFamily,
                       std::string& file, int& index)
{
    // A function-local static, so fontconfig is initialised once, on the first call; if that
    // fails, every later call returns false too.
    static const bool ready = FcInit() == FcTrue;
    if (!ready || family.empty())
        return false;
    FcPattern* pattern = FcPatternCreate();
    if (!pattern)
        return false;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(std::clamp(weight, 1, 1000)));
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // FcFontMatch expects both substitutions to have been applied to the pattern: the first
    // applies the configured rules, such as aliases for generic families, the second fills in what
    // is still unset.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match)
        return false;
    bool found = false;
    FcChar8* path = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
    {
        // fontconfig always answers with some face: it counts only when its family is the one asked for.
        FcChar8* name = nullptr;
        // A face can carry several family names, and a match with any of them is enough. Without
        // exactFamily the first name already ends the loop.
        for (int i = 0; !found && FcPatternGetString(match, FC_FAMILY, i, &name) == FcResultMatch; ++i)
            found = !exactFamily || strcasecmp(reinterpret_cast<const char*>(name), family.c_str()) == 0;
        // The path belongs to the match, so it is copied before the match is destroyed. file and
        // index are filled in even when the family turns out wrong; callers must go by the return
        // value.
        file = reinterpret_cast<const char*>(path);
        if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch)
            index = 0;
    }
    FcPatternDestroy(match);
    return found;
}

CFontRaster::CFontRaster()
{
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) == 0)
        m_library = library;
}

CFontRaster::~CFontRaster()
{
    // The face has to be released before the library that made it.
    close();
    if (m_library)
        FT_Done_FreeType(static_cast<FT_Library>(m_library));
}

void CFontRaster::close()
{
    if (m_face)
        FT_Done_Face(face(m_face));
    m_face = nullptr;
    m_family.clear();
    m_file.clear();
    m_index = 0;
}

bool CFontRaster::open(const std::string& bytes, const SFontRequest& request, std::string& problem)
{
    close();
    problem.clear();
    if (!m_library || bytes.empty())
        return false;
    // FreeType reads a memory face from the caller's buffer for as long as the face is open, so
    // the bytes are kept in the member and replaced only after close() has released the old face.
    m_bytes = bytes;
    FT_Face loaded = nullptr;
    if (FT_New_Memory_Face(static_cast<FT_Library>(m_library),
                           reinterpret_cast<const FT_Byte*>(m_bytes.data()), FT_Long(m_bytes.size()), 0,
                           &loaded) != 0)
    {
        problem = "not a font file";
        return false;
    }
    m_face = loaded;
    const char* family = loaded->family_name ? loaded->family_name : "";
    // Faces are chosen by name, without regard to case, as the system's font mapper does.
    if (!request.faceName.empty() && strcasecmp(family, request.faceName.c_str()) != 0)
    {
        // problem stays empty here: a font of another family is a usable font, just not the one
        // asked for.
        close();
        return false;
    }
    if (!setUp(request))
    {
        problem = "face cannot be scaled";
        close();
        return false;
    }
    return true;
}

bool CFontRaster::openInstalled(const SFontRequest& request)
{
    close();
    std::string file;
    int index = 0;
    if (!findInstalledFont(request.faceName, request.weight, request.italic, true, file, index))
        return false;
    return openFile(file, index, request);
}

bool CFontRaster::openFallback(const SFontRequest& request)
{
    close();
    if (openFile(fallbackFontPath(), 0, request))
        return true;
    // Shared by all rasters; exchange returns the old value, so only the first caller to get here
    // logs, even with several threads.
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true))
        logMessage("The font " + fallbackFontPath() + " cannot be read (fonts-dejavu-core): an installed " +
                       "sans-serif face stands in",
                   kLogRuntime, kLogWarning);
    std::string file;
    int index = 0;
    return findInstalledFont("sans-serif", 400, false, false, file, index) && openFile(file, index, request);
}

bool CFontRaster::openResized(const CFontRaster& other, int cellHeight)
{
    close();
    if (!other.m_face)
        return false;
    SFontRequest request = other.m_request;
    request.cellHeight = cellHeight;
    // close() empties m_file and only openFile sets it, so an empty name means that the other face
    // came from bytes. Those are copied, and the two rasters do not depend on each other
    // afterwards.
    if (!other.m_file.empty())
        return openFile(other.m_file, other.m_index, request);
    std::string problem;
    return open(other.m_bytes, request, problem);
}

// Expects the caller to have called close() already, since m_face is overwritten without being
// released.
bool CFontRaster::openFile(const std::string& file, int index, const SFontRequest& request)
{
    if (!m_library)
        return false;
    FT_Face loaded = nullptr;
    if (FT_New_Face(static_cast<FT_Library>(m_library), file.c_str(), index, &loaded) != 0)
        return false;
    m_face = loaded;
    m_file = file;
    m_index = index;
    if (!setUp(request))
    {
        close();
        return false;
    }
    return true;
}

bool CFontRaster::setUp(const SFontRequest& request)
{
    FT_Face f = face(m_face);
    if (!FT_IS_SCALABLE(f))
        return false;
    m_request = request;
    m_family = f->family_name ? f->family_name : "";
    m_cellHeight = std::max(request.cellHeight, 1);
    // A cell height covers the Windows ascent and descent of the face.
    double ascent = f->ascender;
    // FreeType gives the descender as a negative number below the baseline; it is turned positive
    // to add up with the ascent.
    double descent = -f->descender;
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
        os2 && os2->usWinAscent + os2->usWinDescent > 0)
    {
        ascent = os2->usWinAscent;
        descent = os2->usWinDescent;
    }
    if (ascent + descent <= 0)
        return false;
    // With a Windows ascent of 1900, a descent of 500 and a cell of 24 pixels, the scale is 24 /
    // 2400 = 0.01 and the baseline lies 19 rows down. An em of 2048 units then gives 20.48 pixels,
    // well under the limit of 4 * 24 + 8 = 104.
    m_scale = m_cellHeight / (ascent + descent);
    m_ascent = int(std::lround(ascent * m_scale));
    double ppem = m_scale * f->units_per_EM;
    // Real faces fit their em in about one cell. Metrics that claim a far smaller cell would have every
    // glyph rendered thousands of pixels high (a damaged or hostile file): the face is not used.
    if (!(ppem <= 4.0 * m_cellHeight + 8))
        return false;
    // The size is in 1/64 points, and at 72 dpi a point is a pixel: 20.48 becomes 1311.
    if (FT_Set_Char_Size(f, 0, FT_F26Dot6(std::lround(ppem * 64)), 72, 72) != 0)
        return false;
    // Bold and italic are imitated only when the face does not have the style itself; otherwise
    // they would be applied twice.
    m_emboldenSynthetic = request.weight >= 600 && !(f->style_flags & FT_STYLE_FLAG_BOLD);
    m_italicSynthetic = request.italic && !(f->style_flags & FT_STYLE_FLAG_ITALIC);
    m_underline = request.underline;
    m_strikeOut = request.strikeOut;
    // A 16.16 matrix that moves each point right by 0.21 of its height above the baseline. It is
    // set for upright text too, where it is the identity, and FreeType applies it on every glyph
    // load.
    FT_Matrix shear = {0x10000, m_italicSynthetic ? FT_Fixed(0x10000 * 0.21) : 0, 0, 0x10000};
    FT_Set_Transform(f, &shear, nullptr);
    return true;
}

bool CFontRaster::renderGlyph(uint8_t code, int extraWidth, SGlyphImage& out)
{
    if (!m_face)
        return false;
    FT_Face f = face(m_face);
    // A face has no glyph for a tab (its missing-glyph box would show): it is blank, as wide as the
    // blanks up to the next stop.
    const bool tab = code == '\t';
    FT_UInt index = FT_Get_Char_Index(f, tab ? ' ' : cp1252ToUnicode(code));
    if (FT_Load_Glyph(f, index, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_NORMAL) != 0)
        return false;
    FT_GlyphSlot slot = f->glyph;
    FT_Pos advance26 = tab ? slot->advance.x * kTabStop : slot->advance.x;
    if (m_emboldenSynthetic && slot->format == FT_GLYPH_FORMAT_OUTLINE)
    {
        // In 1/64 pixels: a 48-pixel cell gives 96, or 1.5 pixels, and cells up to 32 get one full
        // pixel. Emboldening the outline does not change the slot's advance, so the same strength
        // is added to it.
        FT_Pos strength = std::max<FT_Pos>(64, FT_Pos(m_cellHeight * 64 / 32));
        FT_Outline_Embolden(&slot->outline, strength);
        advance26 += strength;
    }
    // Bounded before anything is allocated for the glyph: the rendered bitmap takes the outline's box.
    const FT_Pos limit = FT_Pos(kMaxGlyphCells) * m_cellHeight;
    out.bounded = false;
    // Adding 32 before the shift rounds 1/64 pixels to the nearest pixel: 650 becomes 10. A
    // negative advance is raised to 0 and also counts as bounded.
    int advance = int(std::clamp<FT_Pos>((advance26 + 32) >> 6, 0, limit));
    if (advance != (advance26 + 32) >> 6)
        out.bounded = true;
    bool drawOutline = true;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE)
    {
        FT_BBox box;
        FT_Outline_Get_CBox(&slot->outline, &box);
        if ((box.xMax - box.xMin) >> 6 > limit || (box.yMax - box.yMin) >> 6 > limit)
        {
            drawOutline = false;
            out.bounded = true;
        }
    }
    if (drawOutline && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0)
        return false;
    out.advance = advance;
    out.width = std::max(advance + extraWidth, 1);
    out.height = m_cellHeight;
    out.coverage.assign(size_t(out.width) * out.height, 0);
    const FT_Bitmap& bitmap = slot->bitmap;
    for (int row = 0; drawOutline && row < int(bitmap.rows); ++row)
    {
        // bitmap_top counts rows upward from the baseline: with the baseline at row 19 and a top
        // of 14, the first bitmap row lands on row 5. Whatever falls outside the cell is cut off.
        int y = m_ascent - slot->bitmap_top + row;
        if (y < 0 || y >= out.height)
            continue;
        // Rows are pitch bytes apart, which can be more than the width.
        const uint8_t* source = bitmap.buffer + ptrdiff_t(row) * bitmap.pitch;
        for (int column = 0; column < int(bitmap.width); ++column)
        {
            int x = slot->bitmap_left + column;
            if (x < 0 || x >= out.width)
                continue;
            uint8_t& target = out.coverage[size_t(y) * out.width + x];
            target = std::max(target, source[column]);
        }
    }
    // Lines cover the advance but not the extra overhang columns, and are cut to the cell's
    // height.
    auto rule = [&](int top, int thickness)
    {
        for (int y = std::max(top, 0); y < std::min(top + thickness, out.height); ++y)
            for (int x = 0; x < advance && x < out.width; ++x)
                out.coverage[size_t(y) * out.width + x] = 255;
    };
    if (m_underline)
    {
        int thickness = std::max(1, int(std::lround(f->underline_thickness * m_scale)));
        // The face measures upward and rows count downward, hence the minus sign. The position is
        // the middle of the line, so half the thickness is taken off to get its top row.
        int position = int(std::lround(-f->underline_position * m_scale));
        rule(m_ascent + position - thickness / 2, thickness);
    }
    if (m_strikeOut)
    {
        int thickness = std::max(1, int(std::lround(f->underline_thickness * m_scale)));
        // Without strikeout metrics the line sits at 0.3 of the ascent above the baseline: for an
        // ascent of 19 that is 6 rows up, row 13. The OS/2 position is the top of the line, so no
        // half thickness is taken off.
        int position = int(std::lround(m_ascent * 0.3));
        if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
            os2 && os2->yStrikeoutSize > 0)
        {
            thickness = std::max(1, int(std::lround(os2->yStrikeoutSize * m_scale)));
            position = int(std::lround(os2->yStrikeoutPosition * m_scale));
        }
        rule(m_ascent - position, thickness);
    }
    return true;
}

} // namespace qmplat
