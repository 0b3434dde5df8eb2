// What the window's control factory needs from the controls subsystem: the concrete control class of
// each control tag, and the ruleset's control templates. The controls subsystem fills both from app/;
// a tag whose control class is not installed, or an unknown tag without a template, makes no control.
#pragma once

#include "base/Seam.h"
#include "io/DataNode.h"

#include <cstdint>
#include <string>
#include <type_traits>

class CDataBaseNode;
class CWindowControl;
class CWindowInstance;

// Constructs the control of a tag for its window and runs its definition reader (element, node or none,
// definition version); none when the reader refused the definition (the creator deletes what it made).
using ControlCreator = CWindowControl* (*)(CWindowInstance& window, CDataNode& element, CDataBaseNode* node,
                                           int version);

// Whether the tag is one of the factory's control tags, and whether its control receives the window's
// node ("...field" tags, "imagecontrol", "subwindow", "windowlist").
bool isControlTag(const std::string& tag, bool* receivesNode = nullptr);
// Installs the control class of a factory tag; false (and nothing installed) for any other tag.
bool setControlCreator(const std::string& tag, ControlCreator creator);
ControlCreator findControlCreator(const std::string& tag);
// The creator of a concrete control: a new control of the class reads its definition, and one whose
// definition is refused (parseDefinition answers false, or an int other than 0) is deleted.
template <class TControl>
CWindowControl* createParsedControl(CWindowInstance& window, CDataNode& element, CDataBaseNode* node,
                                    int version)
{
    auto* control = new TControl(&window);
    const auto result = control->parseDefinition(element, node, version);
    bool parsed = false;
    if constexpr (std::is_same_v<decltype(result), const bool>)
        parsed = result;
    else
        parsed = result == 0;
    if (!parsed)
    {
        delete control;
        return nullptr;
    }
    return control;
}
void clearControlCreators();

// The ruleset content that control definitions refer to by name: templates and string resources.
class IControlContentSource
{
public:
    virtual ~IControlContentSource() = default;
    // The registered template's definition (already merged with the template it is based on) and the
    // version it was defined with; false when no template of that name is registered.
    virtual bool findTemplate(const std::string& name, CDataNodePtr& definition, int& version) = 0;
    virtual std::string getStringResource(const std::string& name) = 0;
    // The ruleset's selection colour of text fields (0xAABBGGRR).
    virtual uint32_t getTextSelectionColor() { return kDefaultTextSelectionColor; }

    // Translucent white, when no ruleset gives a selection colour.
    static constexpr uint32_t kDefaultTextSelectionColor = 0xc0ffffff;
};
CSeam<IControlContentSource>& controlContentSourceSeam();
bool findControlTemplate(const std::string& name, CDataNodePtr& definition, int& version);
std::string findControlStringResource(const std::string& name);
uint32_t findTextSelectionColor();
