// The one rule for names that people read as someone: users' names, characters' labels and the senders
// of chat lines. A name is put into the form it is shown in (blanks made plain and single, invisible
// characters gone; line breaks and other control characters refused) and compared with others by its
// letters and by its shape, without case, accents, blanks, punctuation and the signs shown between them.
#pragma once

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

// Puts a name into the form it is shown in: no-break spaces and tabs become spaces, blanks at the ends
// go and runs of them become one, soft hyphens go. False, and the name left as it was, when it holds a
// line break or another control character (with the code points code page 1252 leaves undefined).
bool cleanShownName(std::string& name);

// The keys a name is compared by, each of letters and digits alone, without case or accents, and with the
// look-alikes O and 0 as o, 5 as s, the daggers as t and the sharp s as b; blanks, punctuation, spacing
// accents, bullets and control characters are dropped ("Al.ice" and "Alice," read as Alice). Its letters
// spell it with the upright strokes (l, 1, |) as an l, and a capital I and an exclamation mark as an i; its
// shape draws every such stroke (capital I, l, 1, |, !) as '|', and keeps a small i, which shows its dot, an
// i.
// Two names read as one when they spell the same letters ("ALICE", "Alice") or show the same shape
// ("AIice", "Alice"), so that Neil and Nell stay two names.
struct SNameKeys
{
    std::string shape;
    std::string letters;

    // An empty name reads as nobody's.
    bool empty() const { return letters.empty(); }
    bool matches(const SNameKeys& other) const;
    // Each key an index of names files the name under (the shape, and the letters when they differ).
    template <class F> void forEachKey(F&& f) const
    {
        f(shape);
        if (letters != shape)
            f(letters);
    }
};
SNameKeys nameKeys(const std::string& name);

// Values filed under the keys of their names, so that the names a name reads as are looked up, never
// compared one by one.
template <class T> class CNameIndex
{
public:
    // A value with an empty name is filed under nothing: an empty name reads as nobody's.
    void add(const SNameKeys& keys, const T& value)
    {
        if (keys.empty())
            return;
        keys.forEachKey([&](const std::string& key) { m_entries.emplace(key, value); });
    }
    // Takes the value from under each of the keys it was filed under.
    void remove(const SNameKeys& keys, const T& value)
    {
        keys.forEachKey(
            [&](const std::string& key)
            {
                auto [first, last] = m_entries.equal_range(key);
                auto it =
                    std::find_if(first, last, [&value](const auto& entry) { return entry.second == value; });
                if (it != last)
                    m_entries.erase(it);
            });
    }
    template <class F> void removeIf(F&& pred)
    {
        std::erase_if(m_entries, [&pred](const auto& entry) { return pred(entry.second); });
    }
    void clear() { m_entries.clear(); }
    // Each value whose name reads as the keys, once.
    std::vector<T> find(const SNameKeys& keys) const
    {
        std::vector<T> found;
        if (keys.empty())
            return found;
        keys.forEachKey(
            [&](const std::string& key)
            {
                auto [first, last] = m_entries.equal_range(key);
                for (auto it = first; it != last; ++it)
                    if (std::find(found.begin(), found.end(), it->second) == found.end())
                        found.push_back(it->second);
            });
        return found;
    }

private:
    std::unordered_multimap<std::string, T> m_entries;
};

// Whether two names read as the same name; an empty name reads as nobody's.
bool namesLookAlike(const std::string& a, const std::string& b);

// Whether a name reads as one of the program's own voices ("System", "Host", "Game Master", "Narrator"),
// which no user or character may take.
bool readsAsProgramVoice(const std::string& name);
bool isProgramVoice(const SNameKeys& keys);

// The speakers a shown name reads as when it is a name in one of the chat's forms: "Ann whispers",
// "Ann says", "Ann (Cyra)", "Ann(Cyra)", "Ann: hello" each give "Ann". Empty for a plain name.
std::vector<std::string> chatFormSpeakers(const std::string& shown);

// The name for a log line: control characters as "<0x0A>", so that a name never breaks a line of the
// log or forges one.
std::string nameForLog(const std::string& name);
