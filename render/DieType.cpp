/*
 * Converts die type names to indexes and back through one table, whose order must match the
 * EDieType values because the position is the index.
 */
#include "render/DieType.h"

namespace
{
const char* const kDieTypeNames[kDieTypeCount] = {"d20", "d12", "d10", "d8", "d6", "d4", "d100", "dF"};
} // namespace

int dieTypeIndex(const std::string& name)
{
    for (int i = 0; i < kDieTypeCount; ++i)
    {
        if (name == kDieTypeNames[i])
            return i;
    }
    return 0;
}

std::string dieTypeName(int index)
{
    if (index < 0 || index >= kDieTypeCount)
        return std::string();
    return kDieTypeNames[index];
}
