/*
 * Runs Debug.console and Debug.chat from Lua and compares the logged line with the exact text
 * expected. The fixture starts a state and keeps its script environment on the stack; a test
 * stores userdata there under a name, and the script text then reads it by that name. The cases
 * cover plain values, tables, userdata with and without a live object, database nodes and widgets.
 */
#include "support/ScriptTestSupport.h"

#include "app/DebugManager.h"
#include "database/DataBaseManager.h"
#include "database/DataBaseNode.h"
#include "render/Widget.h"

namespace
{
// Only the address matters: it stands in for an object, and its value is not read.
int gNodeMarker = 0;
void nodeDetail(std::string& out, void* object, lua_State*)
{
    // Comparing addresses shows that the dump hands over the very pointer that was pushed; any
    // other object gives "?" and the case fails.
    out += object == &gNodeMarker ? "charsheet.id-00001@module" : "?";
}

class DebugPackage : public CScriptStateTest
{
protected:
    void SetUp() override
    {
        CScriptStateTest::SetUp();
        L = startState();
        publishScriptPackages();
        pushEnvironment();
        // An absolute stack index, so it still names the environment when values are pushed above
        // it. Whatever pops the stack must stop short of this slot.
        env = lua_gettop(L);
    }

    void TearDown() override { CScriptStateTest::TearDown(); }

    // The one Runtime Notice line that Debug.console logged for the script.
    std::string console(const std::string& script)
    {
        CLogCapture log;
        EXPECT_EQ(run(script, env), "");
        // Tells a script that logged nothing from one that logged an empty line, as
        // Debug.console() does.
        std::string found = "(nothing logged)";
        for (const std::string& line : log.lines())
        {
            if (line.rfind("Runtime Notice: ", 0) == 0)
            {
                // 16 is the length of "Runtime Notice: ". The loop goes on after a match, so with
                // several notices the last one counts.
                found = line.substr(16);
            }
        }
        return found;
    }

    lua_State* L = nullptr;
    int env = 0;
};
} // namespace

TEST_F(DebugPackage, ConsoleDumpFormats)
{
    pushObjectUserdata(L, "testnode", &gNodeMarker);
    lua_setfield(L, env, "node");
    pushObjectUserdata(L, "stringcontrol", nullptr);
    lua_setfield(L, env, "deadcontrol");
    // A bare block without a metatable has no type name to show, hence "qm unk" below.
    lua_newuserdata(L, 3);
    lua_setfield(L, env, "foreign");
    setScriptDumpDetail("testnode", nodeDetail);
    struct Case
    {
        const char* call;
        const char* text;
    };
    const Case cases[] = {
        {"Debug.console(true, 3, 'x', nil)", "bTRUE | #3 | s'x' | nil"},
        {"Debug.console()", ""},
        {"Debug.console(false, 0.5, 1234567, 1e-05, -2)", "bFALSE | #0.5 | #1.23457e+06 | #1e-05 | #-2"},
        {"Debug.console({ a = 1 })", "{ s'a' = #1 }"},
        {"Debug.console({})", "{  }"},
        {"Debug.console({ { 'x' } })", "{ #1 = { #1 = s'x' } }"},
        {"Debug.console(print, 1)", "fn | #1"},
        {"Debug.console(node)", "testnode = { charsheet.id-00001@module }"},
        {"Debug.console(deadcontrol, foreign)", "stringcontrol = {  } | qm unk"},
        {"Debug.console(Debug)", "Debug = {  }"},
        {"local t = {}; t.me = t; Debug.console(t)", "{ s'me' = { ... } }"},
        {"Debug.console('a|b', \"it's\")", "s'a|b' | s'it's'"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(console(c.call), c.text) << c.call;
    }
    int light = 0;
    lua_pushlightuserdata(L, &light);
    std::string out;
    dumpScriptValue(out, L, -1);
    // One past the top is a valid index to ask about but holds no value. Both dumps append to the
    // same string, so the expected text is "lightuserdata" and "none" run together.
    dumpScriptValue(out, L, lua_gettop(L) + 1);
    EXPECT_EQ(out, "lightuserdatanone");
}

TEST_F(DebugPackage, NodeFacesDumpTheirFullPath)
{
    CDataBaseNode* sheet = gCampaignRoot->createChild("charsheet", 0, 0);
    ASSERT_NE(sheet, nullptr);
    CDataBaseNode* entry = sheet->createChild("id-00001", 0, 0);
    pushObjectUserdata(L, "databasenode", entry);
    lua_setfield(L, env, "node");
    EXPECT_EQ(console("Debug.console(node)"), "databasenode = { charsheet.id-00001 }");
    // The node hangs under the global campaign root, so it is taken out again here.
    sheet->remove(ERemoveFlags::Force, 0);
}

// With a chat window the line goes there instead (the chat's own tests show it).
TEST_F(DebugPackage, ChatWithoutAChatWindowLogs)
{
    EXPECT_EQ(console("Debug.chat('no chat window', 1)"), "s'no chat window' | #1");
}

namespace
{
class CWidgetOwner : public CWidgetContainer
{
public:
    void ownerRedraw() override {}
};
} // namespace

TEST_F(DebugPackage, WidgetFacesDumpNameContentAndRectangle)
{
    CWidgetOwner owner;
    CTextWidget* text = owner.createTextWidget();
    text->setName("label");
    text->setText("Hello");
    text->setPlacement(kWidgetTop, 3, -4);
    CBitmapWidget* bitmap = owner.createBitmapWidget();
    bitmap->setName("marker");
    bitmap->setBitmapByName("nosuchicon");
    // The text has a position but no size (3,-4,0,0), the bitmap a size but no position
    // (0,0,16,8), so swapped pairs would show.
    bitmap->setExplicitSize(true, 16, 8);
    text->pushScriptObject();
    lua_setfield(L, env, "text");
    bitmap->pushScriptObject();
    lua_setfield(L, env, "bitmap");
    EXPECT_EQ(console("Debug.console(text)"),
              "textwidget = { name = s'label', text = s'Hello', x,y,w,h = 3,-4,0,0 }");
    EXPECT_EQ(console("Debug.console(bitmap)"),
              "bitmapwidget = { name = s'marker', bitmap = s'nosuchicon', x,y,w,h = 0,0,16,8 }");
    // The environment still holds the userdata after its widget is destroyed, so the next dump
    // must manage with the type name alone.
    owner.destroyAllWidgets();
    EXPECT_EQ(console("Debug.console(text)"), "textwidget = {  }") << "a dead widget has no details";
}
