/*
 * Builds fonts from glyph files or TrueType faces, and draws and measures text with them.
 * parseFontElement creates the font and picks the source: a glyph file fills its bitmaps at once,
 * while a face is opened at load time and renders a glyph when glyph() is first asked for it.
 * Drawing, measuring and hit testing advance by the bitmap's width less m_spacing, so their
 * positions agree. Rendering happens behind const methods, so even measuring can change the stored
 * glyphs.
 */
#include "render/TextState.h"

#include "base/Log.h"
#include "io/DataNode.h"
#include "platform/FontRaster.h"
#include "render/Bitmap.h"
#include "render/Graphics.h"
#include "render/RenderFiles.h"
#include "render/ResourceTable.h"

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstdlib>

CTextState::CTextState() = default;
CTextState::~CTextState() = default;

void CTextState::setShadow(int offsetX, int offsetY, uint32_t argb)
{
    m_shadowX = offsetX;
    m_shadowY = offsetY;
    // The alpha is forced to full: 0x00102030 becomes 0xff102030.
    m_shadowColor = argb | 0xff000000u;
    // An offset of 0,0 counts as no shadow, which spares drawText the second pass.
    m_shadow = offsetX != 0 || offsetY != 0;
}

bool CTextState::loadGlyphFile(const std::string& name)
{
    if (name.empty())
        return false;
    std::string bytes;
    if (!readRenderResource(name, bytes))
        return false;
    return loadGlyphBytes(bytes);
}

// The layout is four bytes of spacing, then up to 224 records of code, width, height and width *
// height coverage bytes. Codes without a record keep the glyph they had. The result is true even
// when reading stops at a damaged record.
bool CTextState::loadGlyphBytes(const std::string& bytes)
{
    // An open face would go on rendering its own glyphs over those of the file, so it goes first,
    // along with the sizes made from it.
    m_face.reset();
    m_otherHeights.clear();
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t size = bytes.size();
    if (size < 4)
    {
        logMessage("Glyph file too short", kLogRuleset, kLogWarning);
        return false;
    }
    // Little-endian and signed: the bytes fe ff ff ff give -2. The casts to unsigned keep a high
    // top byte from being shifted into the sign bit of an int.
    m_spacing = int32_t(uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                        uint32_t(data[3]) << 24);
    // Glyphs are at most 255 wide: a spacing far beyond that is damage, and would overflow the pen.
    if (m_spacing < -kMaxSpacing || m_spacing > kMaxSpacing)
    {
        logMessage("Glyph file spacing " + std::to_string(m_spacing) + " out of range", kLogRuleset,
                   kLogWarning);
        m_spacing = std::clamp(m_spacing, -kMaxSpacing, kMaxSpacing);
    }
    size_t at = 4;
    for (int record = 0; record < kGlyphRecords; ++record)
    {
        // Glyph files come from hosts: a record must fit in the bytes left, or reading stops here and the
        // glyphs read so far are kept.
        if (size - at < 3)
        {
            logMessage("Glyph file ends after " + std::to_string(record) + " of " +
                           std::to_string(kGlyphRecords) + " records",
                       kLogRuleset, kLogWarning);
            break;
        }
        unsigned code = data[at];
        int width = data[at + 1];
        int height = data[at + 2];
        at += 3;
        size_t pixels = size_t(width) * height;
        // Compared with the bytes left instead of adding to the position: the position never
        // passes the size, so the subtraction cannot wrap.
        if (size - at < pixels)
        {
            logMessage("Glyph file record " + std::to_string(record) + " runs past the end of the file",
                       kLogRuleset, kLogWarning);
            break;
        }
        const uint8_t* alpha = data + at;
        // Moved on before the record can be skipped below, so the next one is still read from its
        // own start.
        at += pixels;
        m_glyphs[code].reset();
        // A record without pixels has already cleared its code; text with that code then draws
        // nothing and does not move the pen.
        if (width == 0 || height == 0)
            continue;
        auto glyph = std::make_unique<CBitmap>();
        if (!glyph->create(width, height, false, false) || !glyph->lock())
            continue;
        // Rows are stored bottom row first.
        RECT ink{width, height, 0, 0};
        for (int row = 0; row < height; ++row)
            for (int x = 0; x < width; ++x)
            {
                uint8_t a = alpha[size_t(row) * width + x];
                glyph->setPixel(x, height - 1 - row, uint32_t(a) << 24 | 0xffffffu);
                // The ink rectangle starts inverted, hence empty, and grows by one-pixel squares.
                // In a glyph 10 high, stored row 0 is drawn at y = 9, so its square runs from 9 to
                // 10.
                if (a)
                    ink = unionRect(ink, RECT{x, height - 1 - row, x + 1, height - row});
            }
        glyph->unlock();
        setGlyph(static_cast<unsigned char>(code), std::move(glyph), ink);
    }
    return true;
}

