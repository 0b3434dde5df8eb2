// The image control in a window: its definition, its script functions with their errors on the host and on
// a client, the tools a script switches, and the view values scripts give.
#include "images/ImageControlFixture.h"

#include "base/Session.h"
#include "images/ImageControl.h"
#include "images/ImageValue.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "support/NetTestSupport.h"
#include "windows/WindowStack.h"

#include <gtest/gtest.h>

namespace
{
// Puts one image control in a sheet window and drives it by script calls, pointer drags and
// network messages, then checks its grid, tool, view and window state. Tests get the control from
// openMap; those that depend on the session role switch it with setRole, before or after opening,
// because one process plays both host and client. Script results come back through the window's r
// variable, and tool changes through the events table that the map's own script fills. Windows,
// saved views and roles outlive single calls, so steps within a test depend on their order.
class ImageControlTest : public CImageControlFixture
{
protected:
    void TearDown() override
    {
        // The role is dropped before the base teardown, so that cleanup runs without a host or
        // client role and the next test does not inherit one.
        setRole(kNetModeNone);
        CControlsFixture::TearDown();
    }

    // The extra definition text goes between the indicators and the script. The handlers append to
    // events in call order, and tostring lets them record a tool being switched off, since joining
    // a plain nil to a string raises an error in Lua.
    CImageControl* openMap(const std::string& inner = "")
    {
        m_window =
            openSheet("<imagecontrol name='map'><bounds>0,0,200,150</bounds>"
                      "<indicators availability='ia' locked='il' zoom='iz' shortcuts='is' loading='ig'/>" +
                      inner +
                      "<script>events = {}\n"
                      "function onCursorModeChanged(m) table.insert(events, 'mode ' .. tostring(m)) end\n"
                      "function onDrawStateChanged(t) table.insert(events, 'draw ' .. tostring(t)) end\n"
                      "function onMaskingStateChanged(t) table.insert(events, 'mask ' .. tostring(t)) end\n"
                      "function onGridStateChanged(t) table.insert(events, 'grid ' .. tostring(t)) end\n"
                      "</script></imagecontrol>");
        return find<CImageControl>(m_window, "map");
    }

    // Holds the window of the latest openMap call. A test that closes the window or removes its
    // record has to call openMap again before using it.
    CWindowInstance* m_window = nullptr;
};

TEST_F(ImageControlTest, DefinitionDefaultsAndPointerTypes)
{
    // The arrow gives its label as an attribute and the cone as a child element, so both ways of
    // writing a label are read.
    CImageControl* map =
        openMap("<default><gridtype>hexrow</gridtype><gridsize>20</gridsize>"
                "<gridoffset>3,4</gridoffset><snap>on</snap></default>"
                "<pointertypes><arrow icon='pa' label='Arrow'/><bogus/>"
                "<cone angle='60'><label>Cone</label></cone><custom name='blast'/></pointertypes>");
    ASSERT_NE(map, nullptr);
    CImageValue* image = map->getImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->getGridType(), EGridType::HexRow);
    EXPECT_EQ(image->getGridSize(), 20);
    EXPECT_EQ(image->getGridOffsetX(), 3);
    EXPECT_EQ(image->getGridOffsetY(), 4);
    // The definition's word "on" becomes the number 2 here.
    EXPECT_EQ(image->getGridSnap(), 2);
    EXPECT_EQ(map->getGridToolType(), 2);
    const auto& types = map->pointerTypes();
    // The unknown bogus element keeps its place as an entry of type 0, so there are four entries
    // and the cone stays at index 2.
    ASSERT_EQ(types.size(), 4u);
    EXPECT_EQ(types[0].type, 1);
    EXPECT_EQ(types[0].label, "Arrow");
    EXPECT_EQ(types[1].type, 0);
    EXPECT_EQ(types[2].type, 3);
    // The parameter is text whatever its source: the cone's angle gives "60" and the custom
    // pointer's name gives "blast" in the same field.
    EXPECT_EQ(types[2].parameter, "60");
    EXPECT_EQ(types[2].label, "Cone");
    EXPECT_EQ(types[3].parameter, "blast");
    EXPECT_STREQ(map->getTypeName(), "imagecontrol");
}

