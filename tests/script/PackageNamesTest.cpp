// Pins the function names of every published script package and script object against the lists in
// package-names/: rulesets call them by name, so a renamed or lost function must fail here.
#include "support/ScriptTestSupport.h"

#include "chat/ChatEntryBox.h"
#include "chat/ChatWindow.h"
#include "chat/CommManager.h"
#include "chat/DieControl.h"
#include "chat/DragDropToken.h"
#include "content/ModuleManager.h"
#include "controls/StringControl.h"
#include "controls/WindowListControl.h"
#include "controls/WindowOpenControl.h"
#include "database/DBPackage.h"
#include "database/DataBaseManager.h"
#include "images/ImageControl.h"
#include "images/TokenControl.h"
#include "images/TokenInstance.h"
#include "images/TokenLayer.h"
#include "images/TokenPackage.h"
#include "network/IdentityManager.h"
#include "protocol/NetUser.h"
#include "render/Widget.h"
#include "windows/Cursor.h"
#include "windows/WindowControl.h"
#include "windows/WindowStack.h"

#include <algorithm>
#include <fstream>
#include <vector>

namespace
{
// A minimal script object that can own widgets, so chunks have something to call `addBitmapWidget`
// and `addTextWidget` on. Registration is forwarded to `CWidgetContainer` and adds nothing here,
// so the "widgetowner" list pins the container's functions, not this test class's.
class CNamesOwner : public CScriptBase, public CWidgetContainer
{
public:
    CNamesOwner() : CScriptBase("widgetowner") { setScriptOwner(this); }
    // The fixture's TearDown has already made both calls by the time this runs, so they must stay
    // harmless when repeated. Widgets go before the script object that owns them.
    ~CNamesOwner() override
    {
        destroyAllWidgets();
        destroyScriptObject();
    }
    void registerScriptMethods(lua_State* L) override { CWidgetContainer::registerScriptMethods(L); }
    void unregisterScriptMethods(lua_State* L) override { CWidgetContainer::unregisterScriptMethods(L); }
    void ownerRedraw() override {}
};

// A file that cannot be opened gives an empty list rather than an error, so callers must assert
// that the result is not empty. Blank lines are skipped, but other lines are taken whole: a
// trailing space becomes part of the name.
std::vector<std::string> readNameList(const std::string& face)
{
    std::ifstream file(std::string(QM_SOURCE_DIR) + "/tests/script/package-names/" + face + ".txt");
    std::vector<std::string> names;
    for (std::string line; std::getline(file, line);)
    {
        if (!line.empty())
            names.push_back(line);
    }
    return names;
}

// The sorted names of the functions in the method table of the face in the environment's field.
std::vector<std::string> faceFunctionNames(lua_State* L, int env, const char* field)
{
    std::vector<std::string> names;
    lua_getfield(L, env, field);
    // `lua_getmetatable` pushes nothing when there is no metatable, hence the pops inside the
    // branch. A nil field, such as a package that was not published, ends here with an empty list
    // and then fails the comparison.
    if (lua_getmetatable(L, -1))
    {
        lua_getfield(L, -1, "__index");
        if (lua_istable(L, -1))
        {
            lua_pushnil(L);
            while (lua_next(L, -2) != 0)
            {
                // The key's type is tested before `lua_tostring`, which would turn a numeric key
                // into a string in place and confuse the following `lua_next`.
                if (lua_type(L, -2) == LUA_TSTRING && lua_isfunction(L, -1))
                    names.push_back(lua_tostring(L, -2));
                // Pops the value only; the key stays on the stack because `lua_next` continues
                // from it.
                lua_pop(L, 1);
            }
        }
        lua_pop(L, 2);
    }
    lua_pop(L, 1);
    // `lua_next` visits keys in no defined order, so both sides of each comparison are sorted.
    std::sort(names.begin(), names.end());
    return names;
}

class PackageNames : public CScriptStateTest
{
protected:
    void SetUp() override
    {
        CScriptStateTest::SetUp();
        clearDatabase();
        CNetManager::setHasSession(true);
        L = startState(kNetModeHost);
        publishScriptPackages();
        pushEnvironment();
        // An absolute index, which stays valid as later calls push and pop above it. The
        // environment remains on the stack for the whole test.
        env = lua_gettop(L);
        owner.pushScriptObject();
        lua_setfield(L, env, "owner");
    }

    // The database, cursor, window stack, modules and identities are shared by the whole process,
    // so whatever is left in them would reach the next test. Script objects are released before
    // the base class's TearDown.
    void TearDown() override
    {
        owner.destroyAllWidgets();
        owner.destroyScriptObject();
        gDBPackage.shutdownScript();
        mouseCursor().shutdownScript();
        gWindowStack.shutdownScript();
        CModuleManager::reset(false);
        gIdentityManager.clear();
        CScriptStateTest::TearDown();
        clearDatabase();
        CNetManager::setHasSession(false);
    }

    std::vector<std::string> functionNames(const char* field) { return faceFunctionNames(L, env, field); }

    // Constructed with the fixture, before SetUp has started a Lua state; its face is first pushed
    // in SetUp.
    CNamesOwner owner;
    lua_State* L = nullptr;
    int env = 0;
};
} // namespace

