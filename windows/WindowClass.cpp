/*
 * Turns window class definitions into CWindowClass objects and keeps them by name in one registry.
 * parseDefinition decides from the merge attribute whether an element registers a class, changes
 * an existing one or removes it, and build reads the child tags into the fields. A change is made
 * by merging definition trees and building a fresh object, which then replaces the old one in the
 * registry. prepareWindowClasses is a separate later step over the registered classes, expanding
 * control templates and loading control scripts. The size methods derive window limits from the
 * fields that were read.
 */
#include "windows/WindowClass.h"

#include "base/Log.h"
#include "io/DefinitionMerge.h"
#include "render/Graphics.h"
#include "render/RenderFiles.h"
#include "script/ScriptBase.h"
#include "script/ScriptEngine.h"
#include "script/ScriptFileSource.h"
#include "windows/AnchorRecord.h"
#include "windows/ControlFactorySeam.h"

#include <lua.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace
{

std::map<std::string, std::shared_ptr<CWindowClass>>& classRegistry()
{
    // Built on first use, so the registry is ready even when called during the start-up of other
    // statics.
    static std::map<std::string, std::shared_ptr<CWindowClass>> classes;
    return classes;
}

// A decimal value of a definition, held to the coordinate range.
bool readNumber(CDataNode& element, const char* name, int32_t& out)
{
    const char* text = element.getChildTextOrAttribute(name);
    if (!text)
        return false;
    // The result tells whether the value is present, not whether it parsed: unreadable text
    // returns true and leaves out as it was, so defaults survive.
    int32_t value = 0;
    if (parseControlIntList(text, &value, 1) == 1)
        out = value;
    return true;
}

bool hasChildOrAttribute(CDataNode& element, const char* name)
{
    // Presence alone counts, whatever the value says: a nosave attribute of "false" still counts
    // as set.
    return element.getChild(name) || element.getAttribute(name);
}

// The element's text wins; empty text falls back to the attribute, and with neither the result is
// an empty string.
std::string textOrName(CDataNode& element, const char* attribute)
{
    const char* text = element.getText();
    if (text && *text)
        return text;
    const char* value = element.getAttribute(attribute);
    return value ? value : "";
}

std::vector<CDataNodePtr> childrenOf(CDataNode& element)
{
    // The position of the walk lives in the element, since nextChild is told no child. Collecting
    // the children first lets callers look things up in the element without losing their place.
    std::vector<CDataNodePtr> children;
    for (CDataNodePtr child = element.firstChild(); child; child = element.nextChild())
        children.push_back(child);
    return children;
}

// Copies the known child tags into the class and ignores the others. When a plain value tag is
// repeated, the later one overwrites the earlier.
void readClassChildren(CWindowClass& c, CDataNode& element)
{
    for (const CDataNodePtr& child : childrenOf(element))
    {
        const char* tag = child->getName();
        // Children that are not elements, or have no name, carry no setting and are passed over.
        if (!tag || !child->getElement())
            continue;
        const std::string name = tag;
        if (name == "backcolor")
        {
            const char* text = child->getText();
            // The flag is set even for an empty element, whose colour is then whatever parseColor
            // makes of an empty string.
            c.m_hasBackColor = true;
            c.m_backColor = parseColor(text ? text : "", true);
        }
        else if (name == "frame")
            c.m_frameName = textOrName(*child, "name");
        else if (name == "datasource")
            c.m_dataSource = textOrName(*child, "name");
        else if (name == "sharable")
        {
            c.m_sharable = true;
            if (const char* share = child->getChildTextOrAttribute("shareas"))
                c.m_shareName = share;
        }
        else if (name == "playercontrol")
            c.m_playerControl = true;
        else if (name == "softclose")
            c.m_softClose = true;
        else if (name == "nodelete")
            c.m_noDelete = true;
        else if (name == "nomove")
            c.m_movable = false;
        else if (name == "noclose")
            c.m_closable = false;
        else if (name == "minimize")
        {
            c.m_minimize = true;
            c.m_minimizeIcon = textOrName(*child, "icon");
        }
        else if (name == "tooltip")
        {
            // One source is taken per tooltip element, in the order field, textres, text; the
            // later ones are ignored when an earlier one is present.
            if (const char* field = child->getChildTextOrAttribute("field"))
                c.m_tooltipField = field;
            else if (const char* res = child->getChildTextOrAttribute("textres"))
                c.m_tooltipTextRes = res;
            else if (const char* text = child->getChildTextOrAttribute("text"))
                c.m_tooltipText = text;
        }
        else if (name == "placement")
        {
            if (CDataNodePtr size = child->getChild("size"))
            {
                // Set by the size element itself, so a class can have a size while a missing or
                // unreadable width keeps its default.
                c.m_hasSize = true;
                readNumber(*size, "width", c.m_defaultWidth);
                readNumber(*size, "height", c.m_defaultHeight);
            }
            if (CDataNodePtr position = child->getChild("position"))
            {
                c.m_hasPosition = true;
                readNumber(*position, "x", c.m_defaultX);
                readNumber(*position, "y", c.m_defaultY);
            }
            if (hasChildOrAttribute(*child, "nosave"))
                c.m_noSave = true;
        }
        else if (name == "margins")
        {
            if (const char* text = child->getChildTextOrAttribute("control"))
            {
                // Values not given stay 0 and negative ones are raised to 0: a list of 5 and -3
                // ends as left 5 and the other three 0.
                int32_t v[4] = {0, 0, 0, 0};
                parseControlIntList(text, v, 4);
                c.m_marginLeft = std::max(0, v[0]);
                c.m_marginTop = std::max(0, v[1]);
                c.m_marginRight = std::max(0, v[2]);
                c.m_marginBottom = std::max(0, v[3]);
            }
        }
        else if (name == "sizelimits")
        {
            if (CDataNodePtr maximum = child->getChild("maximum"))
            {
                readNumber(*maximum, "width", c.m_maximumWidth);
                readNumber(*maximum, "height", c.m_maximumHeight);
            }
            if (CDataNodePtr minimum = child->getChild("minimum"))
            {
                readNumber(*minimum, "width", c.m_minimumWidth);
                readNumber(*minimum, "height", c.m_minimumHeight);
            }
            if (CDataNodePtr dynamic = child->getChild("dynamic"))
            {
                c.m_dynamic = true;
                // The comparison is exact. A missing or different resize value leaves m_resize as
                // it was, while the class is still marked dynamic.
                const char* resize = dynamic->getChildTextOrAttribute("resize");
                if (resize && std::strcmp(resize, "vertical") == 0)
                    c.m_resize = EWindowResize::kVertical;
                else if (resize && std::strcmp(resize, "horizontal") == 0)
                    c.m_resize = EWindowResize::kHorizontal;
            }
        }
        else if (name == "script")
            registerScriptFiles(child.get());
        else if (name == "sheetdata")
        {
            // Kept as a node and not read into fields, because the templates and scripts of its
            // controls are handled later.
            c.m_sheetData = child;
            registerScriptFiles(child.get());
        }
    }
}
} // namespace

