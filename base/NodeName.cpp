#include "base/NodeName.h"

#include <array>

namespace
{
constexpr bool isNameStart(unsigned char c)
{
    return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c >= 192 && c != 215 && c != 247);
}

constexpr bool isNameChar(unsigned char c)
{
    return isNameStart(c) || c == '-' || (c >= '0' && c <= '9') || c == 183;
}

// isNameChar by table: a failed lookup of a long name from a peer checks every byte of it.
constexpr std::array<bool, 256> kNameChars = []
{
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[size_t(c)] = isNameChar(static_cast<unsigned char>(c));
    return table;
}();

bool startsWithXml(std::string_view name)
{
    return name.size() >= 3 && (name[0] | 0x20) == 'x' && (name[1] | 0x20) == 'm' && (name[2] | 0x20) == 'l';
}

std::string mapPath(std::string_view path, bool keepWildcards)
{
    const size_t at = path.find('@');
    std::string_view names = path.substr(0, at);
    std::string out;
    out.reserve(path.size() + 8);
    while (!names.empty() && names[0] == '.')
    {
        out += '.';
        names.remove_prefix(1);
    }
    while (!names.empty())
    {
        const size_t dot = names.find('.');
        const std::string_view name = names.substr(0, dot);
        // In a pattern a name with a "*" is not mapped: "*" alone is any one name, and any other is
        // compared as it is, which no node's name can equal ("ab*" must not become ab_).
        out += keepWildcards && name.find('*') != std::string_view::npos ? std::string(name)
                                                                         : makeNodeName(name);
        if (dot == std::string_view::npos)
            break;
        out += '.';
        names.remove_prefix(dot + 1);
        // A path that ends in a dot ends in an empty name.
        if (names.empty())
            out += makeNodeName(names);
    }
    if (at != std::string_view::npos)
        out += path.substr(at);
    return out;
}
} // namespace

bool isNodeName(std::string_view name)
{
    if (name.empty() || !isNameStart(static_cast<unsigned char>(name[0])) || startsWithXml(name))
        return false;
    for (char c : name)
        if (!kNameChars[static_cast<unsigned char>(c)])
            return false;
    return true;
}

std::string makeNodeName(std::string_view name)
{
    if (isNodeName(name) || name.empty())
        return std::string(name);
    std::string out;
    const unsigned char lead = static_cast<unsigned char>(name[0]);
    if (lead >= '0' && lead <= '9')
        out = "id-";
    else if (startsWithXml(name))
        out = "_";
    out.reserve(out.size() + name.size());
    for (char c : name)
        out += kNameChars[static_cast<unsigned char>(c)] ? c : '_';
    if (!isNameStart(static_cast<unsigned char>(out[0])))
        out[0] = '_';
    return out;
}

std::string makeNodePath(std::string_view path)
{
    return mapPath(path, false);
}

std::string makeNodePattern(std::string_view pattern)
{
    return mapPath(pattern, true);
}
