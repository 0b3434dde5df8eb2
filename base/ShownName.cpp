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

// Code page 1252 from 0x80 up as its letters are compared: a letter without case or accent, the letter a
// sign reads as (the inverted exclamation mark as the i it is drawn like, the broken bar as an l, the
// superscript one as a 1 and so an l, the daggers as a t, the sharp s as the B it is drawn like), or nothing
// for punctuation, spacing accents, bullets and other signs that a name shows beside its letters.
const char* const kFoldHigh[128] = {
    "",  "",  "",  "f", "",  "",  "t",  "t", "",  "",  "s", "",  "oe", "",  "z",    "",  // 0x80
    "",  "",  "",  "",  "",  "",  "",   "",  "",  "",  "s", "",  "oe", "",  "z",    "y", // 0x90
    "",  "i", "c", "",  "",  "y", "l",  "",  "",  "",  "a", "",  "",   "",  "",     "",  // 0xA0
    "",  "",  "2", "3", "",  "u", "",   "",  "",  "l", "o", "",  "",   "",  "",     "",  // 0xB0
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i",  "i", "i",    "i", // 0xC0
    "d", "n", "o", "o", "o", "o", "o",  "x", "o", "u", "u", "u", "u",  "y", "\xFE", "b", // 0xD0
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i",  "i", "i",    "i", // 0xE0
    "d", "n", "o", "o", "o", "o", "o",  "",  "o", "u", "u", "u", "u",  "y", "\xFE", "y", // 0xF0
};

// The characters the chat's font draws as one upright stroke: capital I (with or without an accent),
// small l, 1, the bar and the broken bar, the exclamation mark and the superscript one. A small i shows
// its dot on top (as the inverted exclamation mark does) and a capital L its foot.
bool drawnAsStroke(unsigned char c)
{
    return c == 'I' || c == 'l' || c == '1' || c == '|' || c == '!' || c == 0xA6 || c == 0xB9 ||
           (c >= 0xCC && c <= 0xCF);
}

// An ASCII character as its letters are compared: letters without case, the exclamation mark as the i its
// dot makes it read as, the other strokes but I as an l, 0 as an o and 5 as an s; other digits as they
// are; blanks and punctuation as nothing.
char foldAscii(char c)
{
    if (c == '!')
        return 'i';
    if (c == '1' || c == '|')
        return 'l';
    if (c >= 'A' && c <= 'Z')
        c = char(c - 'A' + 'a');
    if (c == '0')
        return 'o';
    if (c == '5')
        return 's';
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? c : '\0';
}

// One of a name's keys: its letters, or its shape (the same with every stroke as '|').
std::string foldName(const std::string& name, bool shape)
{
    std::string out;
    out.reserve(name.size());
    for (char ch : name)
    {
        const auto c = static_cast<unsigned char>(ch);
        if (shape && drawnAsStroke(c))
            out += '|';
        else if (c >= 0x80)
            out += kFoldHigh[c - 0x80];
        else if (const char folded = foldAscii(ch))
            out += folded;
    }
    return out;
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

SNameKeys nameKeys(const std::string& name)
{
    return SNameKeys{foldName(name, true), foldName(name, false)};
}

bool SNameKeys::matches(const SNameKeys& other) const
{
    return !empty() && (shape == other.shape || letters == other.letters);
}

bool namesLookAlike(const std::string& a, const std::string& b)
{
    return nameKeys(a).matches(nameKeys(b));
}

bool readsAsProgramVoice(const std::string& name)
{
    return isProgramVoice(nameKeys(name));
}

bool isProgramVoice(const SNameKeys& keys)
{
    static const SNameKeys kVoices[] = {nameKeys("System"), nameKeys("Host"), nameKeys("Game Master"),
                                        nameKeys("Narrator")};
    return std::any_of(std::begin(kVoices), std::end(kVoices),
                       [&keys](const SNameKeys& voice) { return keys.matches(voice); });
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
