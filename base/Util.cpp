#include "base/Util.h"

#include "base/Session.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <ostream>
#include <random>

std::string normalizeLineBreaks(const std::string& text, char breakChar)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        unsigned char c = text[i];
        if (c == '\r')
        {
            out += breakChar;
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        }
        else if (c == '\n')
            out += breakChar;
        else if (c < 32)
            out += ' ';
        else
            out += char(c);
    }
    return out;
}

void replaceChar(std::string& text, char from, char to)
{
    for (char& c : text)
        if (c == from)
            c = to;
}

std::string trimChars(const std::string& text, const char* set, bool atStart, bool atEnd)
{
    if (!set)
        return text;
    size_t first = 0;
    size_t last = text.size();
    if (atStart)
    {
        first = text.find_first_not_of(set);
        if (first == std::string::npos)
            return {};
    }
    if (atEnd)
    {
        size_t pos = text.find_last_not_of(set);
        if (pos == std::string::npos)
            return {};
        last = pos + 1;
    }
    if (last <= first)
        return {};
    return text.substr(first, last - first);
}

std::vector<std::string> splitString(const std::string& text, const char* delimiters, const char* trimSet)
{
    std::vector<std::string> pieces;
    if (text.empty())
        return pieces;
    const char* delims = delimiters ? delimiters : "";
    size_t pos = 0;
    while (true)
    {
        size_t found = text.find_first_of(delims, pos);
        if (found == std::string::npos)
        {
            pieces.push_back(trimChars(text.substr(pos), trimSet, true, true));
            break;
        }
        pieces.push_back(trimChars(text.substr(pos, found - pos), trimSet, true, true));
        pos = text.find_first_not_of(delims, found);
        if (pos == std::string::npos)
            break;
    }
    return pieces;
}

