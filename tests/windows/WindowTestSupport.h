// Windows opened on the desktop's window stack in the real script sandbox: a recorder that scripts and
// test controls write their steps to, an icon host, and the desktop's "Interface" package whose window
// events tests can hand handlers to.
#pragma once

#include "render/Bitmap.h"
#include "support/ScriptRunSupport.h"
#include "windows/ControlTestSupport.h"
#include "windows/WindowStack.h"

#include <string>
#include <vector>

// Steps recorded by scripts (record("text")) and by test controls, in order.
inline std::vector<std::string>& recordedSteps()
{
    static std::vector<std::string> steps;
    return steps;
}

// A test control that records the window's init passes.
class CInitRecordingControl : public CTestControl
{
public:
    using CTestControl::CTestControl;
    void onBeforeWindowInit() override { recordedSteps().push_back(getName() + ".before"); }
    void onAfterWindowInit() override { recordedSteps().push_back(getName() + ".after"); }
    static CWindowControl* create(CWindowInstance& window, CDataNode& element, CDataBaseNode* node,
                                  int version)
    {
        auto* control = new CInitRecordingControl(&window);
        if (!control->readName(element, node))
        {
            delete control;
            return nullptr;
        }
        control->parseCommonAttributes(element, version);
        return control;
    }
};

class CTestWindowHost : public IWindowStackHost
{
public:
    CBitmap* findIcon(const std::string& name) override
    {
        const auto found = m_icons.find(name);
        return found == m_icons.end() ? nullptr : found->second;
    }
    uint32_t desktopTint() override { return 0xffffffff; }
    std::map<std::string, CBitmap*> m_icons;
};

class CWindowStackFixture : public CWindowFixture
{
protected:
    void SetUp() override
    {
        CWindowFixture::SetUp();
        recordedSteps().clear();
        gWindowStack.clearSavedState();
        setControlCreator("buttoncontrol", &CInitRecordingControl::create);
        m_previousHost = windowStackHostSeam().install(&m_host);
        lua_State* L = gScriptState;
        lua_pushlightuserdata(L, gSandboxEnvKey);
        lua_rawget(L, LUA_REGISTRYINDEX);
        lua_pushcfunction(L, record);
        lua_setfield(L, -2, "record");
        lua_pop(L, 1);
    }
    void TearDown() override
    {
        gWindowStack.closeAllWindows();
        gWindowStack.clearSavedState();
        gWindowStack.shutdownScript();
        windowStackHostSeam().install(m_previousHost);
        CWindowFixture::TearDown();
    }

    // Opens a window of the class on the desktop, bound to the record path (unbound when empty).
    CWindowInstance* openWindow(const std::string& className, const std::string& path = "")
    {
        return gWindowStack.openWindowByPath(className, path);
    }

    // Publishes the desktop's "Interface" package, whose events tests can hand handlers to.
    void publishInterface() { gWindowStack.publishScriptPackage(); }

    // Runs Lua text in the sandbox, as package scripts run; "" or the error text.
    static std::string runInSandbox(const std::string& text)
    {
        return runInScriptSandbox(gScriptState, text);
    }

    static std::string steps()
    {
        std::string out;
        for (const std::string& step : recordedSteps())
            out += (out.empty() ? "" : " ") + step;
        return out;
    }

    CTestWindowHost m_host;
    IWindowStackHost* m_previousHost = nullptr;

private:
    static int record(lua_State* L)
    {
        recordedSteps().push_back(luaL_checkstring(L, 1));
        return 0;
    }
};