// Returns null without an element or a name attribute. It does not register the class; that is
// left to the caller.
std::shared_ptr<CWindowClass> CWindowClass::build(const CDataNodePtr& element, int version)
{
    const char* name = element ? element->getAttribute("name") : nullptr;
    if (!name)
        return nullptr;
    auto c = std::make_shared<CWindowClass>();
    c->m_name = name;
    c->m_version = version;
    // Kept whole because a later merge works on the definition tree, not on the fields read from
    // it.
    c->m_definition = element;
    readClassChildren(*c, *element);
    return c;
}

// Problems in a definition are logged with the file name and leave the registry as it was, so one
// bad element does not stop the loading of others.
void CWindowClass::parseDefinition(const CDataNodePtr& element, int version, const std::string& fileName)
{
    if (!element)
        return;
    const char* name = element->getAttribute("name");
    if (!name)
    {
        logMessage("windowclass: Must have a name attribute. File (" + fileName + ")", kLogRuleset,
                   kLogWarning);
        return;
    }
    // Without a merge attribute the definition stands on its own and replaces a class already
    // registered under the name.
    const char* merge = element->getAttribute("merge");
    if (!merge)
    {
        // The class keeps its own copy: the file's tree goes when loading ends.
        registerWindowClass(name, build(cloneDataNode(*element), version));
        return;
    }
    // The value is checked before the name is looked up, so a misspelt one is reported as such.
    // Both join and merge pass and are treated alike below.
    if (std::strcmp(merge, "join") != 0 && std::strcmp(merge, "merge") != 0 &&
        std::strcmp(merge, "delete") != 0)
    {
        logMessage(std::string("windowclass: Defined with unrecognized merge attribute value (") + merge +
                       "). Skipped. File (" + fileName + ")",
                   kLogRuleset, kLogError);
        return;
    }
    // The shared pointer keeps the old class and its definition alive to the end of this method,
    // even after the registry lets go of it.
    std::shared_ptr<CWindowClass> existing = findWindowClassShared(name);
    if (!existing)
    {
        logMessage(std::string("windowclass: Defined with a merge attribute, but the name attribute (") +
                       name + ") does not match an existing windowclass. Skipped. File (" + fileName + ")",
                   kLogRuleset, kLogError);
        return;
    }
    if (std::strcmp(merge, "delete") == 0)
    {
        // Registering null removes the entry.
        registerWindowClass(name, nullptr);
        return;
    }
    CDataNodePtr merged = mergeDefinitionNodes(kMergeWindowClass, existing->m_definition, element);
    // The rebuilt class keeps the version of the existing one, not that of the merging file, so
    // the version test in getMinimumSize gives the same answer after a merge. If either step
    // fails, the old class stays registered.
    std::shared_ptr<CWindowClass> rebuilt = merged ? build(merged, existing->m_version) : nullptr;
    if (!rebuilt)
    {
        logMessage(std::string("windowclass: Merge failed (") + name + "). File (" + fileName + ")",
                   kLogRuleset, kLogError);
        return;
    }
    registerWindowClass(name, rebuilt);
}

