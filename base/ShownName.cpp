#include "base/ShownName.h"

#include "base/TextCompare.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace
{
constexpr unsigned char kNoBreakSpace = 0xA0;
constexpr unsigned char kSoftHyphen = 0xAD;

// Control characters, and the code points code page 1252 leaves undefined (shown as nothing, or as a box).
bool isControl(unsigned char c)
{
    return c < 0x20 || c == 0x7F || c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
}

bool isBlank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == kNoBreakSpace;
}

// The shown form, with control characters either refused or dropped.
bool shownForm(const std::string& name, bool dropControls, std::string& out)
{
    out.clear();
    bool pendingBlank = false;
    for (char ch : name)
    {
        const auto c = static_cast<unsigned char>(ch);
        if (isBlank(c))
        {
            pendingBlank = !out.empty();
            continue;
        }
        if (c == kSoftHyphen)
            continue;
        if (isControl(c))
        {
            if (!dropControls)
                return false;
            continue;
        }
        if (pendingBlank)
            out += ' ';
        pendingBlank = false;
        out += ch;
    }
    return true;
}

// Code page 1252 from 0x80 up without case or accent; empty where a character stands for itself. An
// accented i reads as an i, and an i as an l.
const char* const kFoldHigh[128] = {
    "",  "",  "",  "f", "",  "",  "",   "",  "",  "",  "s", "",  "oe", "",  "z", "",   // 0x80
    "",  "",  "",  "",  "",  "",  "",   "",  "",  "",  "s", "",  "oe", "",  "z", "y",  // 0x90
    "",  "",  "",  "",  "",  "",  "",   "",  "",  "",  "",  "",  "",   "",  "",  "",   // 0xA0
    "",  "",  "",  "",  "",  "",  "",   "",  "",  "",  "",  "",  "",   "",  "",  "",   // 0xB0
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "l",  "l", "l", "l",  // 0xC0
    "d", "n", "o", "o", "o", "o", "o",  "",  "o", "u", "u", "u", "u",  "y", "",  "ss", // 0xD0
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "l",  "l", "l", "l",  // 0xE0
    "d", "n", "o", "o", "o", "o", "o",  "",  "o", "u", "u", "u", "u",  "y", "",  "y",  // 0xF0
};

} // namespace

bool cleanShownName(std::string& name)
{
    std::string shown;
    if (!shownForm(name, false, shown))
        return false;
    name = std::move(shown);
    return true;
}

std::string foldShownName(const std::string& name)
{
    std::string shown;
    shownForm(name, true, shown);
    std::string out;
    out.reserve(shown.size());
    for (char ch : shown)
    {
        const auto c = static_cast<unsigned char>(ch);
        char lower = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : ch;
        // Case makes I one with i, and looks make I one with l and 1: all four are one letter.
        if (lower == 'i' || lower == '1')
            lower = 'l';
        else if (lower == '0')
            lower = 'o';
        if (c >= 0x80 && *kFoldHigh[c - 0x80])
            out += kFoldHigh[c - 0x80];
        else
            out += lower;
    }
    return out;
}

bool namesLookAlike(const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty())
        return false;
    const std::string folded = foldShownName(a);
    return !folded.empty() && folded == foldShownName(b);
}

std::vector<std::string> chatFormSpeakers(const std::string& shown)
{
    static const char* const kChatVerbs[] = {"whispers", "says",   "asks", "tells",
                                             "replies",  "shouts", "rolls"};
    std::vector<std::string> speakers;
    for (size_t at = 1; at < shown.size(); ++at)
    {
        const char c = shown[at];
        if (c != ' ' && c != '(' && c != ':')
            continue;
        const size_t end = shown.find_last_not_of(' ', at - 1);
        const size_t next = shown.find_first_not_of(' ', at);
        if (end == std::string::npos || next == std::string::npos)
            continue;
        bool form = shown[next] == '(' || shown[next] == ':';
        if (!form)
        {
            size_t wordEnd = next;
            while (wordEnd < shown.size() &&
                   ((shown[wordEnd] | 0x20) >= 'a' && (shown[wordEnd] | 0x20) <= 'z'))
                ++wordEnd;
            const std::string word = shown.substr(next, wordEnd - next);
            form = std::any_of(std::begin(kChatVerbs), std::end(kChatVerbs),
                               [&word](const char* verb) { return equalsIgnoringCase(word, verb); });
        }
        std::string speaker = shown.substr(0, end + 1);
        if (form && std::find(speakers.begin(), speakers.end(), speaker) == speakers.end())
            speakers.push_back(std::move(speaker));
    }
    return speakers;
}

std::string nameForLog(const std::string& name)
{
    std::string out;
    out.reserve(name.size());
    for (char ch : name)
    {
        const auto c = static_cast<unsigned char>(ch);
        if (!isControl(c))
        {
            out += ch;
            continue;
        }
        char code[8];
        std::snprintf(code, sizeof code, "<0x%02X>", unsigned(c));
        out += code;
    }
    return out;
}
