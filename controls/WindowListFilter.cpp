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
#include <cctype>
#include <unordered_set>

namespace
{
// Rulesets from this version on hear "onListRearranged" only when something changed.
constexpr int kRearrangedOnChangeVersion = 2008;

bool foldedLess(unsigned char a, unsigned char b)
{
    return (a >= 'A' && a <= 'Z' ? a | 0x20 : a) < (b >= 'A' && b <= 'Z' ? b | 0x20 : b);
}

int compareTexts(const std::string& a, const std::string& b, bool caseSensitive)
{
    if (caseSensitive)
    {
        const int c = a.compare(b);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
    {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (foldedLess(x, y))
            return -1;
        if (foldedLess(y, x))
            return 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

template <class T> int compareNumbers(T a, T b)
{
    return a > b ? 1 : a < b ? -1 : 0;
}

// What one key reads from an entry: nothing, a number or a text.
struct SKeyValue
{
    int type = 0; // 0 none, 1 number, 2 text
    const char* controlType = nullptr;
    float number = 0;
    const std::string* text = nullptr;
};

SKeyValue readFieldKey(CWindowInstance* window, const std::string& name)
{
    SKeyValue out;
    CDataBaseNode* node = window->getBoundNode();
    CDataBaseNode* child = node ? node->findChild(name) : nullptr;
    if (!child)
        return out;
    if (auto* text = dynamic_cast<CStringValue*>(child->getValue()))
    {
        out.type = 2;
        out.text = &text->getValue();
    }
    else if (auto* number = dynamic_cast<CNumberValue*>(child->getValue()))
    {
        out.type = 1;
        out.number = number->getValue();
    }
    else
        out.type = 3 + child->getValueType();
    return out;
}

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

int compareKeyValues(const SKeyValue& a, const SKeyValue& b, const CWindowListSortKey& key, bool controls)
{
    if (a.type == 0 || b.type == 0 || a.type != b.type)
        return 0;
    if (controls && std::string_view(a.controlType) != std::string_view(b.controlType))
        return 0;
    int result = 0;
    if (a.type == 2)
        result = a.text && b.text ? compareTexts(*a.text, *b.text, key.caseSensitive) : 0;
    else if (a.type == 1)
        result = compareNumbers(a.number, b.number);
    return key.descending ? -result : result;
}

// A stable bottom-up merge sort that only ever asks the comparison about two items of the range (the
// earlier one first) and reads nothing outside it, so it ends, well-defined, whatever the comparison
// answers. goesFirst(a, b): whether b must come before a.
template <class GoesFirst> void mergeSortStable(std::vector<size_t>& items, GoesFirst goesFirst)
{
    const size_t n = items.size();
    std::vector<size_t> buffer(n);
    for (size_t width = 1; width < n; width *= 2)
    {
        for (size_t low = 0; low < n; low += 2 * width)
        {
            const size_t mid = std::min(low + width, n);
            const size_t high = std::min(low + 2 * width, n);
            size_t i = low, j = mid, k = low;
            while (i < mid && j < high)
                buffer[k++] = goesFirst(items[i], items[j]) ? items[j++] : items[i++];
            while (i < mid)
                buffer[k++] = items[i++];
            while (j < high)
                buffer[k++] = items[j++];
        }
        items.swap(buffer);
    }
}

// Whether the text occurs in the value; without caseSensitive the value is taken in upper case (the text
// is given in upper case already).
bool containsText(const std::string& value, const std::string& text, bool caseSensitive)
{
    if (text.empty())
        return true;
    if (caseSensitive)
        return value.find(text) != std::string::npos;
    return std::search(value.begin(), value.end(), text.begin(), text.end(),
                       [](char v, char t)
                       { return char(std::toupper(static_cast<unsigned char>(v))) == t; }) != value.end();
}
} // namespace

bool CWindowListControl::setHidden(SEntry& entry, EListHidden bit, bool on)
{
    const uint32_t before = entry.hidden;
    if (on)
        entry.hidden |= uint32_t(bit);
    else
        entry.hidden &= ~uint32_t(bit);
    if (entry.hidden == before)
        return false;
    entry.window->m_disabled = entry.hidden != 0;
    m_layoutValid = false;
    return true;
}

void CWindowListControl::processPendingUpdates()
{
    if (m_busy)
        return;
    ++m_busy;
    CEventScope scope(this);
    const int version = gSession.getRulesetVersion();
    bool changed = false;
    if (m_categoryPending)
    {
        changed = applyCategoryFilter();
        if (version < kRearrangedOnChangeVersion)
            fireListRearranged(false);
    }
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
            const bool match = node && (category ? *category == m_category : m_category.empty());
            changed = setHidden(entry, EListHidden::kCategory, !match) || changed;
        }
        else if (entry.hidden != 0)
        {
            entry.hidden = 0;
            entry.window->m_disabled = false;
            m_layoutValid = false;
            changed = true;
        }
    }
    return changed;
}

void CWindowListControl::setCategory(const std::string& category)
{
    m_categoryFilterOn = true;
    m_category = category;
    CDataBaseNode* source = getFirstSource();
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

bool CWindowListControl::entryMatchesFilter(CWindowInstance* window, const std::string& text)
{
    if (text.empty())
        return true;
    const std::string* value = nullptr;
    if (!m_filterOnField.empty())
    {
        CDataBaseNode* node = window->getBoundNode();
        CDataBaseNode* child = node ? node->findChild(m_filterOnField) : nullptr;
        if (auto* string = child ? dynamic_cast<CStringValue*>(child->getValue()) : nullptr)
            value = &string->getValue();
    }
    else if (!m_filterOnControl.empty())
    {
        CWindowControl* control = window->findControl(m_filterOnControl);
        if (control && std::string_view(control->getTypeName()) == "stringcontrol")
            if (auto* field = dynamic_cast<ITextField*>(control))
                value = field->getTextPointer(true);
    }
    static const std::string kEmpty;
    return containsText(value ? *value : kEmpty, text, m_caseSensitive);
}

bool CWindowListControl::applyFilter()
{
    m_filterPending = false;
    resolveFilterSource();
    std::string text;
    const bool haveSource = readFilterText(text);
    if (haveSource && !m_caseSensitive)
        for (char& c : text)
            c = char(std::toupper(static_cast<unsigned char>(c)));
    lua_State* L = gScriptState;
    const bool scripted = !haveSource && L;
    // Scripts run by "onFilter" may close entries: walk a snapshot, skipping what died.
    std::vector<CMouseTargetRef> snapshot;
    if (scripted)
    {
        snapshot.reserve(m_entries.size());
        for (const SEntry& entry : m_entries)
            snapshot.push_back(entry.window->ref());
    }
    CEventScope scope(this);
    bool changed = false;
    const size_t count = scripted ? snapshot.size() : m_entries.size();
    for (size_t i = 0; i < count; ++i)
    {
        CWindowInstance* window = nullptr;
        SEntry* entry = nullptr;
        if (scripted)
        {
            window = static_cast<CWindowInstance*>(snapshot[i].get());
            entry = window ? findEntry(window) : nullptr;
            if (!entry)
                continue;
        }
        else
        {
            entry = &m_entries[i];
            window = entry->window;
        }
        CDataBaseNode* node = window->getBoundNode();
        if (m_ownedOnly && node && !node->isOwner())
        {
            changed = setHidden(*entry, EListHidden::kFilter, true) || changed;
            continue;
        }
        if (haveSource)
        {
            changed = setHidden(*entry, EListHidden::kFilter, !entryMatchesFilter(window, text)) || changed;
            continue;
        }
        if (!scripted || !pushScriptFunction("onFilter"))
            continue;
        const int face = lua_gettop(L) - 1;
        window->pushScriptObject();
        if (callScriptProtected(L, 1, 1))
        {
            const bool show = lua_toboolean(L, -1) != 0;
            lua_settop(L, face - 1);
            if (!scope.survives())
                return changed;
            if (SEntry* still = findEntry(window); still && snapshot[i].get())
                changed = setHidden(*still, EListHidden::kFilter, !show) || changed;
        }
        else
            lua_settop(L, face - 1);
        if (!scope.survives())
            return changed;
    }
    return changed;
}

void CWindowListControl::clearFilterText()
{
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
    if (callScriptProtected(L, 2, 1) && lua_isboolean(L, -1))
        result = lua_toboolean(L, -1) ? 1 : 0;
    lua_settop(L, face - 1);
    return result;
}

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

bool CWindowListControl::sortGoesFirst(CWindowInstance* a, CWindowInstance* b, bool haveHandler)
{
    if (haveHandler)
    {
        const int answer = fireSortCompare(a, b);
        if (answer >= 0)
            return answer == 1;
    }
    for (const CWindowListSortKey& key : m_sortKeys)
    {
        const int c = key.kind == "field"     ? compareByField(a, b, key)
                      : key.kind == "control" ? compareByControl(a, b, key)
                                              : 0;
        if (c != 0)
            return c > 0;
    }
    CDataBaseNode* na = a->getBoundNode();
    CDataBaseNode* nb = b->getBoundNode();
    return na && nb && na->getName() > nb->getName();
}

bool CWindowListControl::applySort()
{
    m_sortPending = false;
    const size_t n = m_entries.size();
    if (n < 2)
        return false;
    std::vector<SEntry> before = m_entries;
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = i;

    const bool haveHandler = pushScriptFunction("onSortCompare");
    if (haveHandler)
        lua_pop(gScriptState, 2);
    if (!haveHandler)
    {
        // No script runs: every entry's keys are read once, and the sort compares what was read.
        const size_t keys = m_sortKeys.size();
        std::vector<SKeyValue> values(n * keys);
        std::vector<const std::string*> names(n, nullptr);
        for (size_t i = 0; i < n; ++i)
        {
            CWindowInstance* window = before[i].window;
            for (size_t k = 0; k < keys; ++k)
            {
                const CWindowListSortKey& key = m_sortKeys[k];
                if (key.kind == "field")
                    values[i * keys + k] = readFieldKey(window, key.name);
                else if (key.kind == "control")
                    values[i * keys + k] = readControlKey(window, key.name);
            }
            if (CDataBaseNode* node = window->getBoundNode())
                names[i] = &node->getName();
        }
        mergeSortStable(order,
                        [&](size_t a, size_t b)
                        {
                            for (size_t k = 0; k < keys; ++k)
                            {
                                const CWindowListSortKey& key = m_sortKeys[k];
                                const int c = compareKeyValues(values[a * keys + k], values[b * keys + k],
                                                               key, key.kind == "control");
                                if (c != 0)
                                    return c > 0;
                            }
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
                            if (!alive || !refs[a].get() || !refs[b].get())
                                return false;
                            const bool first = sortGoesFirst(before[a].window, before[b].window, true);
                            alive = scope.survives();
                            return first;
                        });
        if (!alive)
            return false;
    }

    // The sorted entries still in the list, then any that arrived meanwhile, keeping their visibility.
    std::unordered_set<CWindowInstance*> current;
    current.reserve(m_entries.size());
    for (const SEntry& entry : m_entries)
        current.insert(entry.window);
    std::vector<SEntry> sorted;
    sorted.reserve(m_entries.size());
    for (size_t index : order)
    {
        CWindowInstance* window = before[index].window;
        if (current.erase(window))
            sorted.push_back(*findEntry(window));
    }
    for (const SEntry& entry : m_entries)
        if (current.count(entry.window))
            sorted.push_back(entry);
    bool changed = sorted.size() != m_entries.size();
    for (size_t i = 0; !changed && i < sorted.size(); ++i)
        changed = sorted[i].window != m_entries[i].window;
    if (changed)
    {
        m_entries.swap(sorted);
        m_layoutValid = false;
    }
    return changed;
}

void CWindowListControl::fireListChanged()
{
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
        lua_pushboolean(gScriptState, changed);
        callEventFunction(1);
    }
    endEvent("onListRearranged");
}

void CWindowListControl::onAfterWindowInit()
{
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
    const CMouseTargetRef self = ref();
    notifyObserversContentChanged();
    if (!self.get())
        return;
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
