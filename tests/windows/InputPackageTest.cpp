// The script package "Input": mouse position, buttons, modifier keys, drag data and modifier events.
#include "InputTestSupport.h"

#include "script/ScriptBase.h"
#include "script/ScriptEngine.h"
#include "support/ScriptRunSupport.h"

#include <lua.hpp>

namespace
{
// Script text runs against one table that lasts for the whole test, so a variable set through run
// can be read later with global, even after window messages have called script handlers.
class InputPackageTest : public CInputFixture
{
protected:
    void SetUp() override
    {
        CInputFixture::SetUp();
        oldDataDir = gDataDir;
        // Redirected before the script state is created, so anything that reads gDataDir from then
        // on sees the temporary directory. TearDown puts the old value back.
        gDataDir = dir.path();
        createScriptState();
        publishScriptPackages();
        L = gScriptState;
        lua_newtable(L);
        setSandboxMetatable(L);
        // An absolute stack index stays valid while later calls push values above the table, which
        // a relative index such as -1 would not.
        env = lua_gettop(L);
    }
    void TearDown() override
    {
        // Comes before closeScriptState so that the cursor's script shutdown still finds a live
        // Lua state.
        mouseCursor().shutdownScript();
        closeScriptState();
        gDataDir = oldDataDir;
        CInputFixture::TearDown();
    }
    // Returns the error text, which is empty when the script ran without error.
    std::string run(const std::string& text) { return runScriptIn(L, text, env); }
    std::string global(const char* name) { return scriptFieldText(L, env, name); }

    CTempDir dir;
    std::string oldDataDir;
    lua_State* L = nullptr;
    int env = 0;
};

TEST_F(InputPackageTest, MousePositionIsInUiUnits)
{
    // At scale 1.5 the pixel position 300,150 becomes 300 / 1.5 = 200 and 150 / 1.5 = 100.
    gUiScale = 1.5f;
    mainWindowProc(qmplat::kWmMouseMove, 0, qmplat::makePointParam(300, 150));
    ASSERT_EQ(run("x, y = Input.getMousePosition()"), "");
    EXPECT_EQ(global("x"), "200");
    EXPECT_EQ(global("y"), "100");
}

TEST_F(InputPackageTest, ButtonsAndModifiers)
{
    // The right button is left out, so button 1 reads false while 2 (middle) and 3 (left) read
    // true. Numbers outside 1 to 3 give false, not an error.
    keysDown = {qmplat::kVkMButton, qmplat::kVkShift, qmplat::kVkLButton};
    ASSERT_EQ(run("r = Input.getMouseButtonState(1); m = Input.getMouseButtonState(2); "
                  "l = Input.getMouseButtonState(3); z = Input.getMouseButtonState(0); "
                  "f = Input.getMouseButtonState(4); s = Input.isShiftPressed(); "
                  "c = Input.isControlPressed(); a = Input.isAltPressed()"),
              "");
    const std::pair<const char*, const char*> expected[] = {{"r", "false"}, {"m", "true"},  {"l", "true"},
                                                            {"z", "false"}, {"f", "false"}, {"s", "true"},
                                                            {"c", "false"}, {"a", "false"}};
    for (const auto& [name, value] : expected)
        EXPECT_EQ(global(name), value) << name;
    // A missing or non-numeric argument, unlike an out-of-range number, raises a script error.
    EXPECT_NE(run("Input.getMouseButtonState()").find("getMouseButtonState: Invalid parameter"),
              std::string::npos);
    EXPECT_NE(run("Input.getMouseButtonState('x')").find("getMouseButtonState: Invalid parameter"),
              std::string::npos);
}

TEST_F(InputPackageTest, DragDataOfTypeNoneIsNotReturned)
{
    ASSERT_EQ(run("d = Input.getDragData()"), "");
    EXPECT_EQ(global("d"), "nil");
    mouseCursor().setDragData(std::make_unique<CTestDragData>("none"));
    EXPECT_EQ(mouseCursor().getCursorShape(), kCursorArrow);
    ASSERT_EQ(run("d = Input.getDragData()"), "");
    EXPECT_EQ(global("d"), "nil");
}

TEST_F(InputPackageTest, ShiftEventRepeatsWithAutoRepeat)
{
    ASSERT_EQ(run("downs = 0; ups = 0; Input.onShift = function(face, pressed) "
                  "if pressed then downs = downs + 1 else ups = ups + 1 end end"),
              "");
    // Both repeated key-downs reach the handler as presses too: 1 + 2 = 3 downs against one up.
    const int64_t repeat = kKeyRepeatBit;
    mainWindowProc(qmplat::kWmKeyDown, qmplat::kVkShift, 0);
    mainWindowProc(qmplat::kWmKeyDown, qmplat::kVkShift, repeat);
    mainWindowProc(qmplat::kWmKeyDown, qmplat::kVkShift, repeat);
    mainWindowProc(qmplat::kWmKeyUp, qmplat::kVkShift, 0);
    EXPECT_EQ(global("downs"), "3");
    EXPECT_EQ(global("ups"), "1");
}
} // namespace
