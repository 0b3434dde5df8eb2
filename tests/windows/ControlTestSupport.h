// A plain test control (frames and background only, a content size the test sets), its factory entry, a
// content source with templates and string resources from the test, and a fixture that builds windows
// of classes given as XML text in the real script sandbox.
#pragma once

#include "base/Globals.h"
#include "io/DataNode.h"
#include "script/ScriptBase.h"
#include "script/ScriptEngine.h"
#include "support/ScriptRunSupport.h"
#include "support/SeamRecorders.h"
#include "support/TestSupport.h"
#include "windows/ControlFactorySeam.h"
#include "windows/Cursor.h"
#include "windows/KeyboardFocus.h"
#include "windows/MouseTargetHost.h"
#include "windows/WindowClass.h"
#include "windows/WindowControl.h"
#include "windows/WindowInstance.h"

#include <lua.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

// Counts the calls it receives, so tests can check how often layout, visibility and value changes
// reach a control. It reports itself as "genericcontrol" whatever tag it was created under.
class CTestControl : public CWindowControl
{
public:
    explicit CTestControl(CWindowInstance* window) : CWindowControl(window) {}
    void draw(CGraphics& graphics, const RECT* clip) override { drawFrames(graphics, clip); }
    void getContentSize(int& width, int& height, int proposedWidth) override
    {
        // Each request is counted, also those passed on to the base class. A negative
        // m_contentWidth means that no size was set and the base class answers; otherwise both
        // stored values are returned and the proposed width has no effect.
        ++m_contentAsks;
        if (m_contentWidth < 0)
        {
            CWindowControl::getContentSize(width, height, proposedWidth);
            return;
        }
        width = m_contentWidth;
        height = m_contentHeight;
    }
    void onVisibilityChanged() override
    {
        // Counted first and then passed on, so the normal handling still takes place.
        ++m_visibilityChanges;
        CWindowControl::onVisibilityChanged();
    }
    const char* getTypeName() const override { return "genericcontrol"; }
    int m_contentWidth = -1;
    int m_contentHeight = -1;
    int m_contentAsks = 0;
    int m_visibilityChanges = 0;
    int m_valueChanges = 0;
    // Set by create when the element has a valuetype and a node was passed; otherwise it stays
    // null.
    IDataBaseValue* m_value = nullptr;
    CDataBaseNode* getDatabaseNode() override { return getBoundNode(); }
    void onValueChanged() override { ++m_valueChanges; }

    static CWindowControl* create(CWindowInstance& window, CDataNode& element, CDataBaseNode* node,
                                  int version)
    {
        auto* control = new CTestControl(&window);
        // A control whose name can't be read is deleted at once and reported as null, before its
        // other attributes are looked at.
        if (!control->readName(element, node))
        {
            delete control;
            return nullptr;
        }
        // Written as "width,height", for example "30,12". Both numbers are needed, since one alone
        // leaves the height at -1.
        if (const char* content = element.getChildText("contentsize"))
            std::sscanf(content, "%d,%d", &control->m_contentWidth, &control->m_contentHeight);
        control->parseCommonAttributes(element, version);
        // Binding needs a database node as well as the attribute, so without a node a valuetype is
        // ignored.
        if (const char* type = element.getAttribute("valuetype"); type && node)
            control->m_value = control->bindDataSource(element, node, std::atoi(type));
        return control;
    }
};

// A test control that takes the keyboard focus when its definition holds <focusable/> (while shown).
class CFocusTestControl : public CTestControl
{
public:
    using CTestControl::CTestControl;
    // Visibility is checked on each call, so hiding the control takes it out of the focus search
    // without changing m_focusable. The direction argument plays no part, as there is only this
    // one candidate.
    CWindowControl* findFocusable(bool) override { return m_focusable && m_visible ? this : nullptr; }
    void setFocus() override { takeFocus(); }
    bool m_focusable = false;

    static CWindowControl* create(CWindowInstance& window, CDataNode& element, CDataBaseNode* node,
                                  int version)
    {
        auto* control = new CFocusTestControl(&window);
        if (!control->readName(element, node))
        {
            delete control;
            return nullptr;
        }
        control->m_focusable = element.getChild("focusable") != nullptr;
        control->parseCommonAttributes(element, version);
        return control;
    }
};

// The name of the window control that holds the keyboard focus; "none" when no window control does.
inline std::string focusedControlName()
{
    // The focus may be held by nothing or by an object that isn't a window control. dynamic_cast
    // gives null in both cases, so both read as "none".
    auto* control = dynamic_cast<CWindowControl*>(getKeyboardFocusTarget());
    return control ? control->getName() : "none";
}

