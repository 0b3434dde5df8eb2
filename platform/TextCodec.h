// Conversion between the program's 8-bit text (code page 1252) and the UTF-8 that SDL and the
// desktop speak; used only at the edges (titles, message boxes, clipboard, text input, file names).
#pragma once

#include <string>

namespace qmplat
{
// The Unicode code point of one code page 1252 byte.
unsigned codePage1252ToUnicode(unsigned char byte);
// The code page 1252 byte of a Unicode code point; false where the code page has none.
bool unicodeToCodePage1252(unsigned codePoint, unsigned char& byte);
std::string latin1ToUtf8(const std::string& text);
// Characters without a code page 1252 byte become "?"; malformed UTF-8 bytes too.
std::string utf8ToLatin1(const std::string& text);
// A path or file name from the file system (its own bytes, UTF-8 on this desktop) as the program's text,
// for showing it only: the path itself stays as it is. A character the code page lacks shows as its code
// ("[U+5730]"), so that names in other scripts stay readable and distinct. Bytes that are no UTF-8 (a name
// written in an 8-bit code page) are shown as they are.
std::string pathForDisplay(const std::string& path);
// Every tab as the blanks up to the next stop (one every kTabStop characters of its line): text drawn
// where a tab would show as a stray glyph (message boxes, the console).
constexpr int kTabStop = 4;
std::string expandTabs(const std::string& text);
} // namespace qmplat
