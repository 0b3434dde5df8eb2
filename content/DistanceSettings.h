// The ruleset's distance measurement settings ("distance" element): the unit, the diagonal rule, the
// suffix and font of measured distances, per-pointer multipliers, and the default cone angle of pointers.
#pragma once

#include <map>
#include <string>

class CDistanceSettings
{
public:
    float m_baseUnit = 1.0f;
    float m_diagonalMultiplier = 1.0f;
    std::string m_suffix;
    std::string m_font;
    std::map<std::string, float> m_pointerMultipliers;
    std::string m_defaultConeAngle;
};

extern CDistanceSettings gDistanceSettings;
// Back to the defaults (ruleset unload).
void resetDistanceSettings();
