/*
 * Maps single bytes to code points and back through one table for 0x80-0x9F; the other bytes equal
 * their code points. The string conversions decode or encode UTF-8 around that mapping. The two
 * readers of UTF-8 treat bad input differently: utf8ToLatin1 puts a question mark and goes on at
 * the next byte, while pathForDisplay first checks the whole text and returns it untouched if the
 * check fails.
 */
#include "platform/TextCodec.h"

#include <cstdint>
#include <cstdio>

namespace
{
// Code points of the bytes 0x80-0x9f in code page 1252; 0 where the code page has no character
// (those bytes are then taken as the C1 control of the same value).
const uint16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The lead byte holds the top bits and each following byte six more: 0x20AC becomes E2 82 AC.
void appendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80)
        out += char(cp);
    else if (cp < 0x800)
    {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    }
    else if (cp < 0x10000)
    {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
    else
    {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// The code page 1252 byte of a code point; false where the code page has none.
bool codePointByte(uint32_t cp, char& byte)
{
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
    {
        byte = char(cp);
        return true;
    }
    // A zero entry stands for the control of the same value, so 0x81 maps to byte 0x81. U+0080 has
    // no byte, because its place belongs to 0x20AC.
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] == cp || (kCp1252High[i] == 0 && cp == uint32_t(0x80 + i)))
        {
            byte = char(0x80 + i);
            return true;
        }
    return false;
}

char codePointToByte(uint32_t cp)
{
    char byte = '?';
    return codePointByte(cp, byte) ? byte : '?';
}
} // namespace

namespace qmplat
{
unsigned codePage1252ToUnicode(unsigned char byte)
{
    if (byte >= 0x80 && byte < 0xA0 && kCp1252High[byte - 0x80])
        return kCp1252High[byte - 0x80];
    return byte;
}

bool unicodeToCodePage1252(unsigned codePoint, unsigned char& byte)
{
    // The caller's byte is written only on success.
    char mapped = 0;
    if (!codePointByte(codePoint, mapped))
        return false;
    byte = static_cast<unsigned char>(mapped);
    return true;
}

std::string expandTabs(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    size_t column = 0;
    for (char c : text)
    {
        if (c == '\t')
        {
            // The column counts characters already expanded: in "ab\tc" the tab stands at column
            // 2, adds two blanks, and "c" lands at column 4. A tab exactly on a stop adds four.
            out.append(kTabStop - column % kTabStop, ' ');
            column += kTabStop - column % kTabStop;
            continue;
        }
        out.push_back(c);
        column = c == '\n' ? 0 : column + 1;
    }
    return out;
}

std::string latin1ToUtf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    // The unsigned type matters: a signed char above 0x7F would turn into a huge code point.
    for (unsigned char c : text)
    {
        uint32_t cp = c;
        if (c >= 0x80 && c < 0xA0 && kCp1252High[c - 0x80])
            cp = kCp1252High[c - 0x80];
        appendUtf8(out, cp);
    }
    return out;
}

namespace
{
// Checks that each lead byte is followed by its continuation bytes; pathForDisplay relies on this
// to decode without bounds checks.
bool isUtf8(const std::string& text)
{
    size_t i = 0;
    while (i < text.size())
    {
        const unsigned char c = text[i];
        const int extra = c < 0x80             ? 0
                          : (c & 0xE0) == 0xC0 ? 1
                          : (c & 0xF0) == 0xE0 ? 2
                          : (c & 0xF8) == 0xF0 ? 3
                                               : -1;
        // 0xC0 and 0xC1 could only begin an overlong form of an ASCII character. The last test
        // catches a sequence cut off by the end of the text.
        if (extra < 0 || (extra > 0 && c < 0xC2) || i + size_t(extra) >= text.size())
            return false;
        for (int k = 1; k <= extra; ++k)
        {
            if ((static_cast<unsigned char>(text[i + size_t(k)]) & 0xC0) != 0x80)
                return false;
        }
        i += size_t(extra) + 1;
    }
    return true;
}
} // namespace

std::string pathForDisplay(const std::string& path)
{
    if (!isUtf8(path))
        return path;
    std::string out;
    out.reserve(path.size());
    size_t i = 0;
    while (i < path.size())
    {
        const unsigned char c = path[i];
        const int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : 3;
        uint32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        // Each continuation byte adds six bits: E5 9C B0 starts as 5, becomes 0x15C, then 0x5730.
        for (int k = 1; k <= extra; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(path[i + size_t(k)]) & 0x3F);
        // Moves on before the bracket test below, which looks at the two characters after the
        // bracket.
        i += size_t(extra) + 1;
        // A bracket that would begin the form below is written in that form itself, so that no two names
        // ever show alike.
        char byte = 0;
        if (cp != '[' ? codePointByte(cp, byte) : path.compare(i, 2, "U+") != 0)
        {
            // The bracket test never fills byte, so the bracket is written directly. A name
            // containing "[U+" shows as "[U+005B]U+".
            out += cp == '[' ? '[' : byte;
            continue;
        }
        // Decoded values have at most 21 bits, six hex digits, so ten characters and the
        // terminator fit.
        char code[16];
        std::snprintf(code, sizeof(code), "[U+%04X]", unsigned(cp));
        out += code;
    }
    return out;
}

std::string utf8ToLatin1(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size())
    {
        unsigned char c = text[i];
        int extra = c < 0x80             ? 0
                    : (c & 0xE0) == 0xC0 ? 1
                    : (c & 0xF0) == 0xE0 ? 2
                    : (c & 0xF8) == 0xF0 ? 3
                                         : -1;
        // A stray continuation byte has no length, and a sequence may need more bytes than remain.
        // The added 1 only keeps single bytes from failing the length test.
        if (extra < 0 || i + size_t(extra) >= text.size() + (extra == 0 ? 1 : 0))
        {
            out += '?';
            ++i;
            continue;
        }
        uint32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        bool valid = true;
        for (int k = 1; k <= extra; ++k)
        {
            unsigned char cc = text[i + k];
            if ((cc & 0xC0) != 0x80)
            {
                valid = false;
                break;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (!valid)
        {
            out += '?';
            ++i;
            continue;
        }
        // A whole sequence yields one byte: E2 82 AC becomes 0x80, and a character outside the
        // code page a single "?".
        out += codePointToByte(cp);
        i += size_t(extra) + 1;
    }
    return out;
}
} // namespace qmplat
