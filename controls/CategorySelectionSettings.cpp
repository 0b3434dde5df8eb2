/*
 * Reads the base icons, decal icons and decal offsets for category tabs into one global object and
 * hands out icons by index. Parsing stores only names; resolveCategorySelectionIcons then turns
 * them into bitmaps and logs those it cannot find. The two getters retry a missing bitmap on each
 * call. Pointers they return lead into the global lists, so they must not be kept across a clear
 * or a new parse.
 */
#include "controls/CategorySelectionSettings.h"

#include "base/Log.h"
#include "windows/WindowStack.h"

#include <cstdio>
#include <cstring>

CCategorySelectionSettings gCategorySelectionSettings;

namespace
{
void readPosition(const char* text, unsigned& x, unsigned& y)
{
    // A missing text or part keeps the old value: "12" changes only x. A negative number wraps on
    // reading, and the cast to int when drawing turns it back, so "-3,4" moves the decal 3 pixels
    // left.
    if (text != nullptr)
        std::sscanf(text, "%u,%u", &x, &y);
}

template <typename T> T* elementAt(std::vector<T>& items, int index)
{
    if (items.empty())
        return nullptr;
    // An index outside the list falls back to the first element, so a category stored with icon 7
    // of 3 still gets a tab. Only an empty list gives null.
    if (index < 0 || size_t(index) >= items.size())
        index = 0;
    return &items[size_t(index)];
}

CBitmap* findIcon(const std::string& name, const char* what)
{
    // The null result is logged but still returned, and the icon entry stays in its list so that
    // later indexes do not shift.
    CBitmap* icon = findWindowIcon(name);
    if (icon == nullptr)
        logMessage(std::string("categoryselectioncontrol: Could not find ") + what + " (" + name + ")",
                   kLogRuleset, kLogError);
    return icon;
}
} // namespace

void clearCategorySelectionSettings()
{
    // Assigning a fresh object drops both icon lists and puts the offsets back to their defaults
    // in one step.
    gCategorySelectionSettings = CCategorySelectionSettings();
}

void parseCategorySelectionSettings(CDataNode& element)
{
    // Parsing replaces the earlier settings and does not add to them, since leftover icons would
    // shift the indexes.
    clearCategorySelectionSettings();
    CCategorySelectionSettings& settings = gCategorySelectionSettings;
    for (CDataNodePtr child = element.firstChild(); child; child = element.nextChild())
    {
        const char* name = child->getName();
        if (name == nullptr)
            continue;
        if (std::strcmp(name, "baseicon") == 0)
        {
            SCategoryBaseIcon icon;
            const char* normal = child->getChildTextOrAttribute("normal");
            const char* selected = child->getChildTextOrAttribute("selected");
            icon.normalName = normal ? normal : "";
            icon.selectedName = selected ? selected : "";
            // The position in the list is the index that categories store, so the order of the
            // elements in the definition matters.
            settings.m_baseIcons.push_back(icon);
        }
        else if (std::strcmp(name, "decalicon") == 0)
        {
            SCategoryDecalIcon icon;
            const char* decal = child->getTextOrAttribute("name");
            icon.name = decal ? decal : "";
            settings.m_decalIcons.push_back(icon);
        }
    }
    if (CDataNodePtr position = element.getChild("iconposition"))
    {
        readPosition(position->getChildTextOrAttribute("normal"), settings.m_normalIconX,
                     settings.m_normalIconY);
        readPosition(position->getChildTextOrAttribute("selected"), settings.m_selectedIconX,
                     settings.m_selectedIconY);
    }
}

void resolveCategorySelectionIcons()
{
    for (SCategoryBaseIcon& icon : gCategorySelectionSettings.m_baseIcons)
    {
        icon.normal = findIcon(icon.normalName, "base icon");
        // The selected icon is optional: an empty name is no error, and such a tab simply keeps
        // its normal bitmap.
        if (!icon.selectedName.empty())
            icon.selected = findIcon(icon.selectedName, "base selected icon");
    }
    for (SCategoryDecalIcon& icon : gCategorySelectionSettings.m_decalIcons)
        icon.bitmap = findIcon(icon.name, "decal icon");
}

// An icon missing when the content was loaded may have come since (an extension, a module): it is looked
// up again, without a log line, each time a tab needs it.
SCategoryBaseIcon* getCategoryBaseIconPair(int index)
{
    SCategoryBaseIcon* pair = elementAt(gCategorySelectionSettings.m_baseIcons, index);
    if (pair && !pair->normal)
        pair->normal = findWindowIcon(pair->normalName);
    // An empty name is passed over here too, so a pair defined without a selected icon costs no
    // lookup at each layout.
    if (pair && !pair->selected && !pair->selectedName.empty())
        pair->selected = findWindowIcon(pair->selectedName);
    return pair;
}

SCategoryDecalIcon* getCategoryDecalIcon(int index)
{
    SCategoryDecalIcon* decal = elementAt(gCategorySelectionSettings.m_decalIcons, index);
    // Once found, the bitmap stays in the entry and later calls skip the search.
    if (decal && !decal->bitmap)
        decal->bitmap = findWindowIcon(decal->name);
    return decal;
}
