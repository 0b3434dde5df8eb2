// Comparing names as people read them.
#pragma once

#include <algorithm>
#include <string>

// Equal when compared letter by letter without regard to case (ASCII letters).
inline bool equalsIgnoringCase(const std::string& a, const std::string& b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}
