// The contents of the token bag: a tree of bags, one per display folder of the token pictures, with the
// pictures lying in their bags; the layout of a bag's cells (arranged or shuffled), the filter over every
// picture's path, the bag bar's slots and the text of the slot settings file that keeps them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

class CTokenPrototype;

enum class ETokenBagEntryType : int32_t
{
    Picture = 0,
    Bag = 1,
};

// A bag's kind: shared bags hold shared pictures; every other picture lies in bags of the other kind.
constexpr int kTokenBagShared = 0;
constexpr int kTokenBagOther = 1;

struct STokenBagEntry
{
    ETokenBagEntryType type = ETokenBagEntryType::Bag;
    std::string name;
    // A bag: kTokenBagShared or kTokenBagOther; a picture: its prototype's kind.
    int kind = kTokenBagOther;
    // Not retained: the bag follows the registry's removals.
    const CTokenPrototype* prototype = nullptr;
    int x = 0;
    int y = 0;
    STokenBagEntry* parent = nullptr;
    // In drawing order: later entries lie over earlier ones.
    std::vector<std::unique_ptr<STokenBagEntry>> children;

    bool isBag() const { return type == ETokenBagEntryType::Bag; }
};

// One entry shown while a filter is active, with a place of its own.
struct STokenBagResult
{
    STokenBagEntry* entry = nullptr;
    int x = 0;
    int y = 0;
};

class CTokenBagTree
{
public:
    // Non-negative numbers for positions and the shuffle.
    using RandomSource = std::function<uint32_t()>;

    CTokenBagTree();
    void setRandomSource(RandomSource random) { m_random = std::move(random); }
    // The token area's size and the cell at zoom 1.
    void setArea(int width, int height);
    void setCellSize(int width, int height);
    void setZoom(float zoom) { m_zoom = zoom; }
    int cellWidth() const { return int(float(m_cellWidth) * m_zoom); }
    int cellHeight() const { return int(float(m_cellHeight) * m_zoom); }

    // Empties the tree; the root becomes current and the bag bar slots are emptied (their numbers stay).
    void clear();
    // The bag of a display folder (components split at "/" and "\"; empty is the root), made when
    // missing unless create is false; none when missing.
    STokenBagEntry* findBag(const std::string& folder, int bagKind, bool create);
    // Puts a picture into the bag of its folder; none when the bag already holds it.
    STokenBagEntry* addPicture(const CTokenPrototype* prototype, const std::string& folder,
                               const std::string& fileName, int prototypeKind);
    // Removes the prototype's pictures and then every bag left empty. The removed bags are returned
    // (only to compare pointers with); a removed current bag makes the root current, and slots that held
    // one are emptied.
    std::vector<const STokenBagEntry*> removePrototype(const CTokenPrototype* prototype);

    STokenBagEntry& root() { return *m_root; }
    STokenBagEntry* current() const { return m_current; }
    // Null: the root.
    void setCurrent(STokenBagEntry* bag) { m_current = bag ? bag : m_root.get(); }
    // Names from below the root down to the bag, each followed by "/".
    static std::string bagPath(const STokenBagEntry* bag);
    // As bagPath writes it; none when not found.
    STokenBagEntry* findBagByPath(const std::string& path, int bagKind) const;

    // Places the shown entries (filter results while filtering, else the current bag's children) and
    // answers the content's height. Shuffle: random places and a random drawing order.
    int arrange(bool shuffle);
    // Collects the pictures whose full path ("/" + names) contains the text; upper-cased on both sides
    // unless caseSensitive. The empty text ends filtering.
    void applyFilter(const std::string& text, bool caseSensitive);
    bool isFiltering() const { return !m_filterText.empty(); }
    const std::string& filterText() const { return m_filterText; }
    std::vector<STokenBagResult>& results() { return m_results; }

    // Bag bar slots from 2 on, keyed by slot number - 2.
    void setSlot(int slot, STokenBagEntry* bag) { m_slots[slot] = bag; }
    STokenBagEntry* slot(int slot) const;
    const std::map<int, STokenBagEntry*>& slots() const { return m_slots; }
    // The slot settings file: "slot:<n>:host|shared:<bag path>" lines in slot order.
    std::string slotFileText() const;
    // Lines that do not parse, or name a bag that is not there, are skipped.
    void readSlotFile(const std::string& text);

    // A random cell position inside the token area.
    void randomPosition(int& x, int& y);

private:
    uint32_t nextRandom();
    void pruneEmptyBags(STokenBagEntry& bag, std::vector<const STokenBagEntry*>& removed);
    bool collectMatches(STokenBagEntry& bag, const std::string& path, bool caseSensitive);

    std::unique_ptr<STokenBagEntry> m_root;
    STokenBagEntry* m_current = nullptr;
    std::map<int, STokenBagEntry*> m_slots;
    std::vector<STokenBagResult> m_results;
    // Every prototype that has a picture in the tree.
    std::unordered_set<const CTokenPrototype*> m_pictures;
    std::string m_filterText;
    RandomSource m_random;
    uint32_t m_seed = 1;
    int m_areaWidth = 0;
    int m_areaHeight = 0;
    int m_cellWidth = 50;
    int m_cellHeight = 50;
    float m_zoom = 1.0f;
};

// The slot settings file of a user in the campaign's "usersettings/" folder, as a file name that cannot
// leave that folder.
std::string tokenBagSlotFileName(const std::string& userName);
