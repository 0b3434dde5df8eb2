// Node events on the node's own script face, in a real script state: order against the path handlers,
// arguments, the recursion guard of "onUpdate" and the face of a removed node.
#include "DataBaseTestSupport.h"

#include "base/Globals.h"
#include "script/ScriptEngine.h"
#include "support/ScriptRunSupport.h"
#include "support/TestSupport.h"

#include <lua.hpp>

namespace
{
// Runs node event handlers written in Lua and checks what fires, in which order and how often. The
// fixture creates a script state and an environment table that holds mark, setText and the nodes a
// test binds by name. Handlers report through mark, which appends to the fixture's list; a test
// may let its path recorder write to the same list, so that the order between both kinds of
// handler shows. A plain Lua C function cannot reach the fixture, so this pointer links the two
// from set-up until the start of tear-down.
std::vector<std::string>* gMarks = nullptr;

// mark(text): records the text in the test's list.
int luaMark(lua_State* L)
{
    // lua_isstring accepts numbers as well, so a script may mark a count without converting it.
    // Without a list the call does nothing.
    if (gMarks && lua_isstring(L, 1))
        gMarks->push_back(lua_tostring(L, 1));
    return 0;
}

// setText(node, text): sets a string node as a script would, notifying once.
int luaSetText(lua_State* L)
{
    auto* node = static_cast<CDataBaseNode*>(getUserdataObject(L, 1));
    const char* text = lua_tostring(L, 2);
    // The node is null when the script's object has outlived it, and the text is null when the
    // argument is neither a string nor a number. Such calls are ignored, as is a node of another
    // type.
    if (node && text && node->getValueType() == kValueString)
    {
        auto* value = static_cast<CStringValue*>(node->getValue());
        // The change is stored first and announced in a separate step, and only if setValue
        // returned true.
        if (value->setValue(text, false))
            value->notifyChanged(0, kNotifyDefault);
    }
    return 0;
}

class NodeScriptEvents : public CDataBaseTest
{
protected:
    void SetUp() override
    {
        CDataBaseTest::SetUp();
        m_oldDataDir = gDataDir;
        // Set before the script state is created, so that whatever reads it during that start
        // already gets the temporary directory.
        gDataDir = m_dir.path();
        createScriptState();
        L = gScriptState;
        gMarks = &marks;
        lua_newtable(L);
        setSandboxMetatable(L);
        lua_pushcfunction(L, luaMark);
        lua_setfield(L, -2, "mark");
        lua_pushcfunction(L, luaSetText);
        lua_setfield(L, -2, "setText");
        // The environment table stays on the stack for the whole test and is addressed by this
        // index. Tests have to pop what they push, while pushes above it do not move it.
        m_env = lua_gettop(L);
    }
    void TearDown() override
    {
        // Cleared first, so that a handler which still fires during the reset writes nothing into
        // the list.
        gMarks = nullptr;
        resetAll(); // faces go while the state lives
        closeScriptState();
        gDataDir = m_oldDataDir;
        CDataBaseTest::TearDown();
    }
    void bind(const char* name, CDataBaseNode* node)
    {
        // Pushing the script object is what gives the node a face. Setting the field pops it
        // again, so the stack keeps its height.
        node->pushScriptObject();
        lua_setfield(L, m_env, name);
    }
    // A failed assertion here leaves only this helper; the calling test runs on.
    void run(const std::string& text) { ASSERT_EQ(runScriptIn(L, text, m_env), ""); }

    CTempDir m_dir;
    std::string m_oldDataDir;
    lua_State* L = nullptr;
    int m_env = 0;
    std::vector<std::string> marks;
};

TEST_F(NodeScriptEvents, FaceEventsFireBeforePathHandlersWithTheirArguments)
{
    CDataBaseNode* parent = make("p");
    bind("parent", parent);
    run("parent.onChildAdded = function(p, c) mark('face onChildAdded ' .. type(p) .. ' ' .. type(c)) end\n"
        "parent.onChildUpdate = function(p, changed) mark('face onChildUpdate ' .. tostring(changed)) end");
    CEventRecorder recorder;
    recorder.onEvent = [&](ENodeEvent event, CDataBaseNode* node)
    { marks.push_back(std::string("path ") + nodeEventName(event) + " " + node->getFullPath(true)); };
    // The mark with an empty path is the campaign root, which hears of the change before p does.
    // On p itself the face comes before the path handlers, both for the added child and for the
    // child update.
    parent->createChild("c", kValueNumber, kNotifyDefault);
    EXPECT_EQ(marks, (std::vector<std::string>{"face onChildAdded databasenode databasenode",
                                               "path onChildAdded p", "path onAdd p.c", "path onChildUpdate ",
                                               "face onChildUpdate true", "path onChildUpdate p"}));
}

TEST_F(NodeScriptEvents, RecursiveOnUpdateIsStoppedOnceWithAWarning)
{
    CDataBaseNode* node = make("a.b", kValueString);
    bind("node", node);
    run("count = 0\n"
        "node.onUpdate = function(n) count = count + 1; setText(n, 'again' .. count) end");
    CEventRecorder recorder;
    CLogCapture log;
    // The handler sets count to 1 and stores again1, which would call it again. That inner call is
    // refused with the warning, so the count stays 1 and the node keeps again1.
    setString(node, "x");
    lua_getfield(L, m_env, "count");
    EXPECT_EQ(lua_tonumber(L, -1), 1);
    lua_pop(L, 1);
    EXPECT_EQ(static_cast<CStringValue*>(node->getValue())->getValue(), "again1");
    size_t warnings = 0;
    for (const std::string& line : log.lines())
        warnings += line == "Script Warning: onUpdate: Recursive node event or call terminated (a.b)";
    EXPECT_EQ(warnings, 1u);
    EXPECT_EQ(recorder.count("onUpdate a.b"), 2u); // path handlers are not guarded
    setString(node, "later");                      // the guard was left
    lua_getfield(L, m_env, "count");
    EXPECT_EQ(lua_tonumber(L, -1), 2);
    lua_pop(L, 1);
}

TEST_F(NodeScriptEvents, RemovedNodeLosesItsFaceAndFiresOnDeleteFirst)
{
    CDataBaseNode* node = make("gone.child");
    bind("node", node);
    run("node.onDelete = function(n) mark('face onDelete') end");
    node->remove(ERemoveFlags::None, kNotifyDefault);
    EXPECT_EQ(marks, (std::vector<std::string>{"face onDelete"}));
    lua_getfield(L, m_env, "node");
    // The script still holds its userdata, but no node stands behind it any more.
    EXPECT_EQ(getUserdataObject(L, -1), nullptr);
    lua_pop(L, 1);
}

TEST_F(NodeScriptEvents, NodeWithoutFaceStillReachesPathHandlers)
{
    CDataBaseNode* node = make("plain", kValueNumber);
    CEventRecorder recorder;
    setNumber(node, 4);
    EXPECT_EQ(recorder.count("onUpdate plain"), 1u);
    // Firing an event must not give a face to a node that no script has asked for.
    EXPECT_FALSE(node->hasScriptFace());
}
} // namespace
