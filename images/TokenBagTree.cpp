/*
 * Holds the tree of bags and pictures behind the token bag, from which entries are looked up, laid
 * out, filtered and tied to numbered slots. Entries are owned by their parent's child list, while
 * the open bag, the slots and the filter results only point into the tree, so code that destroys
 * entries first resets what points at them. Adding a picture creates the bags of its folder on the
 * way, and removing one prunes bags left empty. Slots are saved as text by path and kind, so the
 * tree has to be filled before they are read back.
 */
#include "images/TokenBagTree.h"

#include "io/FileUtil.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdlib>

namespace
{
// Far more slots than any bag bar shows; a larger number in a settings file is not read.
constexpr long kMaxSlotNumber = 10000;

std::string upper(std::string text)
{
    // The cast matters for bytes above 127: toupper has no defined result for a negative char.
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Accepts both slash kinds and drops empty parts, so "/a//b/" gives "a" and "b", and the trailing
// slash that bagPath writes does no harm.
std::vector<std::string> splitFolder(const std::string& folder)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : folder)
    {
        if (c == '/' || c == '\\')
        {
            if (!part.empty())
                parts.push_back(std::move(part));
            // A moved-from string has an unspecified value, so it is cleared before the next part
            // is gathered.
            part.clear();
        }
        else
            part += c;
    }
    if (!part.empty())
        parts.push_back(std::move(part));
    return parts;
}

// The remainder is taken unsigned, before the cast, so a number with its top bit set cannot turn
// negative. A range of zero or less, from a cell at least as large as the area, gives 0.
int rangeOf(uint32_t r, int range)
{
    return range > 0 ? int(r % uint32_t(range)) : 0;
}

} // namespace

CTokenBagTree::CTokenBagTree() : m_root(std::make_unique<STokenBagEntry>())
{
    m_current = m_root.get();
    // The low bit keeps the seed from being zero, a state xorshift would never leave.
    m_seed = uint32_t(std::chrono::steady_clock::now().time_since_epoch().count()) | 1u;
}

// Entries already placed stay where they are; the new size counts for later random positions and
// arrange calls.
void CTokenBagTree::setArea(int width, int height)
{
    m_areaWidth = width;
    m_areaHeight = height;
}

void CTokenBagTree::setCellSize(int width, int height)
{
    m_cellWidth = std::max(30, width);
    m_cellHeight = std::max(30, height);
}

uint32_t CTokenBagTree::nextRandom()
{
    if (m_random)
        return m_random();
    // xorshift: the positions only need to look scattered.
    m_seed ^= m_seed << 13;
    m_seed ^= m_seed >> 17;
    m_seed ^= m_seed << 5;
    // The returned number loses its top bit, while the seed keeps all its bits for the next step.
    return m_seed & 0x7fffffffu;
}

// Keeps the whole cell inside the area: with a width of 400 and a cell of 50, x runs from 0 to
// 349.
void CTokenBagTree::randomPosition(int& x, int& y)
{
    x = rangeOf(nextRandom(), m_areaWidth - cellWidth());
    y = rangeOf(nextRandom(), m_areaHeight - cellHeight());
}

// The slots keep their numbers but lose their bags. To carry them over a rebuild, take
// slotFileText before this call and pass it to readSlotFile once the tree is filled again. The
// filter text stays too, but its results are gone until applyFilter runs.
void CTokenBagTree::clear()
{
    m_results.clear();
    m_root->children.clear();
    m_pictures.clear();
    m_current = m_root.get();
    for (auto& slot : m_slots)
        slot.second = nullptr;
}

// The kind must match at each level, so a shared and a host folder of the same name become two
// separate bags. An empty folder gives the root, whatever the kind.
STokenBagEntry* CTokenBagTree::findBag(const std::string& folder, int bagKind, bool create)
{
    STokenBagEntry* bag = m_root.get();
    for (const std::string& name : splitFolder(folder))
    {
        STokenBagEntry* next = nullptr;
        for (const auto& child : bag->children)
        {
            if (child->isBag() && child->kind == bagKind && child->name == name)
            {
                next = child.get();
                break;
            }
        }
        if (!next)
        {
            if (!create)
                return nullptr;
            auto made = std::make_unique<STokenBagEntry>();
            made->name = name;
            made->kind = bagKind;
            made->parent = bag;
            randomPosition(made->x, made->y);
            next = made.get();
            bag->children.push_back(std::move(made));
        }
        bag = next;
    }
    return bag;
}

// Returns null for a null prototype or one already in the tree. The filter results are not
// touched, so a filter in force has to be applied again to find the new picture.
STokenBagEntry* CTokenBagTree::addPicture(const CTokenPrototype* prototype, const std::string& folder,
                                          const std::string& fileName, int prototypeKind)
{
    if (!prototype)
        return nullptr;
    // A prototype's pictures lie in the one bag of its folder: the set answers for that bag.
    if (!m_pictures.insert(prototype).second)
        return nullptr;
    // Bags have just two kinds here: anything not shared goes into a bag of the other kind, while
    // the picture entry keeps the kind it was given.
    STokenBagEntry* bag =
        findBag(folder, prototypeKind == kTokenBagShared ? kTokenBagShared : kTokenBagOther, true);
    auto entry = std::make_unique<STokenBagEntry>();
    entry->type = ETokenBagEntryType::Picture;
    entry->name = fileName;
    entry->kind = prototypeKind;
    entry->prototype = prototype;
    entry->parent = bag;
    randomPosition(entry->x, entry->y);
    bag->children.push_back(std::move(entry));
    return bag->children.back().get();
}

