/*
 * Builds the surroundings that window classes need, then parses the classes from the ruleset's XML
 * and prepares them; unload takes it all down again. The two frames are held in file-wide pointers
 * because the frame lookup is a plain function without access to the object, so all instances
 * share them and only one should be loaded at a time.
 */
#include "support/AnchoredRuleset.h"

#include "base/Util.h"
#include "io/DataNode.h"
#include "render/Frame.h"
#include "render/RenderFiles.h"
#include "script/ScriptEngine.h"
#include "support/RenderFixtures.h"
#include "windows/WindowClass.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace
{
std::unique_ptr<CBitmapFrame> gSheetFrame;
std::unique_ptr<CBitmapFrame> gBoxFrame;

CBitmapFrame* findRulesetFrame(const std::string& name)
{
    // Hands out a pointer that gSheetFrame or gBoxFrame still owns, so it is valid only until
    // unload; any other name gives null.
    return name == "sheetframe" ? gSheetFrame.get() : name == "box" ? gBoxFrame.get() : nullptr;
}
} // namespace

void CAnchoredRulesetContent::load()
{
    createScriptState();
    m_inputHost.emplace();
    m_inputHost->onInvalidateRect = [](const RECT&) {};
    m_inputHost->onInvalidateAll = [] {};
    m_inputHost->onGetClientPixelRect = [](RECT& out)
    {
        out = RECT{0, 0, 640, 480};
        return true;
    };
    gSheetFrame = makeTestFrame("sheetframe", 0xffa08040, 0xff203040);
    gBoxFrame = makeTestFrame("box", 0xffe0e0e0, 0xff3060c0);
    m_render.emplace();
    m_render->onFindFrame = findRulesetFrame;
    std::ifstream in(std::string(QM_SOURCE_DIR) + "/data/test/anchored/base.xml", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    CDataNodePtr root = parseXmlText(text.str().c_str(), "base.xml");
    // A failed assertion returns from load alone, so what was set up before it remains until
    // unload.
    ASSERT_TRUE(root);
    const int version = parseVersion(root->getAttribute("version"));
    // nextNamedChild takes no name: it carries on the search that getChild began on the same root.
    for (CDataNodePtr child = root->getChild("windowclass"); child; child = root->nextNamedChild())
        CWindowClass::parseDefinition(child, version, "base.xml");
    prepareWindowClasses();
}

void CAnchoredRulesetContent::unload()
{
    // The classes go while the render services still stand, and those go before the frames their
    // lookup points to.
    clearWindowClasses();
    m_render.reset();
    gSheetFrame.reset();
    gBoxFrame.reset();
    resetMouseState();
    m_inputHost.reset();
    closeScriptState();
}