std::string escapeLineBreaks(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
    {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

std::string unescapeLineBreaks(const char* text)
{
    if (!text)
        return {};
    std::string out;
    for (const char* p = text; *p; ++p)
    {
        if (*p != '\\' || p[1] == '\0')
        {
            out += *p;
            continue;
        }
        ++p;
        if (*p == 'r')
            out += '\r';
        else if (*p == 'n')
            out += '\n';
        else if (*p == '\\')
            out += '\\';
        else
            out += ' ';
    }
    return normalizeLineBreaks(out, '\n');
}

std::string formatInteger(int value, bool plusSign)
{
    std::string text = std::to_string(value);
    if (plusSign && value > 0)
        text.insert(text.begin(), '+');
    return text;
}

namespace
{
// Whether the text reads back as the value, as the readers of number values read it (strtod, then the
// nearest float). from_chars gives strtod's correctly rounded double for the text to_chars wrote, without
// strtod's locale and its slow path: a save checks every fractional number this way.
bool readsBack(const char* begin, const char* end, float value)
{
    double read = 0;
    return std::from_chars(begin, end, read).ec == std::errc() && float(read) == value;
}

// A number below a million with at most ten binary places (halves, quarters, eighths and the like) has an
// exact decimal form of at most ten places. With six significant digits or fewer that form is what %g
// writes and it reads back, so it is written straight from integers: a save writes many such numbers, and
// the general path formats and reads back each. Null when the number is not of that kind.
char* writeShortFraction(char* out, float value)
{
    constexpr int kPlaces = 10;
    constexpr uint64_t kFivePower = 9765625; // 5^10: units of 2^-10 are units of 10^-10 times it
    const double magnitude = std::fabs(double(value));
    const double units = magnitude * double(1u << kPlaces);
    if (!(magnitude < 1e6) || units != std::floor(units))
        return nullptr;
    uint64_t digits = uint64_t(units) * kFivePower;
    int places = kPlaces;
    while (places > 0 && digits % 10 == 0)
    {
        digits /= 10;
        --places;
    }
    // Whole numbers (and zero) go the way they always have.
    if (places == 0 || digits >= 1000000)
        return nullptr;
    uint64_t scale = 1;
    for (int i = 0; i < places; ++i)
        scale *= 10;
    if (std::signbit(value))
        *out++ = '-';
    out = std::to_chars(out, out + 8, digits / scale).ptr;
    *out++ = '.';
    const uint64_t fraction = digits % scale;
    for (uint64_t place = scale / 10; place > fraction && place > 1; place /= 10)
        *out++ = '0';
    return std::to_chars(out, out + kPlaces, fraction).ptr;
}
} // namespace

char* writeFloatText(char* out, float value)
{
    char* const end = out + kFloatTextSize - 1;
    // Whole numbers below a million have at most six digits: written as integers, as %g writes them.
    if (value > -1e6f && value < 1e6f)
    {
        const int32_t whole = int32_t(value);
        if (float(whole) == value && !(whole == 0 && std::signbit(value)))
            return std::to_chars(out, end, whole).ptr;
    }
    if (char* stop = writeShortFraction(out, value))
        return stop;
    // %g's six significant digits where they give the number back; else the shortest form that does
    // (1234567, not 1.23457e+06); nine significant digits always do.
    if (char* stop = std::to_chars(out, end, value, std::chars_format::general, 6).ptr;
        readsBack(out, stop, value))
        return stop;
    if (char* stop = std::to_chars(out, end, value).ptr; readsBack(out, stop, value))
        return stop;
    return std::to_chars(out, end, value, std::chars_format::general, 9).ptr;
}

std::string floatText(float value)
{
    char buffer[kFloatTextSize];
    return std::string(buffer, writeFloatText(buffer, value));
}

std::string formatDecimal(float value, bool plusSign, int minDecimals, int maxDecimals)
{
    if (maxDecimals < 0 || maxDecimals > 5)
        maxDecimals = 5;
    // NaN and the infinities have no digits to count; log10 of 0 is -inf.
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? (plusSign ? "+inf" : "inf") : "-inf";

    int needed = 0;
    double magnitude = std::fabs(double(value));
    if (magnitude > 0)
    {
        int exponent = int(std::log10(magnitude));
        double rest = magnitude;
        for (int i = exponent; i >= -maxDecimals + 1; --i)
        {
            double unit = std::pow(10.0, i);
            double digit = std::floor(rest / unit + 0.5);
            rest -= digit * unit;
            if (digit != 0 && i < 0)
                needed = -i;
        }
    }
    int decimals = needed;
    if (minDecimals > 0 && minDecimals > needed)
        decimals = minDecimals;

    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%.*f", decimals, double(value));
    std::string text = buffer;
    if (plusSign && value > 0)
        text.insert(text.begin(), '+');
    if (minDecimals == 0 && decimals == 0)
        text += '.';
    return text;
}

std::string formatSystemError(int code)
{
    return std::strerror(code);
}

std::string escapeXml(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text)
    {
        if (c < 32 || c >= 128 || c == '"' || c == '&' || c == '<' || c == '>')
            out += "&#" + std::to_string(unsigned(c)) + ";";
        else
            out += char(c);
    }
    return out;
}

namespace
{
bool isAsciiLetter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
} // namespace

int parseVersion(const char* text)
{
    if (!text)
        return 0;
    unsigned major = 0;
    unsigned minor = 0;
    std::sscanf(text, "%u.%u", &major, &minor);
    return int(major * 1000u + minor);
}

bool splitHostPort(const std::string& text, std::string& host, int& port)
{
    host = text;
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    std::string name = text.substr(0, colon);
    const std::string digits = text.substr(colon + 1);
    // A bare IPv6 address has colons of its own: its port needs the brackets.
    const bool bracketed = name.size() >= 2 && name.front() == '[' && name.back() == ']';
    if (!bracketed && name.find(':') != std::string::npos)
        return false;
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const int value = std::stoi(digits);
    if (value < 1 || value > 65535 || name.empty())
        return false;
    host = bracketed ? name.substr(1, name.size() - 2) : name;
    port = value;
    return true;
}

std::string formatHostPort(const std::string& host, int port)
{
    // Only an IPv6 address has two colons or more; a host name that kept a colon ("host:0") stays as it is.
    const bool bare = std::count(host.begin(), host.end(), ':') >= 2 && host.front() != '[';
    return (bare ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string urlEncode(const std::string& text)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text)
    {
        if (isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~')
            out += char(c);
        else
        {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

namespace
{
std::string formatTimeStamp(long long seconds)
{
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%08lld", seconds);
    return buffer;
}

long long gUniqueStampCounter = 0;
} // namespace

std::string makeDayTimeStamp()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_isdst = -1;
    return formatTimeStamp((long long)std::mktime(&local));
}

std::string makeUniqueTimeStamp()
{
    long long now = (long long)std::time(nullptr);
    if (now > gUniqueStampCounter)
        gUniqueStampCounter = now;
    return formatTimeStamp(gUniqueStampCounter++);
}

std::string makeUnguessableName()
{
    static const char kHex[] = "0123456789abcdef";
    std::random_device random;
    std::string name;
    for (int word = 0; word < 4; ++word)
    {
        uint32_t bits = random();
        for (int i = 0; i < 8; ++i, bits >>= 4)
            name += kHex[bits & 15];
    }
    return name;
}

bool equalsInConstantTime(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

void writeXmlRootStart(std::ostream& out, const char* integrity, int version, const char* release)
{
    if (version == 0)
        version = 3003;
    std::string releaseText = release ? release : gSession.getRulesetRelease();
    out << "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n";
    out << "<root version=\"" << version / 1000 << "." << version % 1000 << "\"";
    if (!releaseText.empty())
        out << " release=\"" << escapeXml(releaseText) << "\"";
    if (integrity)
        out << " integrity=\"" << escapeXml(integrity) << "\"";
    out << ">\n";
}

void writeXmlRootEnd(std::ostream& out)
{
    out << "</root>\n";
}

bool segmentsIntersect(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int& outX, int& outY)
{
    // Products of two coordinates need 64 bits and the numerators of the crossing point more.
    using Wide = __int128;
    auto sameSide = [](Wide a, Wide b) { return a != 0 && b != 0 && ((a > 0) == (b > 0)); };

    Wide a1 = Wide(y2) - y1;
    Wide b1 = Wide(x1) - x2;
    Wide c1 = Wide(x2) * y1 - Wide(x1) * y2;
    if (sameSide(a1 * x3 + b1 * y3 + c1, a1 * x4 + b1 * y4 + c1))
        return false;

    Wide a2 = Wide(y4) - y3;
    Wide b2 = Wide(x3) - x4;
    Wide c2 = Wide(x4) * y3 - Wide(x3) * y4;
    if (sameSide(a2 * x1 + b2 * y1 + c2, a2 * x2 + b2 * y2 + c2))
        return false;

    Wide denom = a1 * b2 - a2 * b1;
    if (denom == 0)
        return false;
    Wide offset = (denom < 0 ? -denom : denom) / 2;
    Wide numX = b1 * c2 - b2 * c1;
    Wide numY = a2 * c1 - a1 * c2;
    outX = int((numX < 0 ? numX - offset : numX + offset) / denom);
    outY = int((numY < 0 ? numY - offset : numY + offset) / denom);
    return true;
}