// An explicit minimum wins per axis; otherwise the default size counts on an axis that cannot be
// resized. For a 300 by 150 class that is dynamic with vertical resize, the width is fixed and
// gives 300, while the height falls back to 200.
void CWindowClass::getMinimumSize(int& width, int& height, bool embedded, bool panelWindow) const
{
    int w = 0;
    int h = 0;
    if (embedded)
    {
        // Embedded windows ignore the default size: 100 for a panel window of a class below
        // version 3000, otherwise 0.
        w = h = panelWindow && m_version < 3000 ? 100 : 0;
    }
    else
    {
        w = h = 200;
        if (m_hasSize)
        {
            const bool fixedWidth = !m_dynamic || m_resize == EWindowResize::kVertical;
            const bool fixedHeight = !m_dynamic || m_resize == EWindowResize::kHorizontal;
            // A default of 0 counts as not given, so the 200 stays.
            if (fixedWidth && m_defaultWidth != 0)
                w = m_defaultWidth;
            if (fixedHeight && m_defaultHeight != 0)
                h = m_defaultHeight;
        }
    }
    // Negative means no minimum was set, so an explicit 0 is respected and overrides the computed
    // value.
    width = m_minimumWidth >= 0 ? m_minimumWidth : w;
    height = m_minimumHeight >= 0 ? m_minimumHeight : h;
}

void CWindowClass::getMaximumSize(int& width, int& height, bool embedded) const
{
    // Stays -1 on an axis where neither a maximum nor a fixed default size applies. A 300 by 150
    // class that is not dynamic and sets no limits gets 300 by 150 here and from getMinimumSize,
    // so the two leave no room to resize.
    int w = -1;
    int h = -1;
    if (!embedded && m_hasSize)
    {
        if ((!m_dynamic || m_resize == EWindowResize::kVertical) && m_defaultWidth != 0)
            w = m_defaultWidth;
        if ((!m_dynamic || m_resize == EWindowResize::kHorizontal) && m_defaultHeight != 0)
            h = m_defaultHeight;
    }
    width = m_maximumWidth >= 0 ? m_maximumWidth : w;
    height = m_maximumHeight >= 0 ? m_maximumHeight : h;
}

// Replaces the sheet data with a new element in which controls whose tag names a template are
// merged with it. The order of the children is kept, and the merged result is not looked up again
// for a further template.
void CWindowClass::expandSheetDataTemplates()
{
    if (!m_sheetData)
        return;
    std::vector<CDataNodePtr> children;
    for (const CDataNodePtr& child : childrenOf(*m_sheetData))
    {
        CDataNodePtr definition;
        int version = 0;
        const char* tag = child->getName();
        if (tag && child->getElement() && findControlTemplate(tag, definition, version))
        {
            // The template is the base and the control is merged into it, the same argument order
            // as for an existing class and its change. If the merge fails, the control is kept as
            // written.
            if (CDataNodePtr merged = mergeDefinitionNodes(kMergeByElementName, definition, child))
            {
                children.push_back(merged);
                continue;
            }
        }
        children.push_back(child);
    }
    m_sheetData = makeDataNodeElement(m_sheetData->getName(), children);
}