// A face whose glyphs are rendered as they are first asked for. Each glyph is bounded by the raster; the
// font as a whole by an average of kGlyphCellsAverage cells per glyph, which real faces stay far below.
struct CTextState::SOpenFace
{
    std::string path;
    std::unique_ptr<qmplat::CFontRaster> raster;
    // Budget and use are counted in pixels, not bytes.
    int64_t budget = 0;
    int64_t used = 0;
    // Glyphs cut by the raster's own bound, and below them glyphs refused by the budget; both are
    // counted for the messages.
    int bounded = 0;
    int leftOut = 0;
    // Set when a limit is first exceeded; it keeps the full rendering and its messages from
    // starting a second time.
    bool damaged = false;
    // Codes that have been tried, whether or not a glyph came of it.
    std::bitset<256> rendered;
};

bool CTextState::createFromSystemFont(const std::string& path, const SLogFont& logFont, int size)
{
    // Without a file the face is an installed one, named by the face name.
    if (path.empty() && logFont.faceName.empty())
        return false;
    // Checked before the old glyphs are dropped, so a refused size leaves the font as it was; a
    // failure further down does not.
    if (size > kMaxCellHeight)
    {
        logMessage("Font (" + m_name + "): size " + std::to_string(size) + " is larger than " +
                       std::to_string(kMaxCellHeight),
                   kLogRuleset, kLogWarning);
        return false;
    }
    m_face.reset();
    m_otherHeights.clear();
    // Codes below 32 keep what a glyph file gave them. Tab is the one of them that the face may
    // replace later, in glyph().
    for (int code = 32; code < 256; ++code)
        m_glyphs[code].reset();
    // The face is found while the content loads, so that what is wrong with it is told then, for every
    // font whether it is drawn or not; its glyphs are rendered when they are first asked for (most of a
    // ruleset's fonts are not on the first screen).
    qmplat::SFontRequest request;
    request.faceName = logFont.faceName;
    request.cellHeight = size;
    request.weight = logFont.weight;
    request.italic = logFont.italic;
    request.underline = logFont.underline;
    request.strikeOut = logFont.strikeOut;
    auto raster = std::make_unique<qmplat::CFontRaster>();
    std::string bytes;
    // Without a path this is false, so a font with just a face name skips the file and goes to the
    // installed faces.
    const bool carried = !path.empty() && readRenderResource(path, bytes);
    std::string problem;
    if (!carried || !raster->open(bytes, request, problem))
    {
        // The content's file is missing or is no face: the installed font of the face stands in, and
        // without one the font is dropped. A file that holds another face than the one named is a face
        // that is not installed, as any other.
        const bool fileFailed = !path.empty() && (!carried || !problem.empty());
        if (fileFailed)
            logMessage("Font (" + m_name + "): Could not load font file (" + path + ")", kLogRuleset,
                       kLogWarning);
        // The fallback is tried only if no installed face opened and no file failed. An open that
        // fails without a problem text does not count as a failed file, so such a font can still
        // reach the fallback.
        if (!raster->openInstalled(request) && (fileFailed || !raster->openFallback(request)))
            return false;
    }
    if (raster->chosenFace() != logFont.faceName)
        logMessage("Font (" + m_name + "): Windows replaced specified font face (" + logFont.faceName +
                       ") with (" + raster->chosenFace() + ")",
                   kLogRuleset, kLogWarning);
    // Handed over only after an open succeeded, so m_face stays null on the failing paths and
    // glyph() has no unopened raster to ask.
    takeRaster(std::move(raster), path);
    return true;
}