// The returned pointers name entries already destroyed, pictures and pruned bags alike. Callers
// may compare them with pointers they hold, to drop those, but must not read through them.
std::vector<const STokenBagEntry*> CTokenBagTree::removePrototype(const CTokenPrototype* prototype)
{
    std::vector<const STokenBagEntry*> removed;
    if (!prototype)
        return removed;
    // Without this, addPicture would refuse the same prototype later.
    m_pictures.erase(prototype);
    m_results.erase(std::remove_if(m_results.begin(), m_results.end(),
                                   [prototype](const STokenBagResult& result)
                                   { return result.entry->prototype == prototype; }),
                    m_results.end());
    std::vector<STokenBagEntry*> bags{m_root.get()};
    while (!bags.empty())
    {
        STokenBagEntry* bag = bags.back();
        bags.pop_back();
        auto& children = bag->children;
        for (auto it = children.begin(); it != children.end();)
        {
            if (!(*it)->isBag() && (*it)->prototype == prototype)
            {
                removed.push_back(it->get());
                it = children.erase(it);
                continue;
            }
            if ((*it)->isBag())
                bags.push_back(it->get());
            ++it;
        }
    }
    // Pruning waits until the walk is over, since the walk's stack holds pointers to bags.
    pruneEmptyBags(*m_root, removed);
    return removed;
}

// Works from the bottom up, so a chain such as a/b/c whose last picture has gone disappears in one
// pass. The bag passed in is never removed itself, which keeps the root alive.
void CTokenBagTree::pruneEmptyBags(STokenBagEntry& bag, std::vector<const STokenBagEntry*>& removed)
{
    auto& children = bag.children;
    for (auto it = children.begin(); it != children.end();)
    {
        STokenBagEntry* child = it->get();
        if (!child->isBag())
        {
            ++it;
            continue;
        }
        pruneEmptyBags(*child, removed);
        if (!child->children.empty())
        {
            ++it;
            continue;
        }
        // The open bag, slots and results must let go of the child before the erase below destroys
        // it.
        if (m_current == child)
            m_current = m_root.get();
        for (auto& slot : m_slots)
        {
            if (slot.second == child)
                slot.second = nullptr;
        }
        m_results.erase(std::remove_if(m_results.begin(), m_results.end(),
                                       [child](const STokenBagResult& result)
                                       { return result.entry == child; }),
                        m_results.end());
        removed.push_back(child);
        it = children.erase(it);
    }
}

// Gives a form such as "monsters/orcs/", and an empty path for the root, which has no parent and
// adds no name.
std::string CTokenBagTree::bagPath(const STokenBagEntry* bag)
{
    std::string path;
    for (; bag && bag->parent; bag = bag->parent)
        path.insert(0, bag->name + "/");
    return path;
}

STokenBagEntry* CTokenBagTree::findBagByPath(const std::string& path, int bagKind) const
{
    STokenBagEntry* bag = m_root.get();
    for (const std::string& name : splitFolder(path))
    {
        STokenBagEntry* next = nullptr;
        for (const auto& child : bag->children)
        {
            if (child->isBag() && child->kind == bagKind && child->name == name)
            {
                next = child.get();
                break;
            }
        }
        if (!next)
            return nullptr;
        bag = next;
    }
    return bag;
}