// Answers from two maps that a test fills before it opens the windows that need them.
class CTestContent : public IControlContentSource
{
public:
    bool findTemplate(const std::string& name, CDataNodePtr& definition, int& version) override
    {
        // On a miss the output arguments stay untouched, and only the return value tells. A
        // template that is found always counts as version 3003, whatever version the class using
        // it has.
        const auto found = m_templates.find(name);
        if (found == m_templates.end())
            return false;
        definition = found->second;
        version = 3003;
        return true;
    }
    std::string getStringResource(const std::string& name) override
    {
        const auto found = m_strings.find(name);
        // A missing string and an empty one look the same to the caller.
        return found == m_strings.end() ? std::string() : found->second;
    }
    std::map<std::string, CDataNodePtr> m_templates;
    std::map<std::string, std::string> m_strings;
};

// Builds windows from class definitions given as text; the controls are plain test controls under the
// tags "genericcontrol" and "stringfield".
class CWindowFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        // Saved so that TearDown can put it back; until then the data directory is the fixture's
        // temporary one.
        m_oldDataDir = gDataDir;
        gDataDir = m_dir.path();
        createScriptState();
        m_inputHost.emplace();
        m_inputHost->onInvalidateRect = [](const RECT&) {};
        m_inputHost->onInvalidateAll = [] {};
        // Reads m_client at the time of the call, so a test may change the client size after
        // SetUp.
        m_inputHost->onGetClientPixelRect = [this](RECT& out)
        {
            out = m_client;
            return true;
        };
        setControlCreator("genericcontrol", &CTestControl::create);
        setControlCreator("stringfield", &CTestControl::create);
        // The previous source is kept because m_content is a member and must not stay installed
        // once the fixture is gone.
        m_previousContent = controlContentSourceSeam().install(&m_content);
    }
    void TearDown() override
    {
        // Windows go first, while their classes, the script state and the input host they may use
        // are still there. The script state is closed only after everything else that was set up
        // here has been taken down.
        m_windows.clear();
        clearWindowClasses();
        clearControlCreators();
        controlContentSourceSeam().install(m_previousContent);
        resetMouseState();
        m_inputHost.reset();
        closeScriptState();
        gDataDir = m_oldDataDir;
    }

    // Registers the class written as a "windowclass" element.
    void defineClass(const std::string& xml, int version = 3003)
    {
        // A failed assertion leaves only this function, not the calling test, which then carries
        // on without the class.
        CDataNodePtr element = parseXmlText(xml.c_str(), "test.xml");
        ASSERT_TRUE(element) << xml;
        CWindowClass::parseDefinition(element, version, "test.xml");
    }

    // Opens a window of a registered class as a top-level window (or embedded, at a given rectangle).
    CWindowInstance* open(const std::string& className, bool embedded = false, RECT rect = RECT())
    {
        // m_windows owns the window, and the returned pointer stays valid while more windows are
        // opened, until the test clears the list. The rectangle counts only for embedded windows
        // and is set before initialize.
        auto window = std::make_unique<CWindowInstance>(findWindowClassShared(className));
        if (embedded)
            window->m_rect = rect;
        window->initialize(nullptr, embedded);
        m_windows.push_back(std::move(window));
        return m_windows.back().get();
    }

    static CTestControl* control(CWindowInstance* window, const std::string& name)
    {
        // The cast is unchecked, so the name must belong to a CTestControl or a class derived from
        // it. An unknown name gives null.
        return static_cast<CTestControl*>(window->findControl(name));
    }

    // Runs Lua text in the window's script scope; "" or the error text.
    std::string run(CWindowInstance* window, const std::string& text)
    {
        lua_State* L = gScriptState;
        // The stack height is noted before the scope is pushed and restored after the run, so
        // nothing that the script leaves behind piles up across calls. The error text is already a
        // std::string by then.
        const int top = lua_gettop(L);
        if (!window->pushScriptScope())
            return "no scope";
        std::string error = runScriptIn(L, text, -1);
        lua_settop(L, top);
        return error;
    }

    std::string field(CWindowInstance* window, const char* name)
    {
        lua_State* L = gScriptState;
        const int top = lua_gettop(L);
        if (!window->pushScriptScope())
            return "no scope";
        // Gives the variable as text, with "nil" for one that isn't set, so numbers and missing
        // values can be compared the same way.
        std::string value = scriptFieldText(L, -1, name);
        lua_settop(L, top);
        return value;
    }

    CTempDir m_dir;
    std::string m_oldDataDir;
    RECT m_client{0, 0, 1024, 768};
    CTestContent m_content;
    IControlContentSource* m_previousContent = nullptr;
    std::vector<std::unique_ptr<CWindowInstance>> m_windows;
    std::optional<CInputHostRecorder> m_inputHost;
};

inline RECT rectOf(int left, int top, int right, int bottom)
{
    return RECT{left, top, right, bottom};
}

// Edges in the order left, top, right, bottom. Comparing text makes a failed check print all four
// values at once.
inline std::string rectText(const RECT& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}
