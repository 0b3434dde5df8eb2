/*
 * Maps control tags to the functions that construct them and forwards content lookups to an
 * installed source. A fixed tag table decides which tags may have a creator, so the creator map
 * holds no key outside it. Creators are installed while the program runs, and a lookup before that
 * gives null. The last three functions reach the content source through its seam.
 */
#include "windows/ControlFactorySeam.h"

#include <cstring>
#include <map>

namespace
{
struct SControlTag
{
    const char* tag;
    bool receivesNode;
};

// The factory's control tags, compared exactly.
constexpr SControlTag kControlTags[] = {
    {"numbercontrol", false},
    {"numberfield", true},
    {"stringcontrol", false},
    {"stringfield", true},
    {"formattedtextcontrol", false},
    {"formattedtextfield", true},
    {"imagecontrol", true},
    {"genericcontrol", false},
    {"buttoncontrol", false},
    {"buttonfield", true},
    {"diecontrol", false},
    {"diefield", true},
    {"tokencontrol", false},
    {"tokenfield", true},
    {"windowopencontrol", false},
    {"windowreferencecontrol", false},
    {"windowreferencefield", true},
    {"subwindow", true},
    {"windowlist", true},
    {"categoryselectioncontrol", false},
    {"scrollercontrol", false},
    {"scrollbarcontrol", false},
    {"portraitselectioncontrol", false},
    {"tokenbag", false},
    {"chatwindow", false},
    {"chatentry", false},
};

// Being a local static, the map is built on first use, so creators can be installed from other
// files' static initialisers.
std::map<std::string, ControlCreator>& creators()
{
    static std::map<std::string, ControlCreator> table;
    return table;
}

} // namespace

// For an unknown tag receivesNode is left as it was, so callers must test the result first.
bool isControlTag(const std::string& tag, bool* receivesNode)
{
    for (const SControlTag& entry : kControlTags)
    {
        if (tag == entry.tag)
        {
            if (receivesNode)
                *receivesNode = entry.receivesNode;
            return true;
        }
    }
    return false;
}

bool setControlCreator(const std::string& tag, ControlCreator creator)
{
    if (!isControlTag(tag))
        return false;
    // A null creator uninstalls the tag and still returns true; a second creator for the same tag
    // replaces the first.
    if (creator)
        creators()[tag] = creator;
    else
        creators().erase(tag);
    return true;
}

ControlCreator findControlCreator(const std::string& tag)
{
    const auto found = creators().find(tag);
    return found == creators().end() ? nullptr : found->second;
}

void clearControlCreators()
{
    creators().clear();
}

CSeam<IControlContentSource>& controlContentSourceSeam()
{
    static CSeam<IControlContentSource> seam;
    return seam;
}

std::string findControlStringResource(const std::string& name)
{
    return controlContentSourceSeam()->getStringResource(name);
}

uint32_t findTextSelectionColor()
{
    // Asks get() first because a text field may need a colour while no content source is
    // installed.
    return controlContentSourceSeam().get() ? controlContentSourceSeam()->getTextSelectionColor()
                                            : IControlContentSource::kDefaultTextSelectionColor;
}

bool findControlTemplate(const std::string& name, CDataNodePtr& definition, int& version)
{
    // A template that is found but has a null definition counts as not found, so callers can
    // dereference the definition after true.
    return controlContentSourceSeam()->findTemplate(name, definition, version) && definition;
}
