// The eight built-in die solids that die shapes, die bodies and the dice scene are built on, and their
// names as rulesets and messages spell them.
#pragma once

#include <cstdint>
#include <string>

enum class EDieType : int32_t
{
    D20 = 0,
    D12 = 1,
    D10 = 2,
    D8 = 3,
    D6 = 4,
    D4 = 5,
    D100 = 6,
    DF = 7,
};

constexpr int kDieTypeCount = 8;

// The index of the name ("d20" ... "dF"), compared exactly; 0 (d20) for any other name.
int dieTypeIndex(const std::string& name);
// The name of the index 0..7; empty for any other index.
std::string dieTypeName(int index);
