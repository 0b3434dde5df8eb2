// Keeps the dice of a tray from passing through each other: after each step, every pair of moving dice
// whose spheres overlap is pushed apart and loses its approaching speed. Pairs are found through a
// uniform grid over the floor (sorted cell keys), so the work grows with the number of dice, not with
// the number of pairs. Held and settled dice take no part.
#pragma once

#include <cstdint>
#include <vector>

class CDieBody;

class CDieContacts
{
public:
    // Share of the approaching speed that a contact gives back.
    static constexpr float kRestitution = 0.3f;

    // Resolves the contacts among the bodies; buffers are kept between calls, so a tray of steady size
    // allocates nothing.
    void resolve(const std::vector<CDieBody*>& bodies);
    // Pairs found touching in the last call.
    int lastContactCount() const { return m_contacts; }

private:
    struct SEntry
    {
        uint64_t key;
        int body;
    };
    struct SActive
    {
        CDieBody* body;
        float x, y, z;
        float radius;
        bool pushed;
    };

    void separate(SActive& a, SActive& b);

    std::vector<SActive> m_active;
    std::vector<SEntry> m_cells;
    int m_contacts = 0;
};