// Loads the scripts of each control so that errors are logged and loaded files are recorded. The
// chunks are not called or kept here. Without sheet data or a script state there is nothing to do.
void CWindowClass::compileControlScripts()
{
    lua_State* L = gScriptState;
    if (!m_sheetData || !L)
        return;
    for (const CDataNodePtr& control : childrenOf(*m_sheetData))
    {
        if (!control->getElement())
            continue;
        const char* controlName = control->getAttribute("name");
        // Names inline scripts in error messages: control hp in class sheet gives "sheet:hp". A
        // script from a file uses the file name instead.
        const std::string chunkName = m_name + ":" + (controlName ? controlName : "<unnamed>");
        // getChild starts a search that nextNamedChild continues on the same control, so another
        // named lookup on control inside this loop could lose the place.
        for (CDataNodePtr script = control->getChild("script"); script; script = control->nextNamedChild())
        {
            std::string text;
            std::string chunk = chunkName;
            const char* file = script->getAttribute("file");
            if (file && *file)
            {
                const char* ruleset = script->getRulesetAttribute();
                const char* extension = script->getExtensionAttribute();
                // A file that cannot be read skips this one script; the control's other scripts
                // are still tried.
                if (!scriptFileSourceSeam()->readScriptFile(ruleset ? ruleset : "",
                                                            extension ? extension : "", file, text))
                    continue;
                chunk = file;
            }
            else
            {
                const char* own = script->getText();
                if (!own || !*own)
                    continue;
                text = own;
            }
            const int top = lua_gettop(L);
            const int status = loadScriptChunk(L, text.data(), text.size(), chunk.c_str());
            if (status == 0 && file && *file)
                recordLoadedFile(file);
            if (status != 0)
            {
                // lua_tostring gives null when the error object is neither a string nor a number.
                // The message is logged before lua_settop, since Lua may free the string once it
                // is off the stack.
                const char* message = lua_tostring(L, -1);
                logMessageSz(message ? message : "(error object is not a string)", kLogScript, kLogError);
            }
            // Drops the chunk or the error message, so the stack does not grow with the number of
            // scripts.
            lua_settop(L, top);
        }
    }
}

// The pointer is borrowed from the registry and can dangle once the class is replaced or removed.
// Code that holds on to a class should use findWindowClassShared.
CWindowClass* findWindowClass(const std::string& name)
{
    const auto found = classRegistry().find(name);
    return found == classRegistry().end() ? nullptr : found->second.get();
}

std::shared_ptr<CWindowClass> findWindowClassShared(const std::string& name)
{
    const auto found = classRegistry().find(name);
    return found == classRegistry().end() ? nullptr : found->second;
}

void registerWindowClass(const std::string& name, std::shared_ptr<CWindowClass> windowClass)
{
    if (name.empty())
        return;
    // The old entry must go first, because emplace does not overwrite an existing key. With a null
    // class the erase is all that happens, which is how a class is removed.
    classRegistry().erase(name);
    if (windowClass)
        classRegistry().emplace(name, std::move(windowClass));
}

void clearWindowClasses()
{
    classRegistry().clear();
}

void forEachWindowClass(const std::function<void(CWindowClass&)>& visit)
{
    // Visiting a copy lets the callback register or remove classes without breaking the iteration,
    // and the shared pointers keep removed ones alive until they are visited. Classes added
    // meanwhile are not visited. The order is by name, as in the map.
    std::vector<std::shared_ptr<CWindowClass>> snapshot;
    for (const auto& entry : classRegistry())
        snapshot.push_back(entry.second);
    for (const std::shared_ptr<CWindowClass>& c : snapshot)
        visit(*c);
}

void prepareWindowClasses()
{
    forEachWindowClass(
        [](CWindowClass& c)
        {
            // Must come before the scripts are loaded, since a template can bring script elements
            // of its own into the controls.
            c.expandSheetDataTemplates();
            c.compileControlScripts();
        });
}
