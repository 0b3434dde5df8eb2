/*
 * Sets up and takes down the state that control tests share, and opens a window from XML text. The
 * data choice is remembered in m_campaign, so that stopControls undoes the campaign's part only
 * when startControls did it.
 */
#include "support/ControlShotFixture.h"

#include "base/Globals.h"
#include "database/DataBaseManager.h"
#include "render/ResourceTable.h"
#include "script/ScriptEngine.h"
#include "windows/ControlFactorySeam.h"
#include "windows/KeyboardFocus.h"
#include "windows/MouseTarget.h"
#include "windows/WindowClass.h"
#include "windows/WindowInstance.h"

void CControlShotFixture::startControls(int width, int height, EShotData data)
{
    m_campaign = data == EShotData::Campaign;
    if (m_campaign)
    {
        attach(width, height);
        // Kept so that stopControls can put it back; the database is cleared only after the switch
        // to the test's folder.
        m_oldDataDir = gDataDir;
        gDataDir = m_dir.path();
    }
    createScriptState();
    m_inputHost.emplace();
    m_inputHost->onInvalidateRect = [](const RECT&) {};
    m_inputHost->onInvalidateAll = [] {};
    // The size is captured by value because the callback is called after startControls has
    // returned.
    m_inputHost->onGetClientPixelRect = [width, height](RECT& out)
    {
        out = RECT{0, 0, width, height};
        return true;
    };
    if (m_campaign)
        clearDatabase();
}

void CControlShotFixture::stopControls()
{
    clearKeyboardFocus();
    // The window goes before the classes and control creators it was made from.
    m_window.reset();
    clearWindowClasses();
    clearControlCreators();
    clearTestState();
    gResourceTable.clear();
    if (m_campaign)
        clearDatabase();
    resetMouseState();
    m_inputHost.reset();
    closeScriptState();
    // Only a campaign saved the old folder; without the check, gDataDir would be overwritten with
    // a value never saved.
    if (m_campaign)
        gDataDir = m_oldDataDir;
}

std::unique_ptr<CWindowInstance> openTestWindowClass(const char* xml)
{
    CDataNodePtr element = parseXmlText(xml, "test.xml");
    if (!element)
        return nullptr;
    CWindowClass::parseDefinition(element, 3003, "test.xml");
    // The lookup uses the fixed name "w", so the XML has to define a class of that name.
    auto window = std::make_unique<CWindowInstance>(findWindowClassShared("w"));
    window->initialize(nullptr, false);
    return window;
}
