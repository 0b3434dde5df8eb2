// Formatted text tests: fixed-width test fonts (every glyph 10 wide and 12 high), values made from the
// XML body form, and the display list written as short lines that a table of cases can compare.
#pragma once

#include "controls/FormattedTextLayout.h"
#include "database/FormattedTextValue.h"
#include "render/TextState.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// Every character 32-255 is 10 pixels wide and 12 high, in the colour given.
inline std::shared_ptr<CTextState> makeFormattedTestFont(uint32_t argb = 0xff000000, int width = 10)
{
    std::string glyphs(4, '\0');
    for (int code = 32; code < 256; ++code)
    {
        glyphs += {char(code), char(width), char(12)};
        glyphs.append(size_t(width) * 12, char(255));
    }
    auto font = std::make_shared<CTextState>();
    font->loadGlyphBytes(glyphs);
    font->setColor(argb);
    return font;
}

inline std::unique_ptr<CFormattedTextValue> makeFormattedValue(const std::string& xml)
{
    auto value = std::make_unique<CFormattedTextValue>(nullptr);
    value->setXmlString(xml);
    return value;
}

// "T x,y text", "R l,t,r,b f|o colour", "B x,y wxh"; font records are left out.
inline std::vector<std::string> describeDisplayList(const CFormattedTextLayout& layout)
{
    std::vector<std::string> out;
    char line[160];
    for (const SDisplayRecord& r : layout.displayList())
    {
        switch (r.kind)
        {
        case SDisplayRecord::kText:
            std::snprintf(line, sizeof line, "T %d,%d %s", r.x, r.y, r.text.c_str());
            break;
        case SDisplayRecord::kRectangle:
            std::snprintf(line, sizeof line, "R %d,%d,%d,%d %s %08x", r.x, r.y, r.right, r.bottom,
                          r.filled ? "f" : "o", r.color);
            break;
        case SDisplayRecord::kBitmap:
            std::snprintf(line, sizeof line, "B %d,%d %dx%d", r.x, r.y, r.right, r.bottom);
            break;
        case SDisplayRecord::kFont:
            continue;
        }
        out.push_back(line);
    }
    return out;
}
