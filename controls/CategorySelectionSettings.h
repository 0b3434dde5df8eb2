// The look of every category selection control's tabs, one process-wide record filled by the ruleset's
// "categoryselectionsettings" element: base icon pairs, decal icons and where a decal sits on a tab.
#pragma once

#include "io/DataNode.h"

#include <string>
#include <vector>

class CBitmap;

struct SCategoryBaseIcon
{
    std::string normalName;
    std::string selectedName;
    CBitmap* normal = nullptr;
    CBitmap* selected = nullptr;
};

struct SCategoryDecalIcon
{
    std::string name;
    CBitmap* bitmap = nullptr;
};

class CCategorySelectionSettings
{
public:
    std::vector<SCategoryBaseIcon> m_baseIcons;
    std::vector<SCategoryDecalIcon> m_decalIcons;
    unsigned m_normalIconX = 0;
    unsigned m_normalIconY = 0;
    unsigned m_selectedIconX = 0;
    unsigned m_selectedIconY = 0;
};

extern CCategorySelectionSettings gCategorySelectionSettings;

// Replaces the settings whole with those of the element.
void parseCategorySelectionSettings(CDataNode& element);
void clearCategorySelectionSettings();
// Looks up the icons by name once the content's icons are registered; each missing one is logged.
void resolveCategorySelectionIcons();
// The element at the index; the first one for an index out of range; none when there are none.
SCategoryBaseIcon* getCategoryBaseIconPair(int index);
SCategoryDecalIcon* getCategoryDecalIcon(int index);
