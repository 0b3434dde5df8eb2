/*
 * Records undo steps lazily and plays them back. A push notes just the caret and anchor; the first
 * touch after it copies the text and entries about to change, later touches widen that window, and
 * grow keeps the window's end in line with the edits. An undo swaps the window's present content
 * for the stored one and shifts what follows. So touch has to come before an edit and grow after
 * it, or the stored window no longer matches the value.
 */
#include "controls/FormattedTextUndo.h"

#include "database/FormattedTextValue.h"

#include <algorithm>

namespace
{
// Entries equal for the undo list: everything but the inline style.
bool sameButStyle(const CParagraphRecord& a, const CParagraphRecord& b)
{
    return a.m_type == b.m_type && a.m_run == b.m_run && a.m_indent == b.m_indent &&
           a.m_colspan == b.m_colspan && a.m_public == b.m_public && a.m_linkClass == b.m_linkClass &&
           a.m_linkRecord == b.m_linkRecord;
}
} // namespace

// Appends to text and entries instead of replacing them, so touch can lengthen a step in place.
// With toEnd there is no upper key limit, which also takes in an entry whose key equals the text's
// length. The shift turns a present position into a key relative to the step's window.
void CFormattedTextUndo::capture(const CFormattedTextValue& value, uint32_t from, uint32_t to, bool toEnd,
                                 int64_t keyShift, std::string& text,
                                 std::vector<std::pair<uint32_t, CParagraphRecord>>& entries)
{
    const std::string& source = value.getText();
    const uint32_t length = value.length();
    const uint32_t end = toEnd ? length : std::min(to, length);
    if (from < end)
        text.append(source, from, end - from);
    const CParagraphMap& map = value.entries();
    for (size_t i = map.lowerBound(from); i < map.size(); ++i)
    {
        const uint32_t key = map.keyAt(i);
        if (!toEnd && key >= to)
            break;
        entries.emplace_back(uint32_t(int64_t(key) + keyShift), map.at(i));
    }
}

bool CFormattedTextUndo::push(const CFormattedTextValue& value, uint32_t caret, uint32_t anchor)
{
    // An untouched step counts as equal, so a second push without an edit between adds nothing and
    // the first caret and anchor stay.
    if (!m_steps.empty() && sameAsValue(m_steps.front(), value))
        return false;
    SStep step;
    step.caret = caret;
    step.anchor = anchor;
    m_steps.push_front(std::move(step));
    // New steps enter at the front, so the oldest one falls off the back.
    if (m_steps.size() > kMaxSteps)
        m_steps.pop_back();
    return true;
}

void CFormattedTextUndo::touch(const CFormattedTextValue& value, uint32_t from, uint32_t to)
{
    if (m_steps.empty())
        return;
    SStep& step = m_steps.front();
    const uint32_t length = value.length();
    const bool toEnd = to >= length;
    from = std::min(from, length);
    if (!step.touched)
    {
        step.touched = true;
        step.from = from;
        step.to = toEnd ? length : to;
        step.toEnd = toEnd;
        capture(value, from, step.to, toEnd, -int64_t(from), step.text, step.entries);
        return;
    }
    // Text before the window has not been edited since the push, so its present content is also
    // its old content. Stored keys count from the window's start and have to move with it:
    // widening from 10 down to 7 turns key 2 into 5.
    if (from < step.from)
    {
        std::string text;
        std::vector<std::pair<uint32_t, CParagraphRecord>> entries;
        capture(value, from, step.from, false, -int64_t(from), text, entries);
        const uint32_t moved = step.from - from;
        for (auto& entry : step.entries)
            entry.first += moved;
        step.text.insert(0, text);
        step.entries.insert(step.entries.begin(), std::make_move_iterator(entries.begin()),
                            std::make_move_iterator(entries.end()));
        step.from = from;
    }
    if (!step.toEnd && (toEnd || to > step.to))
    {
        // Behind the window the text is as it was, moved by what the window's edits added.
        const int64_t delta = int64_t(step.to) - int64_t(step.from + step.text.size());
        const uint32_t newTo = toEnd ? length : to;
        // For example, a window from 10 held 5 characters and grew by 3, so its end is 18 and
        // delta is 3. An entry now at 20 stood at 17 and is stored as 20 - 10 - 3 = 7.
        capture(value, step.to, newTo, toEnd, -int64_t(step.from) - delta, step.text, step.entries);
        step.to = newTo;
        step.toEnd = toEnd;
    }
}

void CFormattedTextUndo::grow(int64_t delta)
{
    if (m_steps.empty() || !m_steps.front().touched)
        return;
    SStep& step = m_steps.front();
    // A deletion cannot pull the window's end in front of its start.
    step.to = uint32_t(std::max<int64_t>(step.from, int64_t(step.to) + delta));
}

bool CFormattedTextUndo::sameAsValue(const SStep& step, const CFormattedTextValue& value) const
{
    if (!step.touched)
        return true;
    const std::string& text = value.getText();
    const uint32_t end = step.toEnd ? value.length() : std::min(step.to, value.length());
    if (end - std::min(step.from, end) != step.text.size() ||
        text.compare(step.from, end - step.from, step.text) != 0)
        return false;
    const CParagraphMap& map = value.entries();
    for (size_t i = map.lowerBound(step.from); i < map.size(); ++i)
    {
        const uint32_t key = map.keyAt(i);
        if (!step.toEnd && key >= step.to)
            break;
        const uint32_t relative = key - step.from;
        // The binary search needs ascending keys; touch keeps them so by putting earlier entries
        // in front and later ones behind.
        auto found = std::lower_bound(step.entries.begin(), step.entries.end(), relative,
                                      [](const auto& entry, uint32_t k) { return entry.first < k; });
        if (found == step.entries.end() || found->first != relative ||
            !sameButStyle(found->second, map.at(i)))
            return false;
    }
    return true;
}

bool CFormattedTextUndo::undo(CFormattedTextValue& value, uint32_t& caret, uint32_t& anchor)
{
    if (m_steps.empty())
        return false;
    SStep& step = m_steps.front();
    if (step.touched)
    {
        const std::string& current = value.getText();
        const CParagraphMap& map = value.entries();
        const uint32_t length = value.length();
        const uint32_t from = std::min(step.from, length);
        const uint32_t to = step.toEnd ? length : std::clamp(step.to, from, length);
        // Text and entries are built aside in full, because current and map are still read from
        // the value until restore replaces its content.
        std::string text;
        text.reserve(length - (to - from) + step.text.size());
        text.append(current, 0, from);
        text += step.text;
        text.append(current, to, std::string::npos);

        CParagraphMap entries;
        size_t i = 0;
        for (; i < map.size() && map.keyAt(i) < from; ++i)
            entries.set(map.keyAt(i), map.at(i));
        for (const auto& [relative, record] : step.entries)
            entries.set(from + relative, record);
        if (!step.toEnd)
        {
            // A window from 10 to 18 that held 5 characters gives 15 - 18 = -3, so an entry at 20
            // goes back to 17.
            const int64_t back = int64_t(from + step.text.size()) - int64_t(to);
            for (i = map.lowerBound(to); i < map.size(); ++i)
                entries.set(uint32_t(int64_t(map.keyAt(i)) + back), map.at(i));
        }
        value.restore(text, entries);
    }
    // The step is a reference into the deque, so it is read before the pop destroys it.
    caret = step.caret;
    anchor = step.anchor;
    m_steps.pop_front();
    return true;
}