// Returns the content height for the new layout, or 0 when there was nothing to place. While
// filtering, the results' own coordinates are set, so the entries keep their places in their bags.
int CTokenBagTree::arrange(bool shuffle)
{
    // The places to set, and (without a filter) the drawing order to shuffle.
    std::vector<std::pair<STokenBagEntry*, int*>> places;
    std::vector<int*> ys;
    if (isFiltering())
    {
        for (STokenBagResult& result : m_results)
        {
            places.emplace_back(result.entry, &result.x);
            ys.push_back(&result.y);
        }
    }
    else if (m_current && m_current->isBag())
    {
        for (auto& child : m_current->children)
        {
            places.emplace_back(child.get(), &child->x);
            ys.push_back(&child->y);
        }
    }
    else
        return 0;
    if (places.empty())
        return 0;
    if (shuffle)
    {
        for (size_t i = 0; i < places.size(); ++i)
            randomPosition(*places[i].second, *ys[i]);
        const size_t count = isFiltering() ? m_results.size() : m_current->children.size();
        // A Fisher-Yates shuffle: each position swaps with itself or a later one.
        for (size_t i = 0; i + 1 < count; ++i)
        {
            const size_t j = i + nextRandom() % (count - i);
            if (isFiltering())
                std::swap(m_results[i], m_results[j]);
            else
                std::swap(m_current->children[i], m_current->children[j]);
        }
        // Random positions lie within the area, so the content is no taller than it.
        return m_areaHeight;
    }
    // Bags first, then pictures, each by upper-cased name (made once); equal names keep their order.
    std::vector<size_t> order(places.size());
    std::vector<std::string> keys(places.size());
    for (size_t i = 0; i < order.size(); ++i)
    {
        order[i] = i;
        keys[i] = upper(places[i].first->name);
    }
    // Only indices are sorted; the children's own order, which decides what is drawn on top,
    // stays.
    std::stable_sort(order.begin(), order.end(),
                     [&places, &keys](size_t a, size_t b)
                     {
                         if (places[a].first->isBag() != places[b].first->isBag())
                             return places[a].first->isBag();
                         return keys[a] < keys[b];
                     });
    const int cw = cellWidth();
    const int ch = cellHeight();
    int x = 0;
    int y = 0;
    for (size_t index : order)
    {
        *places[index].second = x;
        *ys[index] = y;
        // Wraps when the next cell would stick out: with a width of 200 and cells of 50, x = 100
        // still moves on to 150, and 150 wraps, giving four in a row.
        if (x + 2 * cw > m_areaWidth)
        {
            x = 0;
            y += ch;
        }
        else
            x += cw;
    }
    // Leaves one spare row below the last. With four cells of 50 to a row, three entries end at x
    // = 150, y = 0 and four at x = 0, y = 50; both give 100.
    return y + ch + (x != 0 ? ch : 0);
}

// Returns whether everything in the bag matched, which also holds for an empty bag. A path
// containing the text passes it on to all paths below, so a matching bag is represented by its
// pictures rather than listed itself. Paths start with a slash, so "/orc" finds names that begin
// with "orc".
bool CTokenBagTree::collectMatches(STokenBagEntry& bag, const std::string& path, bool caseSensitive)
{
    bool allMatched = true;
    for (auto& child : bag.children)
    {
        const std::string childPath = path + "/" + (caseSensitive ? child->name : upper(child->name));
        bool matched = child->isBag() && collectMatches(*child, childPath, caseSensitive);
        if (!matched && childPath.find(m_filterText) != std::string::npos)
        {
            m_results.push_back({child.get(), 0, 0});
            matched = true;
        }
        allMatched = allMatched && matched;
    }
    return allMatched;
}

void CTokenBagTree::applyFilter(const std::string& text, bool caseSensitive)
{
    // Must be folded the same way as the paths in collectMatches, or nothing would match.
    m_filterText = caseSensitive ? text : upper(text);
    m_results.clear();
    if (m_filterText.empty())
        return;
    collectMatches(*m_root, std::string(), caseSensitive);
    arrange(false);
}

STokenBagEntry* CTokenBagTree::slot(int slot) const
{
    auto found = m_slots.find(slot);
    return found == m_slots.end() ? nullptr : found->second;
}

std::string CTokenBagTree::slotFileText() const
{
    std::string text;
    for (const auto& [number, bag] : m_slots)
    {
        if (!bag)
            continue;
        text += "slot:" + std::to_string(number) + ":" + (bag->kind == kTokenBagShared ? "shared" : "host") +
                ":" + bagPath(bag) + "\n";
    }
    return text;
}

// Lines that are malformed or name a bag not in the tree are skipped, leaving that slot as it was.
// Slots the text does not mention are kept, and a repeated number takes its last valid line.
void CTokenBagTree::readSlotFile(const std::string& text)
{
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        // The path is the rest of the line: a bag's folder name may hold a colon of its own.
        std::vector<std::string> parts;
        size_t from = 0;
        // Stops after three colons: "slot:2:host:a:b/" gives "slot", "2", "host" and "a:b/".
        for (size_t colon; parts.size() < 3 && (colon = line.find(':', from)) != std::string::npos;
             from = colon + 1)
            parts.push_back(line.substr(from, colon - from));
        parts.push_back(line.substr(from));
        // An empty number needs its own test, because strtol would read it as slot 0.
        if (parts.size() != 4 || parts[0] != "slot" || parts[1].empty())
            continue;
        char* numberEnd = nullptr;
        const long number = std::strtol(parts[1].c_str(), &numberEnd, 10);
        // Trailing characters, as in "12x", are refused. A number too large for long comes back as
        // the largest long and fails the limit.
        if (*numberEnd || number < 0 || number > kMaxSlotNumber)
            continue;
        STokenBagEntry* bag =
            findBagByPath(parts[3], parts[2] == "shared" ? kTokenBagShared : kTokenBagOther);
        // An empty path resolves to the root, which is not accepted as a slot's bag.
        if (bag && bag != m_root.get())
            m_slots[int(number)] = bag;
    }
}

// Relative to the campaign or cache folder that tokenBagSlotFilePath puts in front.
std::string tokenBagSlotFileName(const std::string& userName)
{
    return "usersettings/tokens_" + encodeFileName(userName);
}
