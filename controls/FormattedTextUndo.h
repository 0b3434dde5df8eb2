// The undo steps of a formatted text control. A step keeps only the part of the text and its formatting
// that the edits after it changed, in the control's own edit windows, so that recording a keystroke costs
// the size of a paragraph and not the size of the text. Steps that no longer describe the value (it was
// changed from elsewhere) are dropped by the control.
#pragma once

#include "database/ParagraphMap.h"

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

class CFormattedTextValue;

class CFormattedTextUndo
{
public:
    static constexpr size_t kMaxSteps = 100;

    // A step that brings back the value as it is now, with the caret and anchor, unless the newest step
    // already does (formatting styles not compared). True when a step was added.
    bool push(const CFormattedTextValue& value, uint32_t caret, uint32_t anchor);
    // The control is about to change the text in [from, to) (present positions; to at the text's length
    // means everything to the end), entries there included. The newest step keeps what it held.
    void touch(const CFormattedTextValue& value, uint32_t from, uint32_t to);
    // The edit inside the touched window changed the text's length by delta.
    void grow(int64_t delta);
    // Restores the newest step into the value and drops it; false when there is none.
    bool undo(CFormattedTextValue& value, uint32_t& caret, uint32_t& anchor);
    void clear() { m_steps.clear(); }
    size_t size() const { return m_steps.size(); }
    bool empty() const { return m_steps.empty(); }

private:
    struct SStep
    {
        uint32_t caret = 0;
        uint32_t anchor = 0;
        bool touched = false;
        // The window in present positions: [from, to), or from to the end.
        uint32_t from = 0;
        uint32_t to = 0;
        bool toEnd = false;
        // What the window held: its text and its entries (keys relative to from).
        std::string text;
        std::vector<std::pair<uint32_t, CParagraphRecord>> entries;
    };
    static void capture(const CFormattedTextValue& value, uint32_t from, uint32_t to, bool toEnd,
                        int64_t keyShift, std::string& text,
                        std::vector<std::pair<uint32_t, CParagraphRecord>>& entries);
    bool sameAsValue(const SStep& step, const CFormattedTextValue& value) const;

    std::deque<SStep> m_steps;
};