void CTextState::takeRaster(std::unique_ptr<qmplat::CFontRaster> raster, const std::string& path)
{
    // A cell height of 32 gives a spacing of 16. The raster receives this value with each glyph
    // and the advance subtracts it again, so it has to be set before the first glyph is rendered
    // and stay unchanged after.
    m_spacing = raster->cellHeight() / 2;
    m_face = std::make_unique<SOpenFace>();
    m_face->path = path;
    // For a cell height of 32 this is 224 * 2 * 32 * 32 = 458752 pixels, which the message in
    // renderGlyph reports as 1792 KB at four bytes each.
    m_face->budget =
        int64_t(kGlyphRecords) * kGlyphCellsAverage * raster->cellHeight() * raster->cellHeight();
    // Moved last, because the lines above still read the cell height from it.
    m_face->raster = std::move(raster);
}

// The font returned is this one or one that it owns; an owned one lives until this font loads
// again or is destroyed.
const CTextState* CTextState::atCellHeight(int cellHeight) const
{
    if (!m_face || cellHeight < 1 || cellHeight > kMaxCellHeight)
        return nullptr;
    if (cellHeight == m_face->raster->cellHeight())
        return this;
    // The look-up creates an empty slot for a new height. If the face cannot be resized the slot
    // is erased, so a later call tries again, and the reference must not be used after that.
    std::unique_ptr<CTextState>& kept = m_otherHeights[cellHeight];
    if (!kept)
    {
        auto raster = std::make_unique<qmplat::CFontRaster>();
        if (!raster->openResized(*m_face->raster, cellHeight))
        {
            m_otherHeights.erase(cellHeight);
            return nullptr;
        }
        kept = std::make_unique<CTextState>();
        // The style is copied once: a colour or shadow set on this font later does not reach the
        // sizes already made.
        kept->m_name = m_name;
        kept->m_color = m_color;
        kept->m_shadow = m_shadow;
        kept->m_shadowX = m_shadowX;
        kept->m_shadowY = m_shadowY;
        kept->m_shadowColor = m_shadowColor;
        kept->takeRaster(std::move(raster), m_face->path);
    }
    return kept.get();
}

const CBitmap* CTextState::glyph(unsigned char code) const
{
    // A face gives no glyph to control codes other than tab, so CR and LF neither draw nor advance
    // in a font loaded from a face alone. The const_cast lets const readers fill the store, so two
    // threads must not use one font at the same time.
    if (m_face && (code >= 32 || code == '\t') && !m_face->rendered[code])
        const_cast<CTextState*>(this)->renderGlyph(code);
    return m_glyphs[code].get();
}

void CTextState::renderGlyph(unsigned char code)
{
    SOpenFace& face = *m_face;
    // Marked before the attempt: a code that fails is not tried again at every look-up, and the
    // loop below passes over the code being rendered.
    face.rendered.set(code);
    qmplat::SGlyphImage image;
    if (!face.raster->renderGlyph(code, m_spacing, image))
        return;
    bool refused = false;
    if (image.bounded)
        ++face.bounded;
    // A refused glyph adds nothing to the use, so a smaller one may still fit later. With a budget
    // of 458752 and 458000 used, a glyph of 40 by 32 (1280 pixels) is left out, while one of 20 by
    // 32 (640) is taken.
    if (face.used + int64_t(image.width) * image.height > face.budget)
    {
        ++face.leftOut;
        refused = true;
    }
    else
    {
        face.used += int64_t(image.width) * image.height;
        auto bitmap = std::make_unique<CBitmap>();
        if (bitmap->create(image.width, image.height, false, false) && bitmap->lock())
        {
            RECT ink{image.width, image.height, 0, 0};
            for (int y = 0; y < image.height; ++y)
                for (int x = 0; x < image.width; ++x)
                {
                    uint8_t a = image.coverage[size_t(y) * image.width + x];
                    bitmap->setPixel(x, y, uint32_t(a) << 24 | 0xffffffu);
                    if (a)
                        ink = unionRect(ink, RECT{x, y, x + 1, y + 1});
                }
            bitmap->unlock();
            setGlyph(code, std::move(bitmap), ink);
        }
    }
    // Calls made from the loop below return here, as the face is already marked damaged. The
    // recursion is thus one level deep and the messages are written once, after the counting.
    if (!(image.bounded || refused) || face.damaged)
        return;
    // A glyph cut to the bounds or left out shows a damaged face: its other glyphs are rendered now, so
    // that the font is told once with every glyph counted.
    face.damaged = true;
    for (int other = 32; other < 256; ++other)
        if (!face.rendered[other])
            renderGlyph(uint8_t(other));
    if (face.bounded > 0)
        logMessage("Font (" + m_name + "): " + std::to_string(face.bounded) + " glyphs of (" + face.path +
                       ") exceed " + std::to_string(qmplat::kMaxGlyphCells) +
                       " cells and were cut to that size or left blank",
                   kLogRuleset, kLogWarning);
    if (face.leftOut > 0)
        logMessage("Font (" + m_name + "): " + std::to_string(face.leftOut) + " glyphs of (" + face.path +
                       ") left out: the font's glyphs would take more than " +
                       std::to_string(face.budget * 4 / 1024) + " KB",
                   kLogRuleset, kLogWarning);
}