TEST_F(ImageControlTest, ScriptCallsOnHostAndClient)
{
    ASSERT_NE(openMap(), nullptr);
    struct SCase
    {
        // Kept as a plain int and cast back to ENetMode when the row runs.
        int mode;
        const char* call;
        const char* result; // the value of r, or "error: ..." for a raised error
    };
    // The rows share one map and run in order, so state carries over. setGridOffset(1, 2) fails
    // because the size is still zero after setGridSize('x') was refused; once a later row sets
    // '12', the offset 5,7 is accepted. Likewise setMaskTool({}) leaves the tool of the row before
    // it, while the unknown name 'x' clears it. A client asking for the mask cursor gets no error,
    // only a nil mode.
    const SCase cases[] = {
        {kNetModeHost, "r = map.getCursorMode()", "nil"},
        {kNetModeHost, "map.setCursorMode('mask') r = map.getCursorMode()", "mask"},
        {kNetModeHost, "map.setCursorMode('bogus') r = map.getCursorMode()", "nil"},
        {kNetModeClient, "map.setCursorMode('mask') r = map.getCursorMode()", "nil"},
        {kNetModeClient, "map.setCursorMode('draw') r = map.getDrawingTool()", "paint"},
        {kNetModeClient, "map.setDrawingTool('erase') r = map.getCursorMode()", "erase"},
        {kNetModeClient, "map.setDrawingTool(5) r = map.getCursorMode()", "nil"},
        {kNetModeHost, "map.setMaskTool('unmaskselection') r = map.getMaskTool()", "unmaskselection"},
        {kNetModeHost, "map.setMaskTool({}) r = map.getMaskTool()", "unmaskselection"},
        {kNetModeHost, "map.setMaskTool('x') r = tostring(map.getMaskTool())", "false"},
        {kNetModeClient, "map.setMaskTool('maskselection')", "error: setMaskTool: Only available on host."},
        {kNetModeClient, "map.preload()", "error: preload: Only available on host."},
        {kNetModeClient, "map.setGridSize(10)", "error: setGridSize: Only available on host."},
        {kNetModeHost, "map.setGridSize('x')", "error: setGridSize: Invalid parameter"},
        {kNetModeHost, "map.setGridOffset(1, 2)", "error: setGridOffset: Grid size is zero"},
        {kNetModeHost, "map.setGridSize('12') r = map.getGridSize()", "12"},
        {kNetModeHost, "map.setGridOffset(1)", "error: setGridOffset: Invalid parameters"},
        {kNetModeHost, "map.setGridOffset(5, 7) local x, y = map.getGridOffset() r = x .. ',' .. y", "5,7"},
        {kNetModeHost, "map.setGridType('hexagon')", "error: setGridType: Invalid parameter"},
        {kNetModeHost, "map.setGridType('hexcolumn') r = map.getGridType()", "hexcolumn"},
        {kNetModeHost, "map.setGridToolType(1)", "error: setGridToolType: Invalid parameter"},
        {kNetModeHost, "map.setGridSnap()", "error: setGridSnap: Missing parameter"},
        {kNetModeHost, "map.setGridSnap(0) r = map.getGridSnap()", "0"},
        {kNetModeHost, "map.snapToGrid(1)", "error: snapToGrid: Invalid parameter 2"},
        {kNetModeHost, "map.snapToGrid()", "error: snapToGrid: Invalid parameter 1"},
        {kNetModeHost, "r = tostring(map.hasGrid())", "true"},
        {kNetModeClient, "map.deleteDrawing()", "error: deleteDrawing: Only available on host."},
        {kNetModeHost, "map.setDrawingSize(1, 2)", "error: setDrawingSize: Invalid arguments"},
        {kNetModeClient, "map.setDrawingSize(1, 2, 3, 4)", "error: setDrawingSize: Only available on host."},
        {kNetModeClient, "map.setMaskEnabled(true)", "error: setMaskEnabled: Only available on host."},
        // A mask needs a base picture.
        {kNetModeHost, "map.setMaskEnabled(true) r = tostring(map.hasMask())", "false"},
        {kNetModeClient, "map.enableGridPlacement()", "error: enableGridPlacement: Only available on host."},
        {kNetModeHost, "map.setTokenScale('x')", "error: setTokenScale: Invalid parameter"},
        {kNetModeClient, "map.setTokenScale(2)", "error: setTokenScale: Only available on host."},
        {kNetModeClient, "map.setTokenLockState(true)", "error: setTokenLockState: Only available on host."},
        {kNetModeClient, "map.setTokenOrientationMode('facing')",
         "error: setTokenOrientationMode: Only available on host."},
        {kNetModeClient, "map.setTokenOrientationCount(6)",
         "error: setTokenOrientationCount: Only available on host."},
        {kNetModeHost, "map.setViewpoint('a', 1)",
         "error: bad argument #1 to 'setViewpoint' (number expected, got string)"},
        {kNetModeHost, "map.setViewpoint(0, 0, 0) local x, y, z = map.getViewpoint() r = tostring(z > 0)",
         "true"},
        {kNetModeHost,
         "map.setViewpointCenter(0/0, 1/0, 0/0) local x, y, z = map.getViewpoint() r = x .. ',' .. y", "0,0"},
    };
    for (const SCase& c : cases)
    {
        setRole(ENetMode(c.mode));
        // Clearing r first keeps a row from passing on the value an earlier row left behind.
        const std::string error = scriptError(m_window, "r = nil " + std::string(c.call));
        // An empty error text means the call succeeded. Otherwise the prefix puts the error in the
        // same form as the table, so one comparison serves both kinds of row.
        const std::string got = error.empty() ? CWindowFixture::field(m_window, "r") : "error: " + error;
        EXPECT_EQ(got, c.result) << c.call;
    }
}

