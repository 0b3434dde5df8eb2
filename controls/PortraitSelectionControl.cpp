/*
 * Loads a portrait file named by a script, has the host compose it with the mask and base icons,
 * and paints the result scaled into the control. The definition supplies the icon names, so it
 * must be parsed before a file is loaded. Composition and the final activation go through the host
 * seam, and both cope with no host being installed. The remembered file name and the picture are
 * separate state: the name can change while the old picture stays.
 */
#include "controls/PortraitSelectionControl.h"

#include "base/Log.h"
#include "base/SafePath.h"
#include "controls/PortraitSelectionSeam.h"
#include "io/DataFile.h"
#include "render/Bitmap.h"
#include "render/Graphics.h"
#include "script/ScriptBinding.h"
#include "windows/ControlFactorySeam.h"

#include <lua.hpp>

#include <iterator>

namespace
{
// A portrait name is a file below the portrait folder, or "entry@pack" for an entry of a portrait pack
// there; each part must stay below its folder.
bool isSafePortraitName(const std::string& name)
{
    std::string entry;
    std::string pack;
    std::string normalised;
    // For "entry@pack" both halves must pass. The normalised text is only scratch output; the
    // caller goes on with the name as it was given.
    if (splitModulePath(name, entry, pack))
        return normaliseRelativePath(entry, normalised) && normaliseRelativePath(pack, normalised);
    return normaliseRelativePath(name, normalised);
}

int portraitSetFile(lua_State* L, CPortraitSelectionControl& c)
{
    const char* name = nullptr;
    if (!checkScriptString(L, 1, name))
        return kScriptFault;
    c.loadPortraitFile(name);
    return 0;
}

int portraitGetFile(lua_State* L, CPortraitSelectionControl& c)
{
    // An empty name means none was chosen. After a refused name this still answers the previous
    // one.
    if (c.getFile().empty())
        lua_pushnil(L);
    else
        lua_pushstring(L, c.getFile().c_str());
    return 1;
}

int portraitActivate(lua_State* L, CPortraitSelectionControl& c)
{
    // Without a host the call does nothing and raises no script error.
    IPortraitSelectionHost* host = portraitSelectionHostSeam().get();
    if (!host)
        return 0;
    // The host reads its arguments straight from the Lua stack. Only failure is passed on; the
    // script gets no return values.
    const int results = host->scriptSetPortrait(L, "activate", c.getFile());
    return results < 0 ? kScriptFault : 0;
}

const SScriptMethod kPortraitFunctions[] = {
    {"setFile", scriptEntry<controlFunction<CPortraitSelectionControl, portraitSetFile>>},
    {"getFile", scriptEntry<controlFunction<CPortraitSelectionControl, portraitGetFile>>},
    {"activate", scriptEntry<controlFunction<CPortraitSelectionControl, portraitActivate>>},
};
} // namespace

CPortraitSelectionControl::CPortraitSelectionControl(CWindowInstance* window) : CWindowControl(window)
{
    setKind(EControlKind::kPortraitSelection);
}

CPortraitSelectionControl::~CPortraitSelectionControl()
{
    m_portrait.reset();
    releaseScriptObject();
}

CWindowControl* CPortraitSelectionControl::create(CWindowInstance& window, CDataNode& element,
                                                  CDataBaseNode* node, int version)
{
    return createParsedControl<CPortraitSelectionControl>(window, element, node, version);
}

int CPortraitSelectionControl::parseDefinition(CDataNode& definition, CDataBaseNode* node, int version)
{
    if (!readName(definition, node))
        return -1;
    parseCommonAttributes(definition, version);
    // Both icons are optional; a missing element leaves its name empty, and that is what the host
    // then receives.
    if (const char* base = definition.getChildText("base"))
        m_baseIcon = base;
    if (const char* mask = definition.getChildText("mask"))
        m_maskIcon = mask;
    return 0;
}

void CPortraitSelectionControl::loadPortraitFile(const std::string& fileName)
{
    // Script names reach every client with the host's ruleset: they may only name portraits.
    if (!fileName.empty() && !isSafePortraitName(fileName))
    {
        logMessage("Refused unsafe path (" + fileName + ")", kLogScript, kLogWarning);
        return;
    }
    // Stored before the file is opened, so getFile and activate use the new name even when its
    // picture cannot be shown.
    m_file = fileName;
    CDataFilePtr file = openPortraitDataFile(fileName, false);
    if (!file)
        return;
    // The decoded image lives only for this call; the control keeps just the composed picture.
    CBitmap image;
    if (!image.loadFromMemory(file->getBuffer(), file->getSize(), false, fileName))
        return;
    IPortraitSelectionHost* host = portraitSelectionHostSeam().get();
    // With no host, or when the host composes nothing, the old picture is dropped and draw paints
    // nothing.
    m_portrait = host ? host->composePortrait(image, m_maskIcon, m_baseIcon) : nullptr;
    invalidateWindow();
}

void CPortraitSelectionControl::draw(CGraphics& graphics, const RECT* clip)
{
    if (!m_portrait)
        return;
    RECT desktop;
    getControlRectOnDesktop(desktop);
    float scale = 1;
    int dx = 0;
    int dy = 0;
    // The offsets are relative to the control's corner, so they are added to its desktop position
    // below.
    m_portrait->fitScaleAndOffset(rectWidth(m_rect), rectHeight(m_rect), scale, dx, dy);
    graphics.drawBitmapScaled(m_portrait.get(), desktop.left + dx, desktop.top + dy, scale, 0xffffffff, clip);
}

void CPortraitSelectionControl::registerScriptMethods(lua_State* L)
{
    CWindowControl::registerScriptMethods(L);
    addScriptMethods(L, kPortraitFunctions, int(std::size(kPortraitFunctions)));
}

void CPortraitSelectionControl::unregisterScriptMethods(lua_State* L)
{
    CWindowControl::unregisterScriptMethods(L);
    removeScriptMethods(L, kPortraitFunctions, int(std::size(kPortraitFunctions)));
}
