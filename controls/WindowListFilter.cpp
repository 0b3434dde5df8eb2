// The window list's filter, sort and category filter, run lazily from the pending flags, its reactions to
// the nodes and controls it watches, and its list events.
#include "controls/WindowListControl.h"

#include "base/Log.h"
#include "base/Session.h"
#include "controls/ButtonControl.h"
#include "controls/NumberControl.h"
#include "controls/TextField.h"
#include "database/DataBaseCategories.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseValue.h"
#include "script/ScriptEngine.h"
#include "windows/WindowInstance.h"

#include <lua.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <unordered_map>

namespace
{
// Rulesets from this version on hear "onListRearranged" only when something changed.
constexpr int kRearrangedOnChangeVersion = 2008;

// Letters A to Z taken as a to z, every other byte as it is.
constexpr std::array<unsigned char, 256> kFoldLower = []
{
    std::array<unsigned char, 256> table{};
    // Setting bit 0x20 is enough in ASCII: 'A' (0x41) becomes 'a' (0x61). The range test keeps '['
    // (0x5B) from turning into '{' (0x7B).
    for (int c = 0; c < 256; ++c)
        table[size_t(c)] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
    return table;
}();

// Gives exactly -1, 0 or 1, in byte order. Folded, "Bob" and "bobby" agree over three bytes, then
// the shorter goes first: -1. With caseSensitive, "Zoe" precedes "adam", as 0x5A is below 0x61;
// folded, it follows.
int compareTexts(const std::string& a, const std::string& b, bool caseSensitive)
{
    if (caseSensitive)
    {
        const int c = a.compare(b);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    const size_t n = std::min(a.size(), b.size());
    // Read as unsigned since the bytes index the fold table: with a signed char, a byte from 0x80
    // up would give a negative index.
    const auto* x = reinterpret_cast<const unsigned char*>(a.data());
    const auto* y = reinterpret_cast<const unsigned char*>(b.data());
    for (size_t i = 0; i < n; ++i)
    {
        const unsigned char fx = kFoldLower[x[i]];
        const unsigned char fy = kFoldLower[y[i]];
        if (fx != fy)
            return fx < fy ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// A NaN fails both tests, so it counts as equal to whatever it is compared with.
template <class T> int compareNumbers(T a, T b)
{
    return a > b ? 1 : a < b ? -1 : 0;
}

// None for a null node, for a node without a value and for a value of another type. The type id is
// tested first because the static_cast does not check.
const CStringValue* stringValueOf(const CDataBaseNode* node)
{
    IDataBaseValue* value = node ? node->getValue() : nullptr;
    return value && value->getTypeId() == kValueString ? static_cast<const CStringValue*>(value) : nullptr;
}

// What one key reads from an entry: nothing, a number or a text.
struct SKeyValue
{
    int type = 0; // 0 none, 1 number, 2 text, 3 and up: a node of another value type
    // Set by readControlKey alone; field keys leave it null, and compareKeyValues looks at it only
    // when told that it compares controls.
    const char* controlType = nullptr;
    float number = 0;
    // Borrowed from the value or control, not copied, so it holds only while nothing changes that
    // text. applySort keeps such keys for a whole sort only when no script handler takes part.
    const std::string* text = nullptr;
};

// A missing child leaves type 0, which decides nothing in a comparison. A value that is neither
// text nor number gets a type from 3 up, which compareKeyValues treats as a tie as well.
SKeyValue fieldKeyOf(const CDataBaseNode* child)
{
    SKeyValue out;
    if (!child)
        return out;
    IDataBaseValue* value = child->getValue();
    const int type = value ? value->getTypeId() : kValueNone;
    if (type == kValueString)
    {
        out.type = 2;
        out.text = &static_cast<CStringValue*>(value)->getValue();
    }
    else if (type == kValueNumber)
    {
        out.type = 1;
        out.number = static_cast<CNumberValue*>(value)->getValue();
    }
    else
        out.type = 3 + child->getValueType();
    return out;
}

SKeyValue readFieldKey(CWindowInstance* window, const std::string& name)
{
    CDataBaseNode* node = window->getBoundNode();
    return fieldKeyOf(node ? node->findChild(name) : nullptr);
}

// The child of the name of every record (none for none). Looked up in a loop of its own, the records'
// memory is fetched for many entries at once, where an entry-by-entry walk waits for each in turn.
void findChildren(const std::vector<CDataBaseNode*>& records, const std::string& name,
                  std::vector<CDataBaseNode*>& children)
{
    // The caller may pass the same vector for one key after another: its storage is reused, and
    // since each slot is assigned below, no child of an earlier key stays behind. children[i]
    // belongs to records[i].
    children.resize(records.size());
    for (size_t i = 0; i < records.size(); ++i)
        children[i] = records[i] ? records[i]->findChild(name) : nullptr;
}

// A control counts only when both its class and its type name fit. One that no branch takes keeps
// type 0, so it ties with the other entries under this key.
SKeyValue readControlKey(CWindowInstance* window, const std::string& name)
{
    SKeyValue out;
    CWindowControl* control = window->findControl(name);
    if (!control)
        return out;
    out.controlType = control->getTypeName();
    if (auto* field = dynamic_cast<ITextField*>(control);
        field && std::string_view(out.controlType) == "stringcontrol")
    {
        // Static because the returned key points at it after this function has ended. A text
        // control without text thus sorts as an empty text instead of as a missing value.
        static const std::string kEmpty;
        const std::string* text = field->getTextPointer(true);
        out.type = 2;
        out.text = text ? text : &kEmpty;
    }
    else if (auto* number = dynamic_cast<CNumberControl*>(control);
             number && std::string_view(out.controlType) == "numbercontrol")
    {
        out.type = 1;
        out.number = number->getValue();
    }
    else if (auto* button = dynamic_cast<CButtonControl*>(control);
             button && std::string_view(out.controlType) == "buttoncontrol")
    {
        out.type = 1;
        out.number = float(button->getState());
    }
    return out;
}

// Positive when a belongs after b, with the key's direction applied; 0 leaves the decision to the
// next key.
int compareKeyValues(const SKeyValue& a, const SKeyValue& b, const CWindowListSortKey& key, bool controls)
{
    // An entry without the value ties with an entry holding 3 and with one holding 5, though these
    // two differ. That is no strict weak ordering, which std::sort would demand; mergeSortStable
    // does not need one.
    if (a.type == 0 || a.type != b.type)
        return 0;
    // Number and button controls both yield type 1, and this keeps them from being compared with
    // each other. Comparing the pointers first saves the text comparison when both names are the
    // same string.
    if (controls && a.controlType != b.controlType &&
        std::string_view(a.controlType) != std::string_view(b.controlType))
        return 0;
    int result = 0;
    if (a.type == 2)
        result = compareTexts(*a.text, *b.text, key.caseSensitive);
    else if (a.type == 1)
        result = compareNumbers(a.number, b.number);
    // Negating leaves 0 as 0, so a tie under a descending key still passes on to the next key.
    return key.descending ? -result : result;
}

// A stable natural merge sort: the runs already in order are found, then neighbouring runs are merged
// until one is left. It only ever asks the comparison about two items of the range (the earlier one
// first) and reads nothing outside it, so it ends, well-defined, whatever the comparison answers; a list
// that is sorted already costs one question per item. goesFirst(a, b): whether b must come before a.
template <class GoesFirst> void mergeSortStable(std::vector<size_t>& items, GoesFirst goesFirst)
{
    const size_t n = items.size();
    // Holds the start index of each run. For the values 3 4 1 2 5 the starts are 0 and 2, as 1
    // must come before 4. An empty or sorted range leaves the single start 0 and needs no merging.
    std::vector<size_t> runs{0};
    for (size_t i = 1; i < n; ++i)
        if (goesFirst(items[i - 1], items[i]))
            runs.push_back(i);
    if (runs.size() == 1)
        return;
    // With the end added, run r spans runs[r] up to runs[r + 1]. The example becomes 0 2 5, and
    // one merge leaves 0 5: two bounds are one run, which ends the loop below.
    runs.push_back(n);
    std::vector<size_t> buffer(n);
    std::vector<size_t> merged;
    for (bool firstPass = true; runs.size() > 2; firstPass = false)
    {
        // Collects the bounds for the next pass: 0, then the end of each merged pair. Bounds 0 2 5
        // 7 9 become 0 5 9.
        merged.assign(1, 0);
        for (size_t r = 0; r + 1 < runs.size(); r += 2)
        {
            const size_t low = runs[r];
            const size_t mid = runs[r + 1];
            // With an odd number of runs the last has no partner. For bounds 0 2 5 7, the run from
            // 5 to 7 gets high equal to mid and is copied as it is.
            const size_t high = r + 2 < runs.size() ? runs[r + 2] : mid;
            merged.push_back(high);
            // The runs found at first are out of order where they meet; merged ones may stand in order.
            if (mid == high || (!firstPass && !goesFirst(items[mid - 1], items[mid])))
            {
                // Copied even though the order stays, because the swap after the pass makes the
                // buffer the new items: a range left out would bring back stale indices.
                std::copy(items.begin() + ptrdiff_t(low), items.begin() + ptrdiff_t(high),
                          buffer.begin() + ptrdiff_t(low));
                continue;
            }
            size_t i = low, j = mid, k = low;
            // The right item is taken only when it must go first, so on a tie the left one is kept
            // ahead. This is what makes the sort stable.
            while (i < mid && j < high)
                buffer[k++] = goesFirst(items[i], items[j]) ? items[j++] : items[i++];
            while (i < mid)
                buffer[k++] = items[i++];
            while (j < high)
                buffer[k++] = items[j++];
        }
        items.swap(buffer);
        runs.swap(merged);
    }
}

// Whether the text occurs in the value. Without caseSensitive the text is given in upper case, and each
// byte of the value is taken through upper (the locale's toupper of every byte, made once per filter).
bool containsText(const std::string& value, const std::string& text, bool caseSensitive,
                  const std::array<unsigned char, 256>& upper)
{
    if (text.empty())
        return true;
    if (caseSensitive)
        return value.find(text) != std::string::npos;
    // Must come before the subtraction below, which would wrap around in size_t for a text longer
    // than the value.
    if (text.size() > value.size())
        return false;
    const auto* v = reinterpret_cast<const unsigned char*>(value.data());
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    // The last start at which the text still fits. For "SWORD" in "Iron Sword" it is 10 - 5 = 5,
    // and the match is found there; v[start + i] therefore stays inside the value.
    const size_t last = value.size() - text.size();
    for (size_t start = 0; start <= last; ++start)
    {
        if (upper[v[start]] != t[0])
            continue;
        size_t i = 1;
        while (i < text.size() && upper[v[start + i]] == t[i])
            ++i;
        if (i == text.size())
            return true;
    }
    return false;
}
} // namespace

// The reasons to hide are independent. An entry with both bits (3) that passes the text filter
// goes to 2 and stays disabled until the category bit is cleared too.
bool CWindowListControl::setHidden(SEntry& entry, EListHidden bit, bool on)
{
    const uint32_t before = entry.hidden;
    if (on)
        entry.hidden |= uint32_t(bit);
    else
        entry.hidden &= ~uint32_t(bit);
    // Leaving early on an unchanged word keeps the layout valid, so a filter run that changes
    // nothing costs no new layout.
    if (entry.hidden == before)
        return false;
    entry.window->m_disabled = entry.hidden != 0;
    m_layoutValid = false;
    return true;
}

void CWindowListControl::processPendingUpdates()
{
    // The events and comparisons below can run scripts; this keeps a nested call from starting a
    // second pass inside the first. A request for a step that has already begun stays flagged for
    // a later call.
    if (m_busy)
        return;
    ++m_busy;
    CEventScope scope(this);
    const int version = gSession.getRulesetVersion();
    bool changed = false;
    if (m_categoryPending)
    {
        // Rulesets below 2008 get the event after each category pass, changed or not, and none for
        // the filter or the sort. Later ones get a single event at the end, if some step changed
        // something.
        changed = applyCategoryFilter();
        if (version < kRearrangedOnChangeVersion)
            fireListRearranged(false);
    }
    // applyFilter stands left of the || so that it runs even when the category pass has already
    // reported a change. The scope is asked first because a script may have run since.
    if (m_filterPending && scope.survives())
        changed = applyFilter() || changed;
    bool sorted = false;
    if (m_sortPending && scope.survives())
        sorted = applySort();
    if ((sorted || changed) && version >= kRearrangedOnChangeVersion && scope.survives())
        fireListRearranged(false);
    --m_busy;
}

bool CWindowListControl::applyCategoryFilter()
{
    m_categoryPending = false;
    bool changed = false;
    for (SEntry& entry : m_entries)
    {
        if (m_categoryFilterOn)
        {
            CDataBaseNode* node = entry.window->getBoundNode();
            const std::string* category = node ? node->findCategory() : nullptr;
            // A record without a category matches only the empty category, so an empty m_category
            // shows the uncategorised entries. An entry without a record matches nothing and is
            // hidden.
            const bool match = node && (category ? *category == m_category : m_category.empty());
            changed = setHidden(entry, EListHidden::kCategory, !match) || changed;
        }
        else if (entry.hidden != 0)
        {
            // With the category filter off the whole word is cleared, the text filter's bit
            // included; applyFilter sets that bit again when it runs, which is after this step in
            // processPendingUpdates.
            entry.hidden = 0;
            entry.window->m_disabled = false;
            m_layoutValid = false;
            changed = true;
        }
    }
    return changed;
}

// Switches the category filter on, even for an empty name, which then selects the entries without
// a category. The entries are not touched here but when the pending request is processed.
void CWindowListControl::setCategory(const std::string& category)
{
    m_categoryFilterOn = true;
    m_category = category;
    CDataBaseNode* source = getFirstSource();
    // The default category for children is written to the source only by its owner; for others the
    // choice affects just this list.
    if (source && source->isOwner())
        setNodeDefaultChildCategory(source, category);
    requestCategoryFilter();
    m_layoutValid = false;
    invalidateWindow();
}

void CWindowListControl::resolveFilterSource()
{
    CWindowInstance* owner = getWindow();
    if (!owner)
        return;
    // The lookup is repeated on later calls until it succeeds. Pointer and observer registration
    // are set together, so the null test also prevents registering twice on the same node.
    if (!m_filterNode && !m_filterField.empty())
    {
        CDataBaseNode* node = owner->getBoundNode();
        CDataBaseNode* child = node ? node->findChild(m_filterField) : nullptr;
        if (child && child->getValueType() == kValueString)
        {
            m_filterNode = child;
            child->addObserver(this);
        }
    }
    // When a filter field is named, its node has to be found before the control is looked up.
    // Until then there is no source at all, and applyFilter goes on to "onFilter".
    if (!m_filterControl && !m_filterControlName.empty() && (m_filterField.empty() || m_filterNode))
    {
        CWindowControl* control = owner->findControl(m_filterControlName);
        if (control && std::string_view(control->getTypeName()) == "stringcontrol")
        {
            m_filterControl = control;
            control->addObserver(this);
        }
    }
}

// True with an empty text is not the same as false: the first lets the text filter show the
// entries, the second hands the decision to "onFilter". The node takes precedence over the
// control.
bool CWindowListControl::readFilterText(std::string& out)
{
    if (m_filterNode)
    {
        auto* value = dynamic_cast<CStringValue*>(m_filterNode->getValue());
        out = value ? value->getValue() : std::string();
        return true;
    }
    if (auto* field = dynamic_cast<ITextField*>(m_filterControl))
    {
        out = field->getText(true);
        return true;
    }
    return false;
}

bool CWindowListControl::applyFilter()
{
    // Cleared before the work, so that a request made by an "onFilter" script during the pass is
    // kept for the next one.
    m_filterPending = false;
    resolveFilterSource();
    std::string text;
    const bool haveSource = readFilterText(text);
    if (haveSource)
        return applyTextFilter(text);
    lua_State* L = gScriptState;
    // Scripts run by "onFilter" may close entries: walk a snapshot, skipping what died.
    std::vector<CMouseTargetRef> snapshot;
    snapshot.reserve(m_entries.size());
    for (const SEntry& entry : m_entries)
        snapshot.push_back(entry.window->ref());
    CEventScope scope(this);
    bool changed = false;
    for (size_t i = 0; i < snapshot.size(); ++i)
    {
        auto* window = static_cast<CWindowInstance*>(snapshot[i].get());
        SEntry* entry = window ? findEntry(window, i) : nullptr;
        if (!entry)
            continue;
        CDataBaseNode* node = window->getBoundNode();
        // Ownership is settled before the script is asked: "onFilter" is not called for such an
        // entry and cannot show it.
        if (m_ownedOnly && node && !node->isOwner())
        {
            changed = setHidden(*entry, EListHidden::kFilter, true) || changed;
            continue;
        }
        if (!L || !pushScriptFunction("onFilter"))
            continue;
        // pushScriptFunction leaves two values on success, and face is the index of the lower one.
        // On an empty stack the top becomes 2 and face 1; lua_settop(L, face - 1) then drops both
        // and whatever the call left.
        const int face = lua_gettop(L) - 1;
        window->pushScriptObject();
        if (callScriptProtected(L, 1, 1))
        {
            // Read before the stack is cut back, which drops the result. Both nil and false hide
            // the entry; after a failed call its visibility stays as it was.
            const bool show = lua_toboolean(L, -1) != 0;
            lua_settop(L, face - 1);
            // Has to come before findEntry, which reads members of a list that the script may have
            // destroyed.
            if (!scope.survives())
                return changed;
            // Looked up again because the script may have added or closed entries: the pointer
            // found before the call may no longer point into m_entries.
            if (SEntry* still = findEntry(window, i); still && snapshot[i].get())
                changed = setHidden(*still, EListHidden::kFilter, !show) || changed;
        }
        else
            lua_settop(L, face - 1);
        if (!scope.survives())
            return changed;
    }
    return changed;
}

bool CWindowListControl::applyTextFilter(std::string text)
{
    // Runs no script: the entries stay as they are throughout.
    std::array<unsigned char, 256> upper{};
    for (int c = 0; c < 256; ++c)
        upper[size_t(c)] = static_cast<unsigned char>(std::toupper(c));
    // containsText folds only the value, so the text has to be in upper case before the loop
    // starts.
    if (!m_caseSensitive)
        for (char& c : text)
            c = char(upper[static_cast<unsigned char>(c)]);
    const size_t n = m_entries.size();
    std::vector<CDataBaseNode*> records(n);
    for (size_t i = 0; i < n; ++i)
        records[i] = m_entries[i].window->getBoundNode();
    // Filled under the same conditions under which the loop below reads it; otherwise it stays
    // empty and fields[i] must not be used. Change both together.
    std::vector<CDataBaseNode*> fields;
    if (!text.empty() && !m_filterOnField.empty())
        findChildren(records, m_filterOnField, fields);
    static const std::string kEmpty;
    bool changed = false;
    for (size_t i = 0; i < n; ++i)
    {
        SEntry& entry = m_entries[i];
        CDataBaseNode* node = records[i];
        // Ownership is tested first, so with m_ownedOnly a foreign record stays hidden even when
        // the filter text is empty.
        bool show = true;
        if (m_ownedOnly && node && !node->isOwner())
            show = false;
        else if (text.empty())
            show = true;
        else if (!m_filterOnField.empty())
        {
            // A record without the field, or with a field that is not text, counts as an empty
            // text and is hidden by a non-empty filter.
            const CStringValue* value = stringValueOf(fields[i]);
            show = containsText(value ? value->getValue() : kEmpty, text, m_caseSensitive, upper);
        }
        else
        {
            const std::string* value = nullptr;
            if (!m_filterOnControl.empty())
            {
                CWindowControl* control = entry.window->findControl(m_filterOnControl);
                if (control && std::string_view(control->getTypeName()) == "stringcontrol")
                    if (auto* field = dynamic_cast<ITextField*>(control))
                        value = field->getTextPointer(true);
            }
            show = containsText(value ? *value : kEmpty, text, m_caseSensitive, upper);
        }
        changed = setHidden(entry, EListHidden::kFilter, !show) || changed;
    }
    return changed;
}

void CWindowListControl::clearFilterText()
{
    // The filter may not have run yet, in which case the source is still unknown. No filter run is
    // requested here; nodeUpdated and onControlValueChanged do that when the source reports a
    // change.
    resolveFilterSource();
    if (m_filterNode)
    {
        if (auto* value = dynamic_cast<CStringValue*>(m_filterNode->getValue()))
            value->setValue(std::string(), false);
    }
    else if (auto* field = dynamic_cast<ITextField*>(m_filterControl))
        field->setText(std::string(), true);
}

int CWindowListControl::fireSortCompare(CWindowInstance* a, CWindowInstance* b)
{
    lua_State* L = gScriptState;
    if (!L || !pushScriptFunction("onSortCompare"))
        return -1;
    const int face = lua_gettop(L) - 1;
    a->pushScriptObject();
    b->pushScriptObject();
    int result = -1;
    // Only a real boolean is an answer. For nil, a number or an error the result stays -1, and
    // sortGoesFirst falls back on the sort keys.
    if (callScriptProtected(L, 2, 1) && lua_isboolean(L, -1))
        result = lua_toboolean(L, -1) ? 1 : 0;
    lua_settop(L, face - 1);
    return result;
}

// Reads both records anew on each call, since a script running between two comparisons may have
// changed them.
int CWindowListControl::compareByField(CWindowInstance* a, CWindowInstance* b,
                                       const CWindowListSortKey& key) const
{
    return compareKeyValues(readFieldKey(a, key.name), readFieldKey(b, key.name), key, false);
}

int CWindowListControl::compareByControl(CWindowInstance* a, CWindowInstance* b,
                                         const CWindowListSortKey& key) const
{
    return compareKeyValues(readControlKey(a, key.name), readControlKey(b, key.name), key, true);
}

// Whether b must come before a: by the script's answer, else by the first key that tells them
// apart, else by node name. The handler-free path of applySort repeats the last two steps on
// values read beforehand, so keep both in step.
bool CWindowListControl::sortGoesFirst(CWindowInstance* a, CWindowInstance* b, bool haveHandler)
{
    if (haveHandler)
    {
        const int answer = fireSortCompare(a, b);
        // An answer of 0 is final too: the keys are not asked, and a stays first.
        if (answer >= 0)
            return answer == 1;
    }
    for (const CWindowListSortKey& key : m_sortKeys)
    {
        const int c =
            key.kind == ESortKeyKind::kField ? compareByField(a, b, key) : compareByControl(a, b, key);
        // With 7 in a and 3 in b, an ascending key gives 1 and b goes first; a descending key
        // gives -1 and a stays.
        if (c != 0)
            return c > 0;
    }
    CDataBaseNode* na = a->getBoundNode();
    CDataBaseNode* nb = b->getBoundNode();
    // Equal names, or an entry without a record, leave the two in their present order.
    return na && nb && na->getName() > nb->getName();
}

bool CWindowListControl::applySort()
{
    m_sortPending = false;
    const size_t n = m_entries.size();
    if (n < 2)
        return false;
    // The order is worked out on indices into this copy, so m_entries may change under a script
    // without disturbing the sort.
    std::vector<SEntry> before = m_entries;
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = i;

    // Asked just to learn whether there is a handler; the two values pushed are popped again at
    // once.
    const bool haveHandler = pushScriptFunction("onSortCompare");
    if (haveHandler)
        lua_pop(gScriptState, 2);
    if (!haveHandler)
    {
        // No script runs: every entry's keys are read once, and the sort compares what was read.
        const size_t keys = m_sortKeys.size();
        // One row per entry, one column per key: with 3 keys, key 1 of entry 2 is at 2 * 3 + 1 =
        // 7.
        std::vector<SKeyValue> values(n * keys);
        std::vector<const std::string*> names(n, nullptr);
        std::vector<CDataBaseNode*> records(n);
        for (size_t i = 0; i < n; ++i)
            records[i] = before[i].window->getBoundNode();
        std::vector<CDataBaseNode*> fields;
        for (size_t k = 0; k < keys; ++k)
        {
            const CWindowListSortKey& key = m_sortKeys[k];
            if (key.kind == ESortKeyKind::kField)
            {
                findChildren(records, key.name, fields);
                for (size_t i = 0; i < n; ++i)
                    values[i * keys + k] = fieldKeyOf(fields[i]);
            }
            else
                for (size_t i = 0; i < n; ++i)
                    values[i * keys + k] = readControlKey(before[i].window, key.name);
        }
        for (size_t i = 0; i < n; ++i)
            if (records[i])
                names[i] = &records[i]->getName();
        mergeSortStable(order,
                        [&](size_t a, size_t b)
                        {
                            // Without keys the values are empty: no element may be named.
                            const SKeyValue* va = values.data() + a * keys;
                            const SKeyValue* vb = values.data() + b * keys;
                            for (size_t k = 0; k < keys; ++k)
                            {
                                const CWindowListSortKey& key = m_sortKeys[k];
                                const int c =
                                    compareKeyValues(va[k], vb[k], key, key.kind == ESortKeyKind::kControl);
                                if (c != 0)
                                    return c > 0;
                            }
                            // Reached when no key decided. Entries without a record have a null
                            // name and keep their place.
                            return names[a] && names[b] && *names[a] > *names[b];
                        });
    }
    else
    {
        // "onSortCompare" may close entries or the list itself: a closed entry is compared with nothing
        // further, and the order is applied only to what is left.
        std::vector<CMouseTargetRef> refs;
        refs.reserve(n);
        for (const SEntry& entry : before)
            refs.push_back(entry.window->ref());
        CEventScope scope(this);
        bool alive = true;
        mergeSortStable(order,
                        [&](size_t a, size_t b)
                        {
                            // Answering false means "keep the order", so the sort runs to its end
                            // without touching a closed window or calling the script again.
                            if (!alive || !refs[a].get() || !refs[b].get())
                                return false;
                            const bool first = sortGoesFirst(before[a].window, before[b].window, true);
                            // Remembered for the later comparisons and for the test after the
                            // sort, which returns before any member of a destroyed list is read.
                            alive = scope.survives();
                            return first;
                        });
        if (!alive)
            return false;
    }

    std::vector<SEntry> sorted;
    sorted.reserve(m_entries.size());
    bool same = m_entries.size() == n;
    // Windows are compared position by position, so a script that merely reordered the list also
    // leads to the slower path below.
    for (size_t i = 0; same && i < n; ++i)
        same = m_entries[i].window == before[i].window;
    if (same)
    {
        // The usual case: nothing came or went while sorting.
        for (size_t index : order)
            sorted.push_back(m_entries[index]);
    }
    else
    {
        // The sorted entries still in the list, then any that arrived meanwhile, keeping their visibility.
        std::unordered_map<CWindowInstance*, SEntry> current;
        current.reserve(m_entries.size());
        for (const SEntry& entry : m_entries)
            current.emplace(entry.window, entry);
        for (size_t index : order)
        {
            const auto found = current.find(before[index].window);
            if (found == current.end())
                continue;
            sorted.push_back(found->second);
            // What is left in the map afterwards are the newcomers. If A B C sorts to C B A while
            // B is closed and D arrives, the result is C A D.
            current.erase(found);
        }
        for (const SEntry& entry : m_entries)
            if (current.count(entry.window))
                sorted.push_back(entry);
    }
    bool changed = sorted.size() != m_entries.size();
    for (size_t i = 0; !changed && i < sorted.size(); ++i)
        changed = sorted[i].window != m_entries[i].window;
    // An order that came out the same leaves the layout valid and reports no change, which spares
    // newer rulesets the event.
    if (changed)
    {
        m_entries.swap(sorted);
        m_layoutValid = false;
    }
    return changed;
}

void CWindowListControl::fireListChanged()
{
    // When beginEvent returns true, nothing is fired and endEvent is not called. Otherwise
    // endEvent follows under the same name, whether or not there is a handler.
    if (beginEvent("onListChanged", false))
        return;
    CEventScope scope(this);
    if (pushScriptFunction("onListChanged"))
        callEventFunction(0);
    endEvent("onListChanged");
}

void CWindowListControl::fireListRearranged(bool changed)
{
    if (beginEvent("onListRearranged", false))
        return;
    CEventScope scope(this);
    if (pushScriptFunction("onListRearranged"))
    {
        // The handler's one argument: true for the first arrangement after the window's setup,
        // false for the later passes of processPendingUpdates.
        lua_pushboolean(gScriptState, changed);
        callEventFunction(1);
    }
    endEvent("onListRearranged");
}

void CWindowListControl::onAfterWindowInit()
{
    // The first handler may destroy the list, so the second event is sent only if the reference
    // still finds it.
    const CMouseTargetRef self = ref();
    fireListRearranged(true);
    if (self.get())
        fireListChanged();
}

void CWindowListControl::onFocusGained()
{
    callScriptFunction("onGainFocus");
}

void CWindowListControl::onFocusLost()
{
    callScriptFunction("onLoseFocus");
}

// Observers.

void CWindowListControl::nodeUpdated(CDataBaseNode* node)
{
    // The null test matters: without it a null node would equal an m_filterNode that is not set.
    if (node && node == m_filterNode)
    {
        requestFilter();
        m_layoutValid = false;
        invalidateWindow();
    }
}

void CWindowListControl::childUpdated(int deep)
{
    if (deep != 1)
        return;
    // A changed field may decide an entry's category, its match or its place, so all three steps
    // are requested. They run later, which lets several updates share one pass.
    requestCategoryFilter();
    requestFilter();
    requestSort();
    m_layoutValid = false;
    if (CWindowInstance* owner = getWindow())
    {
        owner->requestLayout();
        owner->notifyUpdate();
    }
}

void CWindowListControl::childCategoriesChanged()
{
    // Observers told in the next line may destroy the list; members are read only if the reference
    // still finds it.
    const CMouseTargetRef self = ref();
    notifyObserversContentChanged();
    if (!self.get())
        return;
    // The chosen category no longer occurs below the sources. It falls back to the empty one,
    // which, while the category filter is on, shows the entries without a category.
    if (!m_category.empty() && !nodesHaveChildCategory(m_sourcePaths, m_useAllModules, m_category))
    {
        m_category.clear();
        requestCategoryFilter();
        m_layoutValid = false;
        invalidateWindow();
    }
}

void CWindowListControl::onControlDestroyed(CWindowControl* control)
{
    if (control && control == m_filterControl)
    {
        control->removeObserver(this);
        // Clearing the pointer keeps readFilterText off the destroyed control and lets
        // resolveFilterSource look for one of that name again.
        m_filterControl = nullptr;
    }
}

void CWindowListControl::onControlValueChanged(CWindowControl* control)
{
    if (control && control == m_filterControl)
    {
        requestFilter();
        m_layoutValid = false;
        invalidateWindow();
    }
}