TEST_F(ImageControlTest, ToolEventsFollowModeChanges)
{
    CImageControl* map = openMap();
    ASSERT_NE(map, nullptr);
    setRole(kNetModeHost);
    // The grid size is set first, which accounts for the leading grid event before a cursor mode
    // is chosen.
    ASSERT_EQ(lua(m_window,
                  "map.setGridSize(10) map.setCursorMode('draw') map.setCursorMode('unmask') "
                  "map.enableGridPlacement() map.setCursorMode() r = table.concat(map.events, ';')"),
              "");
    // A mode change reports the new mode first and then the tools it affects. Going from draw to
    // unmask gives "mode unmask", then "draw nil" for the tool left, then "mask unmaskselection"
    // for the one taken up. Entering setgrid reports the grid before the mask is cleared, and the
    // last call, with no argument, adds only "mode nil".
    EXPECT_EQ(
        CWindowFixture::field(m_window, "r"),
        "grid square;mode draw;draw paint;mode unmask;draw nil;mask unmaskselection;mode setgrid;grid square;"
        "mask nil;mode nil");
}
// A client's tools must not change a map it may not edit: with the drawing layer locked its drawing drag
// collects nothing, while the same drag on an unlocked map does.
TEST_F(ImageControlTest, ClientToolsActOnlyWithinTheirRights)
{
    CImageControl* map = openMap();
    ASSERT_NE(map, nullptr);
    setRole(kNetModeClient);
    // The locked pass comes first, so the unlocked pass also shows that the earlier refusal leaves
    // nothing behind that blocks a later drag.
    for (bool locked : {true, false})
    {
        map->getImage()->setDrawingLock(locked);
        ASSERT_EQ(lua(m_window, "map.setCursorMode('draw')"), "");
        // The lock does not stop a client from choosing the draw mode; the refusal comes only when
        // the drag starts.
        ASSERT_EQ(map->tool().mode(), EImageCursorMode::kDraw);
        const UiPoint press = pointIn(map, 20, 20);
        map->onDragStart(512, 0x01, press, press);
        map->onDrag(512, 0x01, press, pointIn(map, 60, 40));
        EXPECT_EQ(map->tool().isDragging(), !locked) << locked;
        // One press and one move leave three stroke points when drawing is allowed, and none when
        // it is locked.
        EXPECT_EQ(map->tool().strokePoints().size(), locked ? 0u : 3u) << locked;
        // This call ends the drag, so the second pass and the mask check below start with none
        // under way.
        map->onDrag(514, 0, press, pointIn(map, 60, 40));
        EXPECT_FALSE(map->tool().isDragging());
    }
    // The host's own mask tool is refused to a client as well.
    setRole(kNetModeHost);
    // The tool is picked as host because the script call raises an error for a client. It stays
    // selected across the role change, so the drag itself has to be refused. The loop left the
    // drawing layer unlocked, so that lock cannot be the cause.
    ASSERT_EQ(lua(m_window, "map.setMaskTool('maskselection')"), "");
    setRole(kNetModeClient);
    const UiPoint press = pointIn(map, 20, 20);
    map->onDragStart(512, 0x01, press, press);
    map->onDrag(512, 0x01, press, pointIn(map, 60, 40));
    EXPECT_FALSE(map->tool().isDragging());
}

