// Debug.console's details of the system's own objects, as the installed writers give them: a window,
// its controls and the drag data at the cursor.
#include "controls/ControlsTestSupport.h"

#include "app/DebugManager.h"
#include "database/DataBaseNode.h"
#include "database/DataBaseValue.h"
#include "support/TestSupport.h"
#include "windows/Cursor.h"
#include "windows/DragDataSeam.h"

namespace
{
// Runs Debug.console on four objects in the script sandbox and compares the logged line with the
// full expected text. The fixture publishes the Debug, Interface and cursor script packages on top
// of the sandbox made by the base SetUp, and the console helper turns one script into its logged
// text. The objects are a window bound to a record, two of its controls and the drag data put on
// the global cursor.
class DebugDumpTest : public CControlsFixture
{
protected:
    void SetUp() override
    {
        CControlsFixture::SetUp();
        gDebugManager.publishScriptPackage();
        publishInterface();
        mouseCursor().publishScriptPackage();
    }
    void TearDown() override
    {
        // Comes before the base TearDown, in the reverse order of SetUp, while the base fixture's
        // state still exists.
        mouseCursor().shutdownScript();
        CControlsFixture::TearDown();
    }
    // What Debug.console logged for the script.
    static std::string console(const std::string& script)
    {
        CLogCapture log;
        EXPECT_EQ(runInSandbox(script), "") << script;
        // Only the first notice counts. The prefix "Runtime Notice: " is 16 characters long, so
        // substr(16) leaves just the dumped text.
        for (const std::string& line : log.lines())
            if (line.rfind("Runtime Notice: ", 0) == 0)
                return line.substr(16);
        return "(nothing logged)";
    }
};
} // namespace

TEST_F(DebugDumpTest, WindowsControlsAndDragDataShowTheirDetails)
{
    CDataBaseNode* count = m_record->createChild("count", kValueNumber, kNotifyDefault);
    ASSERT_NE(count, nullptr);
    static_cast<CNumberValue*>(count->getValue())->setValue(2.5f, true);
    CWindowInstance* window =
        openSheet("<numberfield name='count'><bounds>10,20,60,30</bounds></numberfield>"
                  "<genericcontrol name='box'><bounds>5,6,7,8</bounds></genericcontrol>");
    ASSERT_NE(window, nullptr);
    const RECT& r = window->m_rect;
    // The placement fixes only the size of 300 by 300, so the expected position is read from the
    // opened window.
    const std::string where = std::to_string(r.left) + "," + std::to_string(r.top);

    auto drag = makeDragData();
    ASSERT_TRUE(drag);
    drag->setType("number");
    drag->setDescription("Attack");
    drag->setNumber(4);
    // The cursor takes ownership here, so drag is empty from this line on.
    mouseCursor().setDragData(std::move(drag));

    struct SCase
    {
        const char* script;
        std::string text;
    };
    const SCase cases[] = {
        {"Debug.console(Interface.findWindow('sheet', 'sheet.one'))",
         "windowinstance = { class = sheet, node = sheet.one, x,y,w,h = " + where + ",300,300 }"},
        {"Debug.console(Interface.findWindow('sheet', 'sheet.one').count)",
         "numbercontrol = { value = #2.5, x,y,w,h = 10,20,60,30 }"},
        {"Debug.console(Interface.findWindow('sheet', 'sheet.one').box)",
         "windowcontrol = { x,y,w,h = 5,6,7,8 }"},
        {"Debug.console(Input.getDragData())",
         "dragdata = { type = s'number', desc = s'Attack', #slots = #1, slot = #1, string = s'', num = #4, "
         "dice = {  }, shortcut = {  }, token = { prototype = , instance =  }, custom = nil }"},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(console(c.script), c.text) << c.script;
    mouseCursor().clearDragData();
}
