// Small pure helpers shared by every subsystem: text clean-up and splitting, XML names and escaping,
// number formatting, version numbers, URL encoding, time stamps for file names, the header every XML
// file begins with, and integer segment intersection. Text is 8-bit; "character" means byte.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// Text.

// CR, LF and CR LF each become one breakChar (LF CR gives two); other bytes below 32 become a blank.
std::string normalizeLineBreaks(const std::string& text, char breakChar);
void replaceChar(std::string& text, char from, char to);
// Removes the bytes of set from the start and/or the end; a null set returns the text unchanged.
std::string trimChars(const std::string& text, const char* set, bool atStart, bool atEnd);
// Splits at any byte of delimiters (runs count as one), trimming each piece with trimSet (may be null).
// A leading delimiter gives an empty first piece; a trailing one gives no empty last piece.
std::vector<std::string> splitString(const std::string& text, const char* delimiters, const char* trimSet);
// CR -> "\r", LF -> "\n", "\" -> "\\" (string values written to XML).
std::string escapeLineBreaks(const std::string& text);
// Reverses escapeLineBreaks; any other escaped byte becomes a blank; then normalizes breaks to LF.
std::string unescapeLineBreaks(const char* text);
std::string formatInteger(int value, bool plusSign);
// Fixed notation with as many decimals as the value needs, at most maxDecimals (0-5, else 5) and at
// least minDecimals; minDecimals 0 appends "." when no decimals are shown, -1 does not.
std::string formatDecimal(float value, bool plusSign, int minDecimals, int maxDecimals);
// A number as files hold it: the fewest digits that read back as the same float. Numbers that six
// significant digits hold keep printf's %g form (0.1, 100000, 1e+06); longer ones are written out in
// full (1234567, 0.12345678). writeFloatText needs kFloatTextSize bytes and returns the end it wrote.
constexpr size_t kFloatTextSize = 48;
char* writeFloatText(char* out, float value);
std::string floatText(float value);
// The system's text for an error number (errno).
std::string formatSystemError(int code);

// XML names and escaping.

// Control bytes, '"', '&', '<', '>' and bytes of 128 and more become "&#n;"; the apostrophe stays.
std::string escapeXml(const std::string& text);
// Version numbers: major * 1000 + minor ("3.10" is 3010); unreadable parts count as 0, null gives 0.
int parseVersion(const char* text);

// A-Z, a-z, 0-9, "-", ".", "_", "~" are kept; every other byte becomes "%" and two lower-case hex digits.
std::string urlEncode(const std::string& text);

// An address as a person types it: "host", "host:port" or "[v6 address]:port". With a port (1 to 65535)
// the host part goes to host and true is returned; otherwise host is the whole text (brackets kept off).
bool splitHostPort(const std::string& text, std::string& host, int& port);
// An address and a port as people read and type them: "127.0.0.1:1802", "[::1]:1802" (an IPv6 address,
// whose own colons would run into the port's, stands in brackets).
std::string formatHostPort(const std::string& host, int port);

// Time stamps for file names: seconds since 1970 in decimal, at least 8 digits.
// Today's local midnight (daily session backups).
std::string makeDayTimeStamp();
// Strictly increasing within the process (backup file names).
std::string makeUniqueTimeStamp();
// 128 bits from the system's random source as 32 lower-case hex digits: names and tokens a peer cannot
// guess.
std::string makeUnguessableName();
// Whether two secrets (tokens, keys) are equal, compared in full whatever the first difference, so that the
// time taken tells nothing of where they differ.
bool equalsInConstantTime(const std::string& a, const std::string& b);

// The header every XML file written by the program begins with: the XML declaration and the start of
// the "root" element. version 0 means 3003 (3.3); a null release takes the session ruleset's release
// text; a null integrity writes no "integrity" attribute. Attribute values are escaped.
void writeXmlRootStart(std::ostream& out, const char* integrity, int version, const char* release);
void writeXmlRootEnd(std::ostream& out);

// Whether the segments (x1,y1)-(x2,y2) and (x3,y3)-(x4,y4) cross; the crossing point is rounded to the
// nearest integer. Parallel and collinear segments give false. Exact for every int coordinate.
bool segmentsIntersect(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int& outX, int& outY);