// Peers and saved window state give views too: a zero or negative zoom never reaches the control.
TEST_F(ImageControlTest, ViewValuesFromPeersAndSavedStateAreClamped)
{
    CImageControl* map = openMap();
    ASSERT_NE(map, nullptr);
    // The reply goes straight to the control, without the desktop's lookup of window and control.
    // Its last integer, -300, is the zoom.
    CNetMessage reply("CTLVR");
    reply.writeInt(10);
    reply.writeInt(10);
    reply.writeInt(-300);
    map->receiveValueReply(reply);
    EXPECT_GT(map->viewport().zoom(), 0.0f);
    EXPECT_GE(map->viewport().zoomPercent(), CImageViewport::kMinZoomPercent);
    // Storing a zoom of -1 succeeds, so the check is made on the viewport after restoreViewState
    // has applied the saved view.
    ASSERT_TRUE(gWindowStack.storeImageView(m_window, "map", SImageView{5, 5, -1.0f}));
    map->restoreViewState();
    EXPECT_GT(map->viewport().zoom(), 0.0f);
}

// Filled by captureViewMessage, a plain function that cannot reach fixture members, hence the
// namespace scope. The test clears both lists before it installs the observer.
std::vector<CNetMessage> gViewMessages;
// Runs parallel to gViewMessages: the same index gives the recipient of that message.
std::vector<std::string> gViewRecipients;

void captureViewMessage(const CNetMessage& message, const std::string& recipient)
{
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // CTLVQ and CTLVR are kept and other codes dropped, which lets the test count view messages
    // exactly.
    if (message.getCode().rfind("CTLV", 0) != 0)
        return;
    gViewMessages.push_back(message);
    gViewRecipients.push_back(recipient);
}

// The message as the other side reads it off the wire.
CNetMessage asReceived(CNetMessage sent)
{
    // The argument is a copy, so framing does not act on the caller's object. The frame has to be
    // prepared before its size is read, and the copy lives until the new message has been filled.
    const uint8_t* frame = sent.prepareFrame();
    CNetMessage message;
    message.fillFrame(frame, sent.getFrameSize());
    return message;
}