TEST_F(PackageNames, EveryPublishedFunctionNameIsPinned)
{
    // Puts each face in a field of the environment, where `functionNames` looks it up. Node and
    // widget faces exist only on live instances, so one of each is created.
    ASSERT_EQ(run("db, input, debug, extension = DB, Input, Debug, Extension\n"
                  "interface, module, user = Interface, Module, User\n"
                  "node = DB.createNode('names')\n"
                  "bitmapwidget = owner.addBitmapWidget()\n"
                  "textwidget = owner.addTextWidget()\n"
                  "widgetowner = owner",
                  env),
              "");
    ASSERT_EQ(run("comm = Comm", env), "");
    ASSERT_EQ(run("token = Token", env), "");
    // List file and the environment field that holds a face of that kind.
    const std::pair<const char*, const char*> faces[] = {
        {"DB", "db"},
        {"Input", "input"},
        {"Interface", "interface"},
        {"Debug", "debug"},
        {"Extension", "extension"},
        {"Module", "module"},
        {"User", "user"},
        {"Comm", "comm"},
        {"Token", "token"},
        {"databasenode", "node"},
        {"bitmapwidget", "bitmapwidget"},
        {"textwidget", "textwidget"},
        {"widgetowner", "widgetowner"},
    };
    for (const auto& [list, field] : faces)
    {
        std::vector<std::string> pinned = readNameList(list);
        // Without this check an empty list would equal a face with no functions, and the test
        // would pass without pinning anything.
        ASSERT_FALSE(pinned.empty()) << "package-names/" << list << ".txt is missing";
        std::sort(pinned.begin(), pinned.end());
        // Compares whole lists, so an added function fails just as a lost or renamed one does
        // until its list file is updated. EXPECT lets the remaining faces still be reported.
        EXPECT_EQ(functionNames(field), pinned) << list;
    }
    // The controls' own functions, from the tables their faces are built from.
    using MethodTable = const SScriptMethod* (*)(int&);
    // Each function returns the first entry of its table and writes the number of entries to its
    // argument, so no control has to be built.
    const std::pair<const char*, MethodTable> controls[] = {
        {"windowcontrol", &controlScriptMethods},
        {"textfield", &ITextField::textFieldScriptMethods},
        {"stringcontrol", &CStringControl::stringControlScriptMethods},
        {"windowreferencecontrol", &CWindowOpenControl::scriptMethods},
        {"windowlist", &CWindowListControl::windowListScriptMethods},
        {"chatwindow", &CChatWindow::chatWindowScriptMethods},
        {"chatentry", &CChatEntryBox::chatEntryScriptMethods},
        {"dragdata", &CDragDropToken::dragDataScriptMethods},
        {"imagecontrol", &imageControlScriptMethods},
        {"diecontrol", &CDieControl::dieControlScriptMethods},
        {"tokeninstance", &CTokenInstance::tokenInstanceScriptMethods},
        {"imagecontrol_tokens", &CTokenLayer::tokenLayerScriptMethods},
        {"tokencontrol", &CTokenControl::tokenControlScriptMethods},
    };
    for (const auto& [list, table] : controls)
    {
        int count = 0;
        const SScriptMethod* methods = table(count);
        std::vector<std::string> control;
        // Unlike the keys of a Lua table, a name entered twice here is kept twice, and so fails
        // against a list that holds it once.
        for (int i = 0; i < count; ++i)
            control.push_back(methods[i].name);
        std::sort(control.begin(), control.end());
        std::vector<std::string> pinned = readNameList(list);
        ASSERT_FALSE(pinned.empty()) << "package-names/" << list << ".txt is missing";
        std::sort(pinned.begin(), pinned.end());
        EXPECT_EQ(control, pinned) << list;
    }
}

// tostring on a system object printed "userdata: 0x..." (a heap address); a destroyed face too.
TEST_F(PackageNames, FacesPrintTheirTypeWithoutAnAddress)
{
    // The widget is printed before and after `destroy()`, since the script can still hold the face
    // of a destroyed object. Comparing the joined text exactly catches an address in any of the
    // seven results.
    ASSERT_EQ(run("node = DB.createNode('printed')\n"
                  "w = owner.addBitmapWidget()\n"
                  "live = tostring(w)\n"
                  "w.destroy()\n"
                  "dead = tostring(w)\n"
                  "all = table.concat({tostring(DB), tostring(Input), tostring(Debug), tostring(node),\n"
                  "                    tostring(owner), live, dead}, ' ')",
                  env),
              "");
    EXPECT_EQ(scriptFieldText(L, env, "all"),
              "DB Input Debug databasenode widgetowner bitmapwidget bitmapwidget");
}

// The Launcher package exists only in the launcher; a session's scripts never see it.
TEST_F(PackageNames, LauncherIsNotPublishedInASession)
{
    EXPECT_EQ(run("assert(Launcher == nil)", env), "");
}

// Separate from `PackageNames`, whose SetUp always starts a host state; the Launcher test needs a
// state started with `kNetModeNone`.
class LauncherPackageNames : public CScriptStateTest
{
};

TEST_F(LauncherPackageNames, EveryFunctionNameIsPinned)
{
    lua_State* L = startState(kNetModeNone);
    publishScriptPackages();
    pushEnvironment();
    int env = lua_gettop(L);
    ASSERT_EQ(run("launcher = Launcher", env), "");
    std::vector<std::string> pinned = readNameList("Launcher");
    ASSERT_FALSE(pinned.empty());
    std::sort(pinned.begin(), pinned.end());
    EXPECT_EQ(faceFunctionNames(L, env, "launcher"), pinned);
    // Balances `pushEnvironment`; `faceFunctionNames` leaves the stack as it found it.
    lua_pop(L, 1);
}
