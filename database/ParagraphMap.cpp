/*
 * Keeps paragraph records sorted by start position in two parallel arrays, one for keys and one
 * for records. Lookups are binary searches over the keys, and the index found is valid for both
 * arrays, so each insertion or removal has to touch both at the same place.
 */
#include "database/ParagraphMap.h"

#include <algorithm>

size_t CParagraphMap::find(uint32_t key) const
{
    size_t index = lowerBound(key);
    return index < m_keys.size() && m_keys[index] == key ? index : kNone;
}

// With keys 0, 10 and 25, position 12 has upper bound 2 and gives index 1, the entry that starts
// at 10.
size_t CParagraphMap::floor(uint32_t position) const
{
    size_t index = upperBound(position);
    return index == 0 ? kNone : index - 1;
}

size_t CParagraphMap::lowerBound(uint32_t position) const
{
    return size_t(std::lower_bound(m_keys.begin(), m_keys.end(), position) - m_keys.begin());
}

size_t CParagraphMap::upperBound(uint32_t position) const
{
    return size_t(std::upper_bound(m_keys.begin(), m_keys.end(), position) - m_keys.begin());
}

const CParagraphRecord* CParagraphMap::get(uint32_t key) const
{
    size_t index = find(key);
    return index == kNone ? nullptr : &m_records[index];
}

CParagraphRecord* CParagraphMap::get(uint32_t key)
{
    size_t index = find(key);
    return index == kNone ? nullptr : &m_records[index];
}

CParagraphRecord& CParagraphMap::operator[](uint32_t key)
{
    size_t index = lowerBound(key);
    if (index < m_keys.size() && m_keys[index] == key)
        return m_records[index];
    // Inserting at the lower bound keeps the keys sorted and unique. It moves later entries, so
    // references and indexes taken before may no longer hold.
    m_keys.insert(m_keys.begin() + std::ptrdiff_t(index), key);
    m_records.insert(m_records.begin() + std::ptrdiff_t(index), CParagraphRecord());
    return m_records[index];
}

bool CParagraphMap::erase(uint32_t key)
{
    size_t index = find(key);
    if (index == kNone)
        return false;
    eraseAt(index);
    return true;
}

void CParagraphMap::eraseAt(size_t index)
{
    if (index >= m_keys.size())
        return;
    m_keys.erase(m_keys.begin() + std::ptrdiff_t(index));
    m_records.erase(m_records.begin() + std::ptrdiff_t(index));
}

void CParagraphMap::truncate(size_t index)
{
    if (index >= m_keys.size())
        return;
    m_keys.resize(index);
    m_records.erase(m_records.begin() + std::ptrdiff_t(index), m_records.end());
}

// Only the keys change. The sum is made in 64 bits so that a negative delta works on unsigned
// keys.
void CParagraphMap::shiftFrom(size_t index, int64_t delta)
{
    for (size_t i = index; i < m_keys.size(); ++i)
        m_keys[i] = uint32_t(int64_t(m_keys[i]) + delta);
}

void CParagraphMap::clear()
{
    m_keys.clear();
    m_records.clear();
}