void CTextState::setGlyph(unsigned char code, std::unique_ptr<CBitmap> glyph, const RECT& ink)
{
    m_glyphs[code] = std::move(glyph);
    // A glyph without coverage arrives with the inverted starting rectangle; a plain empty one is
    // stored in its place.
    m_ink[code] = isRectEmpty(ink) ? RECT() : ink;
}

void CTextState::drawPass(CGraphics& graphics, int x, int y, const std::string& text, uint32_t argb,
                          const RECT* clip) const
{
    int pen = x;
    // Read as unsigned: a plain char may be negative from code 128 up and would index before the
    // arrays.
    for (unsigned char byte : text)
    {
        const CBitmap* bitmap = glyph(byte);
        if (!bitmap)
            continue;
        RECT ink = m_ink[byte];
        offsetRect(ink, pen, y);
        // A blank or clipped glyph is not drawn but still moves the pen below, so clipping does
        // not shift the rest of the text.
        if (!isRectEmpty(ink) && (!clip || intersectRect(ink, ink, *clip)))
            graphics.drawBitmap(bitmap, pen, y, argb, &ink);
        // A bitmap 26 wide with a spacing of 16 moves the pen by 10, so neighbouring bitmaps
        // overlap by the spacing.
        pen += bitmap->getWidth() - m_spacing;
    }
}

void CTextState::drawText(CGraphics& graphics, int x, int y, const std::string& text, uint32_t argb,
                          const RECT* clip) const
{
    // The whole shadow is drawn before the text, so that one letter's shadow cannot cover the
    // letter beside it.
    if (m_shadow)
        drawPass(graphics, x + m_shadowX, y + m_shadowY, text, m_shadowColor, clip);
    drawPass(graphics, x, y, text, argb, clip);
}

void CTextState::drawTextFontColor(CGraphics& graphics, int x, int y, const std::string& text,
                                   const RECT* clip) const
{
    drawText(graphics, x, y, text, m_color, clip);
}

// Treats the text as a single line: a line break does not add to the height, and an empty text
// still has the font's height.
void CTextState::measureText(const std::string& text, int& width, int& height) const
{
    width = 0;
    for (unsigned char byte : text)
        if (const CBitmap* bitmap = glyph(byte))
            width += bitmap->getWidth() - m_spacing;
    height = getHeight();
}

// Returns the index of the first character whose right edge lies beyond x, which is also how many
// characters fit in x; an edge exactly at x still fits. With advances of 10 and x = 25, three
// characters give 2, edges of 10, 20 and 0, and a width of 20.
int CTextState::hitTest(const std::string& text, int x, std::vector<int>* advances, int* width,
                        int* height) const
{
    if (width)
        *width = 0;
    if (height)
        *height = getHeight();
    if (advances)
        advances->assign(text.size(), 0);
    int sum = 0;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (const CBitmap* bitmap = glyph(static_cast<unsigned char>(text[i])))
            sum += bitmap->getWidth() - m_spacing;
        // Leaves before the outputs are written, so width and advances cover just the characters
        // that fit.
        if (x < sum)
            return int(i);
        if (width)
            *width = sum;
        if (advances)
            (*advances)[i] = sum;
    }
    return int(text.size());
}

