// Where one edge of a control (or desktop panel) is tied to: a sibling's edge or the content area's, the
// relation that says which rectangle of the target counts, and an offset. Four per control.
#pragma once

#include <cstdint>
#include <string>

// The edge of the anchor target an anchor refers to.
enum class EAnchorEdge : int32_t
{
    kTop = 0,
    kBottom = 1,
    kLeft = 2,
    kRight = 3,
    kCenterX = 4,
    kCenterY = 5,
};

// Which anchor of a control: top, bottom, left, right (the order of the layout pass).
enum class EAnchorSide : int
{
    kTop = 0,
    kBottom = 1,
    kLeft = 2,
    kRight = 3,
};
constexpr int kAnchorCount = 4;

// The relation an anchor takes to its target (see CAnchorRecord).
enum class EAnchorRelation
{
    kAbsolute,
    kCurrent,
    kRelative,
};

struct CAnchorRecord
{
    bool defined = false;
    // Name of the sibling control anchored to; empty means the window's content area.
    std::string parent;
    // The three relations: absolute (the target's rectangle); current (absolute off, current on: the
    // target's layout rectangle); relative (both off: the layout rectangle, which grows to take this
    // control in once it is placed).
    bool absolute = true;
    bool current = false;
    EAnchorEdge edge = EAnchorEdge::kBottom;
    int32_t offset = 0;

    bool operator==(const CAnchorRecord&) const = default;
    bool isRelative() const { return !absolute && !current; }
};

// Sizes and offsets from definitions and scripts are held to this range before any arithmetic, so that
// no rectangle built from them can overflow.
constexpr int32_t kMaxControlCoordinate = 65536;
inline int32_t clampControlCoordinate(int64_t value)
{
    return value < -kMaxControlCoordinate  ? -kMaxControlCoordinate
           : value > kMaxControlCoordinate ? kMaxControlCoordinate
                                           : int32_t(value);
}

// Reads up to count comma-separated integers ("%u,%u,..." in definitions). A value written in its
// unsigned 32-bit form counts as the signed value it stands for (4294967266 is -30); every value is then
// held to +/-kMaxControlCoordinate. Returns how many values were read; the others are left as they were.
int parseControlIntList(const char* text, int32_t* values, int count);
