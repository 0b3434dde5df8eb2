// Element text and the parser's white-space rules: files the program writes and reads back keep their
// texts as written (they are parsed keeping white space), while formatted text and definition files rely
// on the folding of the default parse.
#pragma once

#include <string>
#include <string_view>

// True for a text made only of white space as the XML parser knows it, which it drops from between tags
// whatever its white-space mode: such a text is written as a CDATA section to come back.
bool isXmlBlankText(std::string_view text);
// Whether a string value's text goes into the database files as a CDATA section: a text of white space
// alone, which the parser would drop. A line break is written as a backslash pair (no white space), so a
// text that holds one is escaped as any other.
bool isCDataStringValue(std::string_view text);
// The text of an element, written so that a parse that keeps white space gives it back: escapeXml, or a
// CDATA section for a text of white space alone.
std::string escapeXmlElementText(const std::string& text);
// A text as the default parse gives it: runs of white space become one blank and the ends are trimmed.
// For readers of a tree parsed with white space kept whose form relies on that folding.
std::string condenseXmlWhiteSpace(const char* text);
// The parser reads a character reference in 8-bit text as the low byte of its number ("&#8364;" as "¬").
// Before a parse, every reference past 255 outside CDATA sections and comments becomes the reference of
// its code page 1252 byte ("&#128;" for the euro sign), or "?" where the code page has no such character,
// as any text converted to the code page. False, with out untouched, when the text holds none.
bool mapWideCharacterReferences(std::string_view text, std::string& out);