int CTextState::getHeight() const
{
    // Goes through glyph(), so on an open face the first call renders the space.
    const CBitmap* space = glyph(32);
    return space ? space->getHeight() : 0;
}

// Builds the font and hands it back; nothing here enters it in the resource table. Each failing
// path logs a warning and returns null, which frees the partly built font.
std::shared_ptr<CTextState> parseFontElement(CDataNode& element, const std::string& fileName)
{
    const char* nameText = element.getAttribute("name");
    if (!nameText || !*nameText)
    {
        logMessage("font: Must have a name attribute. File (" + fileName + ")", kLogRuleset, kLogWarning);
        return nullptr;
    }
    const std::string name = nameText;
    const std::string where = "Name (" + name + "). File (" + fileName + ")";
    auto font = std::make_shared<CTextState>();
    font->setName(name);

    if (CDataNodePtr colour = element.getChild("color"))
        font->setColor(parseColor(colour->getTextOrAttribute("value"), false));
    if (CDataNodePtr shadow = element.getChild("shadow"))
    {
        const char* offsetText = shadow->getChildTextOrAttribute("offset");
        if (!offsetText)
            offsetText = shadow->getText();
        int x = 0;
        int y = 0;
        // Text such as "3" sets x and leaves y at 0; text that is no number leaves both at 0,
        // which setShadow takes as no shadow.
        if (offsetText)
            std::sscanf(offsetText, "%d,%d", &x, &y);
        const char* colourText = shadow->getChildTextOrAttribute("color");
        font->setShadow(x, y, colourText ? parseColor(colourText, false) : 0xff000000u);
    }

    // "qmffile" wins over "file", and either wins over "ttf".
    CDataNodePtr glyphFile = element.getChild("qmffile");
    if (!glyphFile)
        glyphFile = element.getChild("file");
    if (glyphFile)
    {
        const char* file = glyphFile->getTextOrAttribute("name");
        if (!font->loadGlyphFile(file ? file : ""))
        {
            logMessage("font: QMF initialization failed. " + where, kLogRuleset, kLogWarning);
            return nullptr;
        }
        // The name cannot be null here: a missing one was passed as an empty string, which
        // loadGlyphFile refuses.
        recordLoadedFile(file);
    }
    else
    {
        CDataNodePtr ttf = element.getChild("ttf");
        if (!ttf)
        {
            logMessage("font: Must have one of the following attributes (qmffile, file or ttf). " + where,
                       kLogRuleset, kLogWarning);
            return nullptr;
        }
        auto value = [&](const char* key)
        {
            const char* text = ttf->getChildTextOrAttribute(key);
            return std::string(text ? text : "");
        };
        // Presence alone counts, as a child or an attribute: for the style switches below, the
        // value is not looked at.
        auto present = [&](const char* key) { return ttf->getChild(key) || ttf->getAttribute(key); };
        const std::string path = value("file");
        SLogFont logFont;
        logFont.faceName = value("name");
        if (int(logFont.faceName.size()) > CTextState::kMaxFaceName)
        {
            logMessage("font: Logical font name maximum size exceeded (" +
                           std::to_string(CTextState::kMaxFaceName) + "). " + where,
                       kLogRuleset, kLogWarning);
            return nullptr;
        }
        int size = 10;
        if (present("size"))
            size = std::atoi(value("size").c_str());
        // atoi gives 0 for text that is no number, which this raises to 6. The upper limit is
        // checked in createFromSystemFont.
        size = std::max(size, 6);
        if (present("bold"))
            logFont.weight = 700;
        else if (present("weight"))
            logFont.weight = std::atoi(value("weight").c_str());
        logFont.italic = present("italic");
        logFont.underline = present("underline");
        logFont.strikeOut = present("strikethrough");
        logFont.height = size;
        if (!font->createFromSystemFont(path, logFont, size))
        {
            logMessage("font: TTF initialization failed. " + where, kLogRuleset, kLogWarning);
            return nullptr;
        }
        if (!path.empty())
            recordLoadedFile(path);
    }
    return font;
}
