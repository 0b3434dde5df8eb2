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

// Code page 1252 from 0x80 up as it is compared: a letter without case or accent (a capital I with an
// accent reads as the l a capital I is drawn like, a small one as the i it is), the letter a sign reads as
// (the inverted exclamation mark and the broken bar as an l, the superscript one as a 1 and so an l, the
// daggers as a t, the sharp s as the B it is drawn like), or nothing for punctuation, spacing accents,
// bullets and other signs that a name shows beside its letters.
const char* const kFoldHigh[128] = {
    "",  "",  "",  "f", "",  "",  "t",  "t", "",  "",  "s", "",  "oe", "",  "z",    "",  // 0x80
    "",  "",  "",  "",  "",  "",  "",   "",  "",  "",  "s", "",  "oe", "",  "z",    "y", // 0x90
    "",  "l", "c", "",  "",  "y", "l",  "",  "",  "",  "a", "",  "",   "",  "",     "",  // 0xA0
    "",  "",  "2", "3", "",  "u", "",   "",  "",  "l", "o", "",  "",   "",  "",     "",  // 0xB0
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "l",  "l", "l",    "l", // 0xC0
    "d", "n", "o", "o", "o", "o", "o",  "x", "o", "u", "u", "u", "u",  "y", "\xFE", "b", // 0xD0
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i",  "i", "i",    "i", // 0xE0
    "d", "n", "o", "o", "o", "o", "o",  "",  "o", "u", "u", "u", "u",  "y", "\xFE", "y", // 0xF0
};

// An ASCII character as it is compared: letters without case, with the strokes the chat's font draws
// alike (capital I, small l, 1, the exclamation mark and the bar) as one letter, 0 as an o and 5 as an s;
// other digits as they are; blanks and punctuation as nothing. A small i shows its dot: it is its own
// letter, so that Neil and Nell stay two names.
char foldAscii(char c)
{
    if (c == 'I' || c == '1' || c == '!' || c == '|')
        return 'l';
    if (c >= 'A' && c <= 'Z')
        c = char(c - 'A' + 'a');
    if (c == '0')
        return 'o';
    if (c == '5')
        return 's';
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? c : '\0';
}

} // namespace

bool cleanShownName(std::string& name)
{
    std::string shown;
    bool pendingBlank = false;
    for (char ch : name)
    {
        const auto c = static_cast<unsigned char>(ch);
        if (isBlank(c))
        {
            pendingBlank = !shown.empty();
            continue;
        }
        if (isControl(c))
            return false;
        if (c == kSoftHyphen)
            continue;
        if (pendingBlank)
            shown += ' ';
        pendingBlank = false;
        shown += ch;
    }
    name = std::move(shown);
    return true;
}

std::string foldShownName(const std::string& name)
{
    std::string out;
    out.reserve(name.size());
    for (char ch : name)
    {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80)
            out += kFoldHigh[c - 0x80];
        else if (const char folded = foldAscii(ch))
            out += folded;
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

bool readsAsProgramVoice(const std::string& name)
{
    return isProgramVoiceFold(foldShownName(name));
}

bool isProgramVoiceFold(const std::string& folded)
{
    static const std::string kVoices[] = {foldShownName("System"), foldShownName("Host"),
                                          foldShownName("Game Master"), foldShownName("Narrator")};
    return !folded.empty() && std::find(std::begin(kVoices), std::end(kVoices), folded) != std::end(kVoices);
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