// A client that opens a map asks the host for the host's view of it; the desktop's message handlers (the
// ones the program installs) find the window and the control on each side, so the client's map ends up
// centred and zoomed as the host's. A query for a control the host does not have open gets no answer.
TEST_F(ImageControlTest, AClientTakesTheHostsViewOfAMapThroughTheDesktop)
{
    CWindowStack::installMessageHandlers();
    gViewMessages.clear();
    gViewRecipients.clear();
    // The observer and the client role must be in place before openMap, because the query goes out
    // while the control opens.
    CNetManager::setQueueObserver(captureViewMessage);
    setRole(kNetModeClient);
    CImageControl* map = openMap();
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(gViewMessages.size(), 1u) << "a client's map asks for the host's view as it opens";
    EXPECT_EQ(gViewMessages[0].getCode(), "CTLVQ");

    // The same window now acts as the host's side, so its view is changed to one the client could
    // not have by default.
    setRole(kNetModeHost);
    setConnectedUsers({"Ann"});
    map->viewport().restore(-30, -40, 2.0f);
    // The values are read back rather than taken from the restore arguments, so the later
    // comparison uses what the viewport really holds.
    const int hostScrollX = map->viewport().scrollX();
    const int hostScrollY = map->viewport().scrollY();
    const int hostZoom = map->viewport().zoomPercent();
    ASSERT_TRUE(hostScrollX != 0 && hostZoom != 100) << "the host's view differs from a fresh one";
    // A query carries the window class, the record path and the control name. Only the last is
    // wrong here, so the window is found and the control is not.
    CNetMessage missing("CTLVQ");
    missing.writeString("sheet");
    missing.writeString("sheet.one");
    missing.writeString("nomap");
    CNetMessage missingReceived = asReceived(missing);
    CNetManager::dispatchMessage(missingReceived, "Ann");
    EXPECT_EQ(gViewMessages.size(), 1u) << "no answer for a control the host does not have";
    CNetMessage query = asReceived(gViewMessages[0]);
    // The sender's name given here becomes the recipient of the reply, as checked below.
    CNetManager::dispatchMessage(query, "Ann");
    ASSERT_EQ(gViewMessages.size(), 2u);
    EXPECT_EQ(gViewMessages[1].getCode(), "CTLVR");
    EXPECT_EQ(gViewRecipients[1], "Ann");

    setRole(kNetModeClient);
    // Resetting the view first means that a match afterwards can come only from the reply.
    map->viewport().restore(0, 0, 1.0f);
    CNetMessage reply = asReceived(gViewMessages[1]);
    CNetManager::dispatchMessage(reply, "");
    EXPECT_EQ(map->viewport().zoomPercent(), hostZoom);
    // The view travels as whole numbers and is centred again on arrival, so the scroll may differ
    // slightly from the host's.
    EXPECT_NEAR(map->viewport().scrollX(), hostScrollX, 2);
    EXPECT_NEAR(map->viewport().scrollY(), hostScrollY, 2);

    // The observer and the user list are shared beyond this test, so both are put back; otherwise
    // later view messages would still be collected.
    CNetManager::setQueueObserver(nullptr);
    setConnectedUsers({});
}
} // namespace

// A map window keeps its zoom and scroll, and its place, in the window state when it closes and takes them
// back when it opens again; deleting its record forgets both, so a record made again at the same path
// opens as new.
TEST_F(ImageControlTest, AMapWindowReopensAtItsViewUntilItsRecordIsDeleted)
{
    CImageControl* map = openMap();
    ASSERT_NE(map, nullptr);
    // Copied by value, since it is compared after this window has closed and another has taken its
    // place.
    const RECT fresh = m_window->m_rect;
    map->viewport().restore(-30, -40, 2.5f);
    m_window->move(40, 50, true);
    // Taken after the move, so the comparison uses the place the window really got.
    const RECT moved = m_window->m_rect;
    m_window->close(EWindowClose::kForce);
    const std::string state = gWindowStack.buildWindowStateText();
    // The view is written as the scroll offsets and the zoom as a factor: 2.5 here is the 250
    // percent read back after reopening.
    EXPECT_NE(state.find("<image data=\"sheet.one\" class=\"sheet\" control=\"map\" view=\"-30,-40\" "
                         "zoom=\"2.5\" />"),
              std::string::npos)
        << state;

    // Closing ended the old control, so both map and m_window must be fetched anew.
    map = openMap();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->viewport().scrollX(), -30);
    EXPECT_EQ(map->viewport().scrollY(), -40);
    EXPECT_EQ(map->viewport().zoomPercent(), 250);
    EXPECT_EQ(rectText(m_window->m_rect), rectText(moved));

    // The record goes while its window is open: the window closes and nothing of it is kept.
    m_record->remove(ERemoveFlags::Force, kNotifyDefault);
    // Removing the record has closed the window, so map and m_window must not be used again until
    // the next openMap.
    EXPECT_TRUE(gWindowStack.windows().empty());
    // Saved views and positions are both keyed by the record path. If either entry stayed, a new
    // record at "sheet.one" would pick up the old state.
    EXPECT_EQ(gWindowStack.savedViews().count("sheet.one"), 0u);
    EXPECT_EQ(gWindowStack.savedPositions().count("sheet.one"), 0u);
    // The removed record's pointer is replaced before the sheet is opened again at the same path.
    m_record = gCampaignRoot->findOrCreateNode("sheet.one", false, 0, nullptr, kNotifyDefault);
    map = openMap();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->viewport().scrollX(), 0);
    EXPECT_EQ(map->viewport().zoomPercent(), 100);
    EXPECT_EQ(rectText(m_window->m_rect), rectText(fresh));
}
