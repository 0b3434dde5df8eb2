// The image control driven as the program drives it: mouse messages with the platform's button and
// modifier flags go through the main window procedure, the desktop's mouse walk and the control's drag
// handling, on a map with a picture, a mask and tokens, with the program's own services.
#include "images/ImageControlFixture.h"
#include "images/ImageTestSupport.h"

#include "app/AppState.h"
#include "app/WindowProc.h"
#include "base/Session.h"
#include "content/AssetManager.h"
#include "content/TokenPrototype.h"
#include "images/ImageControl.h"
#include "images/ImageMenu.h"
#include "images/ImageValue.h"
#include "images/PointerInstance.h"
#include "images/TokenInstance.h"
#include "images/TokenPackage.h"
#include "io/DataFile.h"
#include "platform/Messages.h"
#include "platform/Socket.h"
#include "platform/TabletManager.h"
#include "platform/TouchGestures.h"
#include "platform/Window.h"
#include "protocol/NetManager.h"
#include "protocol/NetMessage.h"
#include "protocol/NetUser.h"
#include "render/Bitmap.h"
#include "support/RenderFixtures.h"
#include "support/ScriptTestSupport.h"
#include "windows/Cursor.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace
{
constexpr uint32_t kLeft = qmplat::kMkLButton;
constexpr uint32_t kRight = qmplat::kMkRButton;
constexpr uint32_t kCtrl = qmplat::kMkControl;

struct SSent
{
    std::string code;
    CNetMessage message;
};

std::vector<SSent>& sentMessages()
{
    static std::vector<SSent> sent;
    return sent;
}

class ImageControlInputTest : public CImageControlFixture
{
protected:
    void SetUp() override
    {
        CImageControlFixture::SetUp();
        resetWindowProcState();
        resetMouseState();
        mouseCursor().clearDragData();
        mouseCursor().setDragging(false);
        mouseCursor().setChord(false);
        gSession.setCampaign("campaign", "campaign");
        const std::string folder = gSession.getCampaignFolder() + "images/";
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "map.png", std::ios::binary)
            << makePng(100, 80, [](int, int) -> uint32_t { return 0xFF808080u; });
        CNetManager::setQueueObserver(
            [](const CNetMessage& message, const std::string&)
            {
                CNetMessage copy(message);
                copy.prepareFrame();
                copy.beginRead();
                sentMessages().push_back({copy.getCode(), copy});
            });
        setRole(kNetModeHost);
        CNetManager::get()->addUser(CNetUser::findOrCreate("bob"), nullptr, 0);
        sentMessages().clear();
    }
    void TearDown() override
    {
        gWindowStack.closeAllWindows();
        CNetManager::setQueueObserver(nullptr);
        resetWindowProcState();
        qmplat::gTabletManager.shutdown();
        setRole(kNetModeNone);
        gSession.setCampaign("", "");
        gAssetManager.clearTokenPrototypes();
        forgetPendingSnapshots();
        clearPointerColors();
        sentMessages().clear();
        CControlsFixture::TearDown();
    }

    // A 100 x 80 map filling its control at zoom 1; the script records the tool events.
    CImageControl* openMap(const std::string& script = "", const std::string& inner = "")
    {
        CDataBaseNode* node =
            gCampaignRoot->findOrCreateNode("sheet.one.map", false, kValueImage, nullptr, kNotifyDefault);
        // Shared with everyone: the host's strokes go to those the map is shared with.
        node->setPublic(true, EAccessFlags::NoSend);
        SImageState state;
        state.baseName = "images/map.png";
        static_cast<CImageValue*>(node->getValue())->setState(state);
        m_window =
            openSheet("<imagecontrol name='map'><bounds>0,0,100,80</bounds>"
                      "<indicators availability='ia' locked='il' zoom='iz' shortcuts='is' loading='ig'/>" +
                      inner + "<script>" + script + "</script></imagecontrol>");
        m_map = find<CImageControl>(m_window, "map");
        if (m_map)
            m_map->setViewpoint(0, 0, 100);
        return m_map;
    }

    // The desktop point over a picture point of the map.
    UiPoint at(int x, int y) const
    {
        const UiPoint origin = m_map->imageOrigin();
        return {origin.x + x, origin.y + y};
    }

    static void send(uint32_t message, uint32_t flags, UiPoint point)
    {
        mainWindowProc(message, flags, int64_t(qmplat::makePointParam(point.x, point.y)));
    }

    // A left-button drag between picture points, with the modifier flags held throughout (Control also
    // held on the keyboard when its flag is given).
    void drag(UiPoint from, UiPoint to, uint32_t modifiers = 0)
    {
        testControlKey() = (modifiers & kCtrl) != 0;
        send(qmplat::kWmMouseMove, modifiers, at(from.x, from.y));
        send(qmplat::kWmLButtonDown, kLeft | modifiers, at(from.x, from.y));
        send(qmplat::kWmMouseMove, kLeft | modifiers, at((from.x + to.x) / 2, (from.y + to.y) / 2));
        send(qmplat::kWmMouseMove, kLeft | modifiers, at(to.x, to.y));
        send(qmplat::kWmLButtonUp, modifiers, at(to.x, to.y));
        testControlKey() = false;
    }

    static std::vector<CImageStroke> sentStrokes()
    {
        std::vector<CImageStroke> strokes;
        for (SSent& sent : sentMessages())
            if (sent.code == "IMSTR")
            {
                sent.message.readString();
                CImageStroke stroke;
                if (stroke.read(sent.message))
                    strokes.push_back(stroke);
            }
        return strokes;
    }

    // The drawing's alpha values row by row; none without a drawing.
    std::vector<int> drawingAlphas() const { return layerAlphas(m_map->getImage()->getDrawingBitmap()); }

    // A stroke down the map, which later gestures cross; the drawing's alphas once it is drawn.
    void drawCrossingStroke(std::vector<int>& alphas)
    {
        ASSERT_EQ(lua(m_window, "map.setCursorMode('draw')"), "");
        drag({40, 5}, {40, 70});
        alphas = drawingAlphas();
        ASSERT_FALSE(alphas.empty());
    }

    std::shared_ptr<CTokenPrototype> tokenPicture()
    {
        CDataFile file;
        file.setContents(makePng(6, 6, [](int, int) -> uint32_t { return 0xFFFFFFFFu; }));
        return CTokenPrototype::findOrCreate("tokens/shared/dot.png", &file);
    }

    CWindowInstance* m_window = nullptr;
    CImageControl* m_map = nullptr;
};

// Control held on a mask tool shows the other tool's colour; the stroke sent and applied must be that
// other tool too, or a game master reveals what the screen said would be hidden.
TEST_F(ImageControlInputTest, ControlFlipsTheMaskStrokeAsItsOutlineShows)
{
    ASSERT_NE(openMap(), nullptr);
    CImageValue* image = m_map->getImage();
    ASSERT_NE(image->getBaseBitmap(), nullptr);
    const struct
    {
        const char* tool;
        uint32_t modifiers;
        int32_t mode; // 1 hides, 0 reveals
    } cases[] = {
        {"maskselection", 0, 1},
        {"maskselection", kCtrl, 0},
        {"unmaskselection", 0, 0},
        {"unmaskselection", kCtrl, 1},
    };
    for (const auto& c : cases)
    {
        const std::string label = std::string(c.tool) + (c.modifiers ? " with Control" : "");
        image->createMaskLayer();
        // Start from the opposite state: hidden for revealing tools, revealed for hiding ones.
        CImageStroke all;
        all.m_layer = int32_t(EImageLayer::Mask);
        all.m_shape = int32_t(EStrokeShape::Polygon);
        all.m_mode = c.mode == 1 ? 0 : 1;
        all.m_points = {{0, 0}, {99, 0}, {99, 79}, {0, 79}};
        image->applyStroke(all);
        ASSERT_EQ(lua(m_window, std::string("map.setMaskTool('") + c.tool + "')"), "");
        sentMessages().clear();
        drag({10, 10}, {40, 30}, c.modifiers);
        const std::vector<CImageStroke> strokes = sentStrokes();
        ASSERT_EQ(strokes.size(), 1u) << label;
        EXPECT_EQ(strokes[0].m_mode, c.mode) << label;
        EXPECT_EQ(strokes[0].m_points.size(), 4u) << label;
        EXPECT_EQ(image->isPointUnmasked(25, 20), c.mode == 0) << label;
        EXPECT_EQ(image->isPointUnmasked(70, 60), c.mode == 1) << label << ": outside the stroke";
    }
}

// The select tool's outline selects the tokens inside it; with Control, or in the target mode, the
// selected tokens target the tokens inside it (again: stop targeting them).
TEST_F(ImageControlInputTest, SelectAndTargetDragsReachTheTokens)
{
    ASSERT_NE(openMap(), nullptr);
    CImageValue* image = m_map->getImage();
    const auto picture = tokenPicture();
    CTokenInstance* a = image->addToken(picture, 20, 20, -1, false, true);
    CTokenInstance* b = image->addToken(picture, 70, 50, -1, false, true);
    ASSERT_TRUE(a && b);
    const int idA = a->getId(), idB = b->getId();

    ASSERT_EQ(lua(m_window, "map.setCursorMode('select')"), "");
    drag({5, 5}, {40, 40});
    EXPECT_EQ(m_map->tokenLayer().getSelection(), std::set<int>{idA});
    EXPECT_EQ(m_map->tool().mode(), EImageCursorMode::kNone) << "selecting is one-shot";

    const struct
    {
        const char* mode;
        uint32_t modifiers;
        bool targets;
    } cases[] = {
        {"select", kCtrl, true},
        {"target", 0, false},
        {"target", 0, true},
    };
    for (const auto& c : cases)
    {
        ASSERT_EQ(lua(m_window, std::string("map.setCursorMode('") + c.mode + "')"), "");
        drag({55, 35}, {90, 70}, c.modifiers);
        EXPECT_EQ(a->getTargets().count(idB), c.targets ? 1u : 0u) << c.mode;
        EXPECT_EQ(m_map->tokenLayer().getSelection(), std::set<int>{idA}) << c.mode;
    }
    // Shift gives an outline instead of a rectangle: one around b alone selects it.
    ASSERT_EQ(lua(m_window, "map.setCursorMode('select')"), "");
    testControlKey() = false;
    send(qmplat::kWmLButtonDown, kLeft | qmplat::kMkShift, at(60, 40));
    for (UiPoint p : {UiPoint{85, 40}, UiPoint{85, 65}, UiPoint{60, 65}})
        send(qmplat::kWmMouseMove, kLeft | qmplat::kMkShift, at(p.x, p.y));
    send(qmplat::kWmLButtonUp, qmplat::kMkShift, at(60, 65));
    EXPECT_EQ(m_map->tokenLayer().getSelection(), std::set<int>{idB});
}

// Pointers as a user handles them: the left and right buttons together draw the quick pointer and,
// pressed together again, take it away; a pointer from the menu is moved by its start and stretched by
// its end; the pointer under the mouse gets the menu's "Remove This", which removes it.
TEST_F(ImageControlInputTest, PointersArePlacedMovedHoveredAndRemoved)
{
    ASSERT_NE(openMap(), nullptr);
    CImageValue* image = m_map->getImage();
    auto quick = [&] { return image->find("", 0); };

    send(qmplat::kWmLButtonDown, kLeft, at(10, 10));
    send(qmplat::kWmRButtonDown, kLeft | kRight, at(10, 10));
    send(qmplat::kWmMouseMove, kLeft | kRight, at(30, 10));
    send(qmplat::kWmMouseMove, kLeft | kRight, at(60, 12));
    send(qmplat::kWmRButtonUp, kLeft, at(60, 12));
    send(qmplat::kWmLButtonUp, 0, at(60, 12));
    ASSERT_NE(quick(), nullptr);
    EXPECT_EQ(quick()->end(), (SPointerPoint{60, 12}));
    EXPECT_EQ(m_map->tool().mode(), EImageCursorMode::kNone);

    sentMessages().clear();
    send(qmplat::kWmLButtonDown, kLeft, at(80, 70));
    send(qmplat::kWmRButtonDown, kLeft | kRight, at(80, 70));
    send(qmplat::kWmRButtonUp, kLeft, at(80, 70));
    send(qmplat::kWmLButtonUp, 0, at(80, 70));
    EXPECT_EQ(quick(), nullptr) << "both buttons again remove the quick pointer";
    ASSERT_EQ(sentMessages().size(), 1u);
    EXPECT_EQ(sentMessages()[0].code, "PNTDR");

    m_map->onMenuCommand(kImageMenuPointerFirst);
    ASSERT_EQ(m_map->tool().mode(), EImageCursorMode::kPointer);
    drag({20, 40}, {60, 40});
    ASSERT_EQ(image->pointers().size(), 1u);
    CPointerInstance* pointer = image->pointers()[0].get();
    EXPECT_EQ(pointer->start(), (SPointerPoint{20, 40}));
    EXPECT_EQ(pointer->end(), (SPointerPoint{60, 40}));

    const struct
    {
        UiPoint from, to;
        SPointerPoint start, end;
    } edits[] = {
        {{22, 41}, {35, 55}, {35, 55}, {75, 55}}, // grabbed near its start: the whole pointer moves
        {{74, 54}, {74, 75}, {35, 55}, {74, 75}}, // grabbed near its end: only the end moves
        {{50, 10}, {50, 30}, {35, 55}, {74, 75}}, // grabbed elsewhere: nothing
    };
    for (const auto& e : edits)
    {
        sentMessages().clear();
        drag(e.from, e.to);
        EXPECT_EQ(pointer->start(), e.start) << e.from.x << "," << e.from.y;
        EXPECT_EQ(pointer->end(), e.end) << e.from.x << "," << e.from.y;
        const bool moved = e.from.x != 50;
        bool sent = false;
        for (const SSent& message : sentMessages())
            sent = sent || message.code == "PNTRR";
        EXPECT_EQ(sent, moved) << e.from.x << "," << e.from.y;
    }

    send(qmplat::kWmMouseMove, 0, at(5, 5));
    EXPECT_FALSE(m_map->menuState(false).pointerHovered);
    send(qmplat::kWmMouseMove, 0, at(55, 64));
    ASSERT_TRUE(m_map->menuState(false).pointerHovered);
    bool offered = false;
    for (const SImageMenuEntry& entry : CImageMenu::mainEntries(m_map->menuState(false)))
        offered = offered || (entry.id == kImageMenuRemovePointer && entry.defaultLabel == "Remove This");
    EXPECT_TRUE(offered);
    m_map->onMenuCommand(kImageMenuRemovePointer);
    EXPECT_TRUE(image->pointers().empty());
    EXPECT_FALSE(m_map->menuState(false).pointerHovered);
}

// A capture the desktop cancels in the middle of a stroke (a second button) abandons the stroke: nothing
// is sent, and the next stroke does not join the old one. A pen near the tablet inks with its pressure.
TEST_F(ImageControlInputTest, CancelledStrokesAreAbandonedAndThePenPressureInks)
{
    ASSERT_NE(openMap(), nullptr);
    ASSERT_EQ(lua(m_window, "map.setCursorMode('draw')"), "");
    send(qmplat::kWmLButtonDown, kLeft, at(10, 10));
    send(qmplat::kWmMouseMove, kLeft, at(30, 10));
    send(qmplat::kWmMouseMove, kLeft, at(50, 10));
    EXPECT_FALSE(m_map->tool().strokePoints().empty());
    send(qmplat::kWmRButtonDown, kLeft | kRight, at(50, 10));
    EXPECT_TRUE(m_map->tool().strokePoints().empty());
    EXPECT_EQ(m_map->tool().mode(), EImageCursorMode::kNone);
    send(qmplat::kWmRButtonUp, kLeft, at(50, 10));
    send(qmplat::kWmLButtonUp, 0, at(50, 10));
    EXPECT_TRUE(sentStrokes().empty());

    // The pen's samples come as the platform's packet and proximity messages.
    qmplat::gTabletManager.attach(nullptr);
    qmplat::STabletPacket packet;
    packet.pressure = 600;
    qmplat::gTabletManager.deliverPacket(packet);
    qmplat::gTabletManager.deliverProximity(true);
    qmplat::SMessage message;
    while (qmplat::peekMessage(message, true))
        if (message.message == kWmTabletPacket || message.message == kWmTabletProximity)
            mainWindowProc(message);
    for (const int expected : {150, 255})
    {
        sentMessages().clear();
        ASSERT_EQ(lua(m_window, "map.setCursorMode('draw')"), "");
        drag({10, 60}, {50, 60});
        const std::vector<CImageStroke> strokes = sentStrokes();
        ASSERT_EQ(strokes.size(), 1u);
        for (const SStrokePoint& p : strokes[0].m_points)
            EXPECT_EQ(p.y, 60) << "a point of the abandoned stroke";
        ASSERT_FALSE(strokes[0].m_weights.empty());
        for (int32_t weight : strokes[0].m_weights)
            EXPECT_EQ(weight, expected);
        // The pen leaves: the mouse inks at full strength.
        mainWindowProc(kWmTabletProximity, 0, 0);
    }
}

// Regression: a cancelled pen stroke kept its ink in the drawing (and in the file saved from it) though it
// was never sent, a cancelled quick pointer stayed with its pointer mode, and a cancelled pointer move
// left the pointer where no other screen had it. Whatever cancels the gesture (Escape, a further button,
// the window leaving the screen), what it painted goes and what it moved comes back; ink that was there
// before stays.
TEST_F(ImageControlInputTest, ACancelledGestureTakesBackWhatItPaintedOnThisScreen)
{
    ASSERT_NE(openMap(), nullptr);
    CImageValue* image = m_map->getImage();
    // A finished stroke the cancelled ones cross.
    ASSERT_EQ(lua(m_window, "map.setCursorMode('draw')"), "");
    drag({40, 5}, {40, 70});
    ASSERT_GT(alphaAt(image->getDrawingBitmap(), 40, 30), 0);
    const int kept = alphaAt(image->getDrawingBitmap(), 40, 30);
    const int keptBelow = alphaAt(image->getDrawingBitmap(), 40, 60);

    enum class ECancel
    {
        kEscape,
        kRightPress,
        kButton8,
        kWindowLeaves,
    };
    auto cancel = [&](ECancel how, UiPoint point, uint32_t held)
    {
        switch (how)
        {
        case ECancel::kEscape:
            mainWindowProc(qmplat::kWmKeyDown, qmplat::kVkEscape, 0);
            break;
        case ECancel::kRightPress:
            send(qmplat::kWmRButtonDown, held | kRight, point);
            send(qmplat::kWmRButtonUp, held, point);
            break;
        case ECancel::kButton8:
            send(qmplat::kWmXButtonDown, held | qmplat::kMkXButton1 | (1u << 16), point);
            send(qmplat::kWmXButtonUp, held | (1u << 16), point);
            break;
        case ECancel::kWindowLeaves:
            mainWindowProc(qmplat::kWmCancelMode, held, 0);
            break;
        }
    };
    for (ECancel how : {ECancel::kEscape, ECancel::kRightPress, ECancel::kButton8, ECancel::kWindowLeaves})
    {
        SCOPED_TRACE(int(how));
        sentMessages().clear();
        ASSERT_EQ(lua(m_window, "map.setCursorMode('draw')"), "");
        send(qmplat::kWmLButtonDown, kLeft, at(10, 30));
        send(qmplat::kWmMouseMove, kLeft, at(30, 30));
        send(qmplat::kWmMouseMove, kLeft, at(70, 30));
        ASSERT_GT(alphaAt(image->getDrawingBitmap(), 60, 30), 0) << "the pen inks as it moves";
        cancel(how, at(70, 30), kLeft);
        send(qmplat::kWmMouseMove, kLeft, at(90, 60));
        send(qmplat::kWmLButtonUp, 0, at(90, 60));
        EXPECT_EQ(alphaAt(image->getDrawingBitmap(), 20, 30), 0);
        EXPECT_EQ(alphaAt(image->getDrawingBitmap(), 60, 30), 0);
        EXPECT_EQ(alphaAt(image->getDrawingBitmap(), 40, 30), kept)
            << "the ink that was there stays as it was";
        EXPECT_EQ(alphaAt(image->getDrawingBitmap(), 40, 60), keptBelow);
        EXPECT_TRUE(sentStrokes().empty());
        EXPECT_EQ(m_map->tool().mode(), EImageCursorMode::kNone);
    }

    // A player's stroke that the game master's drawing lock ends is never sent: its ink goes too.
    setRole(kNetModeClient);
    sentMessages().clear();
    ASSERT_EQ(lua(m_window, "map.setCursorMode('draw')"), "");
    send(qmplat::kWmLButtonDown, kLeft, at(10, 30));
    send(qmplat::kWmMouseMove, kLeft, at(30, 30));
    send(qmplat::kWmMouseMove, kLeft, at(70, 30));
    ASSERT_GT(alphaAt(image->getDrawingBitmap(), 60, 30), 0);
    image->setDrawingLock(true);
    EXPECT_EQ(alphaAt(image->getDrawingBitmap(), 60, 30), 0);
    EXPECT_EQ(alphaAt(image->getDrawingBitmap(), 40, 30), kept);
    send(qmplat::kWmMouseMove, kLeft, at(90, 60));
    send(qmplat::kWmLButtonUp, 0, at(90, 60));
    for (const SSent& message : sentMessages())
        EXPECT_NE(message.code, "IMSTQ");
    image->setDrawingLock(false);
    setRole(kNetModeHost);

    // The quick pointer: both buttons, a drag, a cancel, both up; then a plain drag on the free map.
    for (ECancel how : {ECancel::kEscape, ECancel::kWindowLeaves})
    {
        SCOPED_TRACE(int(how));
        sentMessages().clear();
        send(qmplat::kWmLButtonDown, kLeft, at(10, 10));
        send(qmplat::kWmRButtonDown, kLeft | kRight, at(10, 10));
        send(qmplat::kWmMouseMove, kLeft | kRight, at(30, 10));
        send(qmplat::kWmMouseMove, kLeft | kRight, at(60, 12));
        ASSERT_NE(image->find("", 0), nullptr);
        cancel(how, at(60, 12), kLeft | kRight);
        send(qmplat::kWmRButtonUp, kLeft, at(60, 12));
        send(qmplat::kWmLButtonUp, 0, at(60, 12));
        EXPECT_EQ(image->find("", 0), nullptr);
        EXPECT_EQ(m_map->tool().mode(), EImageCursorMode::kNone);
        drag({10, 50}, {60, 50});
        EXPECT_TRUE(image->pointers().empty()) << "a plain drag afterwards draws no pointer";
        for (const SSent& message : sentMessages())
            EXPECT_NE(message.code, "PNTRR");
    }

    // A pointer placed from the menu, then a placement and a move that are cancelled.
    m_map->onMenuCommand(kImageMenuPointerFirst);
    drag({20, 40}, {60, 40});
    ASSERT_EQ(image->pointers().size(), 1u);
    CPointerInstance* pointer = image->pointers()[0].get();
    sentMessages().clear();
    m_map->onMenuCommand(kImageMenuPointerFirst);
    send(qmplat::kWmLButtonDown, kLeft, at(10, 70));
    send(qmplat::kWmMouseMove, kLeft, at(30, 70));
    send(qmplat::kWmMouseMove, kLeft, at(50, 72));
    ASSERT_EQ(image->pointers().size(), 2u);
    cancel(ECancel::kEscape, at(50, 72), kLeft);
    send(qmplat::kWmLButtonUp, 0, at(50, 72));
    EXPECT_EQ(image->pointers().size(), 1u) << "the placement cancelled";
    EXPECT_EQ(m_map->tool().mode(), EImageCursorMode::kNone);
    send(qmplat::kWmLButtonDown, kLeft, at(21, 40));
    send(qmplat::kWmMouseMove, kLeft, at(30, 55));
    send(qmplat::kWmMouseMove, kLeft, at(35, 60));
    ASSERT_NE(pointer->start(), (SPointerPoint{20, 40}));
    cancel(ECancel::kEscape, at(35, 60), kLeft);
    send(qmplat::kWmLButtonUp, 0, at(35, 60));
    EXPECT_EQ(pointer->start(), (SPointerPoint{20, 40})) << "the moved pointer back";
    EXPECT_EQ(pointer->end(), (SPointerPoint{60, 40}));
    EXPECT_TRUE(sentMessages().empty());

    // A grid placement cancelled, before or after its box shows, sets no grid and ends the mode: the next
    // plain drag sets none either. One that is completed sets its grid.
    for (ECancel how : {ECancel::kEscape, ECancel::kRightPress, ECancel::kButton8, ECancel::kWindowLeaves})
    {
        for (const bool moved : {false, true})
        {
            // Escape cancels a drag: on a press alone it cancels nothing.
            if (how == ECancel::kEscape && !moved)
                continue;
            SCOPED_TRACE(std::to_string(int(how)) + (moved ? ", box shown" : ", press only"));
            ASSERT_EQ(lua(m_window, "map.setCursorMode('setgrid')"), "");
            const int gridBefore = image->getGridSize();
            send(qmplat::kWmLButtonDown, kLeft, at(20, 20));
            if (moved)
            {
                send(qmplat::kWmMouseMove, kLeft, at(40, 30));
                send(qmplat::kWmMouseMove, kLeft, at(60, 60));
            }
            cancel(how, at(60, 60), kLeft);
            send(qmplat::kWmLButtonUp, 0, at(60, 60));
            EXPECT_EQ(m_map->tool().mode(), EImageCursorMode::kNone);
            drag({20, 20}, {60, 60});
            EXPECT_EQ(image->getGridSize(), gridBefore);
        }
    }
    ASSERT_EQ(lua(m_window, "map.setCursorMode('setgrid')"), "");
    drag({20, 20}, {60, 60});
    EXPECT_EQ(image->getGridSize(), 40);
    EXPECT_EQ(m_map->tool().mode(), EImageCursorMode::kNone);
}

// Regression: ink that reached the drawing from elsewhere while a stroke was being drawn here (another
// user's stroke, the host's snapshot merged on a player's screen, the layer deleted by a script) was lost
// or turned stale when the stroke was cancelled, since the cancel wrote back the blocks kept before that
// ink came. Cancelled, the stroke leaves the layer exactly as everyone else has it; finished, its ink lies
// over the other ink as it does on the peers that apply it after.
TEST_F(ImageControlInputTest, InkFromElsewhereDuringAStrokeStaysWhetherTheStrokeIsCancelledOrSent)
{
    ASSERT_NE(openMap(), nullptr);
    CImageValue* image = m_map->getImage();
    auto setAlphas = [&](const std::vector<int>& values)
    {
        CBitmap* drawing = image->getDrawingBitmap();
        ASSERT_TRUE(drawing && drawing->lock());
        size_t at = 0;
        for (int y = 0; y < drawing->getHeight(); ++y)
            for (int x = 0; x < drawing->getWidth(); ++x)
                drawing->setPixel(x, y, uint32_t(values[at++]) << 24);
        drawing->unlock();
    };
    // Strokes sent by this program, as host or as player.
    auto ownStrokes = [&]
    {
        std::vector<CImageStroke> strokes;
        for (SSent& sent : sentMessages())
            if (sent.code == "IMSTR" || sent.code == "IMSTQ")
            {
                sent.message.readString();
                CImageStroke stroke;
                if (stroke.read(sent.message))
                    strokes.push_back(stroke);
            }
        return strokes;
    };
    // Another user's stroke crossing this one's blocks, at less than full strength.
    CImageStroke remote;
    remote.m_points = {{50, 5}, {53, 40}, {20, 45}};
    remote.m_weights = {200, 120};
    auto deliverRemote = [&](bool client)
    {
        CNetMessage message(client ? "IMSTR" : "IMSTQ");
        message.writeString(image->getPath());
        remote.write(message);
        message.prepareFrame();
        message.beginRead();
        CNetManager::dispatchMessage(message, client ? "" : "bob");
    };
    // The host's layer as its snapshot brings it: a band of ink across this stroke.
    const std::string merged = makePng(
        100, 80, [](int x, int) -> uint32_t { return x >= 45 && x < 55 ? 0xFFFF0000u : 0xFF000000u; });
    std::vector<int> mergedAlphas(100 * 80, 0);
    for (int y = 0; y < 80; ++y)
        for (int x = 45; x < 55; ++x)
            mergedAlphas[size_t(y) * 100 + x] = 255;

    // Ink that was there before, crossing everything.
    std::vector<int> before;
    ASSERT_NO_FATAL_FAILURE(drawCrossingStroke(before));

    enum class EChange
    {
        kRemoteStroke,
        kMerge,
        kDeleted,
    };
    struct SCase
    {
        const char* name;
        bool client;
        EChange change;
        bool cancel;
    };
    const SCase cases[] = {
        {"host, a player's stroke, cancelled", false, EChange::kRemoteStroke, true},
        {"host, a player's stroke, sent", false, EChange::kRemoteStroke, false},
        {"player, the host's stroke, cancelled", true, EChange::kRemoteStroke, true},
        {"player, the host's stroke, sent", true, EChange::kRemoteStroke, false},
        {"player, a merge, cancelled", true, EChange::kMerge, true},
        {"player, a merge, sent", true, EChange::kMerge, false},
        {"host, the drawing deleted, cancelled", false, EChange::kDeleted, true},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        setRole(kNetModeHost);
        setAlphas(before);
        setRole(c.client ? kNetModeClient : kNetModeHost);
        if (!c.client)
            CNetManager::get()->addUser(CNetUser::findOrCreate("bob"), nullptr, 0);
        const std::string snapshot = std::string("campaign/temp/drawing_snapshot_") + c.name;
        if (c.change == EChange::kMerge)
        {
            image->requestLayerSnapshot(EImageLayer::Drawing);
            image->onLayerSnapshotAnnounced(EImageLayer::Drawing, snapshot);
        }
        sentMessages().clear();
        ASSERT_EQ(lua(m_window, "map.setCursorMode('draw')"), "");
        send(qmplat::kWmMouseMove, 0, at(10, 30));
        send(qmplat::kWmLButtonDown, kLeft, at(10, 30));
        send(qmplat::kWmMouseMove, kLeft, at(30, 30));
        send(qmplat::kWmMouseMove, kLeft, at(70, 30));
        switch (c.change)
        {
        case EChange::kRemoteStroke:
            deliverRemote(c.client);
            break;
        case EChange::kMerge:
        {
            const auto* bytes = reinterpret_cast<const uint8_t*>(merged.data());
            image->mergeLayerSnapshot(EImageLayer::Drawing, snapshot, bytes, merged.size());
            // The merge waits a while for the stroke to end, and then goes ahead.
            testClock() += CImageValue::kStrokeInProgressWaitMs + 1;
            image->stepLayerRequests();
            break;
        }
        case EChange::kDeleted:
            ASSERT_EQ(lua(m_window, "map.deleteDrawing()"), "");
            break;
        }
        send(qmplat::kWmMouseMove, kLeft, at(80, 35));
        if (c.cancel)
            mainWindowProc(qmplat::kWmKeyDown, qmplat::kVkEscape, 0);
        send(qmplat::kWmLButtonUp, 0, at(80, 35));
        const std::vector<int> shown = drawingAlphas();
        const std::vector<CImageStroke> strokes = ownStrokes();
        ASSERT_EQ(strokes.size(), c.cancel ? 0u : 1u);

        // The layer as a peer has it: what was there, the other ink, then the stroke sent.
        setRole(kNetModeHost);
        switch (c.change)
        {
        case EChange::kRemoteStroke:
            setAlphas(before);
            image->applyStroke(remote);
            break;
        case EChange::kMerge:
            setAlphas(mergedAlphas);
            break;
        case EChange::kDeleted:
            setAlphas(std::vector<int>(before.size(), 0));
            break;
        }
        for (const CImageStroke& stroke : strokes)
            image->applyStroke(stroke);
        const std::vector<int> expected = drawingAlphas();
        ASSERT_EQ(shown.size(), expected.size());
        EXPECT_TRUE(shown == expected) << "the layer differs from the peers'";
        if (c.change == EChange::kRemoteStroke)
        {
            EXPECT_NE(shown, before) << "the other ink is there";
        }
    }
}

// Regression: a script that changed the tool while the pen was down (to the eraser, or to no tool) left
// the stroke's ink on this screen alone: the stroke was never sent. A stroke the change ends goes as a
// cancelled one does; one drawn afterwards is sent and kept as ever.
TEST_F(ImageControlInputTest, AToolChangedUnderThePenTakesBackTheStrokesInk)
{
    ASSERT_NE(openMap(), nullptr);
    std::vector<int> before;
    ASSERT_NO_FATAL_FAILURE(drawCrossingStroke(before));
    for (const char* next : {"erase", "", "pointer"})
    {
        SCOPED_TRACE(next);
        sentMessages().clear();
        ASSERT_EQ(lua(m_window, "map.setCursorMode('draw')"), "");
        send(qmplat::kWmLButtonDown, kLeft, at(10, 30));
        send(qmplat::kWmMouseMove, kLeft, at(30, 30));
        send(qmplat::kWmMouseMove, kLeft, at(70, 30));
        ASSERT_NE(drawingAlphas(), before);
        ASSERT_EQ(lua(m_window, std::string("map.setCursorMode('") + next + "')"), "");
        send(qmplat::kWmMouseMove, kLeft, at(80, 50));
        send(qmplat::kWmLButtonUp, 0, at(80, 50));
        EXPECT_TRUE(drawingAlphas() == before) << "the stroke's ink stayed";
        EXPECT_TRUE(sentStrokes().empty());
        EXPECT_TRUE(m_map->getImage()->pointers().empty()) << "the rest of the drag placed a pointer";
    }
    // Regression: a placement a script's tool change ends left its pointer on this screen alone, never
    // sent, and the rest of the drag inked a line from the press. The pointer goes as a cancelled
    // placement's does, and the rest of the drag does nothing.
    for (const char* next : {"draw", ""})
    {
        SCOPED_TRACE(std::string("placement ended by '") + next + "'");
        sentMessages().clear();
        m_map->onMenuCommand(kImageMenuPointerFirst);
        send(qmplat::kWmLButtonDown, kLeft, at(10, 70));
        send(qmplat::kWmMouseMove, kLeft, at(30, 70));
        send(qmplat::kWmMouseMove, kLeft, at(50, 72));
        ASSERT_EQ(m_map->getImage()->pointers().size(), 1u);
        ASSERT_EQ(lua(m_window, std::string("map.setCursorMode('") + next + "')"), "");
        EXPECT_TRUE(m_map->getImage()->pointers().empty()) << "the placement the tool change ended";
        send(qmplat::kWmMouseMove, kLeft, at(80, 60));
        send(qmplat::kWmLButtonUp, 0, at(80, 60));
        EXPECT_TRUE(m_map->getImage()->pointers().empty());
        EXPECT_TRUE(drawingAlphas() == before) << "the rest of the drag inked";
        EXPECT_TRUE(sentMessages().empty());
    }
    // The ordinary paths beside it: a placement released, a stroke drawn.
    m_map->onMenuCommand(kImageMenuPointerFirst);
    drag({20, 40}, {60, 40});
    EXPECT_EQ(m_map->getImage()->pointers().size(), 1u);
    ASSERT_EQ(lua(m_window, "map.setCursorMode('draw')"), "");
    drag({10, 30}, {70, 30});
    EXPECT_NE(drawingAlphas(), before);
    EXPECT_EQ(sentStrokes().size(), 1u);
}

// Regression: a stroke its map window's closing cut off (a script closing the window mid-stroke, a
// reload) was neither sent nor taken back: its ink stayed in the host's layer and saved file and went to
// players who joined later only. It is taken back as a cancelled stroke is; a pointer being placed goes
// too.
TEST_F(ImageControlInputTest, AGestureItsWindowsClosingEndsIsTakenBack)
{
    ASSERT_NE(openMap(), nullptr);
    CImageValue* image = m_map->getImage();
    std::vector<int> before;
    ASSERT_NO_FATAL_FAILURE(drawCrossingStroke(before));
    sentMessages().clear();
    send(qmplat::kWmLButtonDown, kLeft, at(10, 30));
    send(qmplat::kWmMouseMove, kLeft, at(30, 30));
    send(qmplat::kWmMouseMove, kLeft, at(70, 30));
    ASSERT_NE(layerAlphas(image->getDrawingBitmap()), before);
    const UiPoint after = at(80, 50);
    ASSERT_EQ(lua(m_window, "close()"), "");
    m_window = nullptr;
    m_map = nullptr;
    send(qmplat::kWmMouseMove, kLeft, after);
    send(qmplat::kWmLButtonUp, 0, after);
    for (const SSent& message : sentMessages())
        EXPECT_NE(message.code, "IMSTR");
    // The last window on the map saved its drawing as it closed.
    CBitmap saved;
    ASSERT_TRUE(saved.loadMaskFromCampaignFile(image->getDrawingName(), 0, false));
    EXPECT_TRUE(layerAlphas(&saved) == before) << "the cut-off stroke's ink stayed";
    ASSERT_NE(openMap(), nullptr);
    ASSERT_EQ(m_map->getImage(), image);
    sentMessages().clear();
    m_map->onMenuCommand(kImageMenuPointerFirst);
    send(qmplat::kWmLButtonDown, kLeft, at(10, 70));
    send(qmplat::kWmMouseMove, kLeft, at(50, 72));
    ASSERT_EQ(image->pointers().size(), 1u);
    const UiPoint release = at(50, 72);
    ASSERT_EQ(lua(m_window, "close()"), "");
    m_window = nullptr;
    m_map = nullptr;
    send(qmplat::kWmLButtonUp, 0, release);
    EXPECT_TRUE(image->pointers().empty()) << "the placement the closing ended";
    EXPECT_TRUE(sentMessages().empty());
}

// Regression: a snapshot a player asked for while the host drew a long stroke was copied, once the copy had
// waited a while, with that stroke's unsent ink in it, so the player kept the ink of a stroke the host then
// cancelled. The copy leaves that ink out; the stroke goes on on the host and follows the snapshot once sent.
TEST_F(ImageControlInputTest, ASnapshotTakenDuringTheHostsStrokeHoldsNoneOfItsInk)
{
    ASSERT_NE(openMap(), nullptr);
    CImageValue* image = m_map->getImage();
    std::vector<int> before;
    ASSERT_NO_FATAL_FAILURE(drawCrossingStroke(before));

    sentMessages().clear();
    ASSERT_EQ(lua(m_window, "map.setCursorMode('draw')"), "");
    send(qmplat::kWmLButtonDown, kLeft, at(10, 30));
    send(qmplat::kWmMouseMove, kLeft, at(30, 30));
    send(qmplat::kWmMouseMove, kLeft, at(70, 30));
    const std::vector<int> inked = drawingAlphas();
    ASSERT_NE(inked, before);
    CNetMessage request("IMSSQ");
    request.writeString(image->getPath());
    request.writeInt(int32_t(EImageLayer::Drawing));
    request.prepareFrame();
    request.beginRead();
    CNetManager::dispatchMessage(request, "bob");
    stepLayerSnapshots();
    testClock() += CImageValue::kStrokeInProgressWaitMs + 1;
    auto answer = [&]() -> SSent*
    {
        for (SSent& sent : sentMessages())
            if (sent.code == "IMSSR")
                return &sent;
        return nullptr;
    };
    for (int i = 0; i < 10000 && !answer(); ++i)
    {
        stepLayerSnapshots();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_NE(answer(), nullptr);
    EXPECT_EQ(drawingAlphas(), inked) << "the stroke's ink stays on the host's screen";
    CBitmap snapshot;
    ASSERT_TRUE(loadAnnouncedSnapshot(answer()->message, snapshot));
    EXPECT_TRUE(layerAlphas(&snapshot) == before) << "the snapshot holds the unsent stroke";

    // Finished, the stroke follows the snapshot to the player.
    send(qmplat::kWmLButtonUp, 0, at(70, 30));
    EXPECT_EQ(drawingAlphas(), inked);
    bool strokeSent = false;
    for (const SSent& sentMessage : sentMessages())
        strokeSent = strokeSent || sentMessage.code == "IMSTR";
    EXPECT_TRUE(strokeSent);
}

// What the control answers and shows beside its tools: the cursor follows a mode change at once, a
// client's draw tool ends on every change of the lock, drops and hits without tokens, and a grown
// drawing moves the tokens with the pointers.
TEST_F(ImageControlInputTest, CursorLockDropHitAndGrowth)
{
    ASSERT_NE(openMap(), nullptr);
    CImageValue* image = m_map->getImage();
    send(qmplat::kWmMouseMove, 0, at(50, 40));
    ASSERT_EQ(lua(m_window, "map.setCursorMode('select')"), "");
    EXPECT_EQ(mouseCursor().getCursorShape(), 168);
    ASSERT_EQ(lua(m_window, "map.setCursorMode()"), "");
    EXPECT_EQ(mouseCursor().getCursorShape(), kCursorArrow);

    setRole(kNetModeClient);
    for (bool lock : {true, false})
    {
        ASSERT_EQ(lua(m_window, "map.setCursorMode('erase')"), "");
        ASSERT_EQ(m_map->tool().mode(), EImageCursorMode::kErase);
        image->setDrawingLock(lock);
        EXPECT_EQ(m_map->tool().mode(), EImageCursorMode::kNone) << lock;
    }
    setRole(kNetModeHost);

    EXPECT_EQ(m_map->onDrop(514, 0, at(5, 5), nullptr), EMouseResult::Handled);
    CTokenInstance* token = image->addToken(tokenPicture(), 20, 30, -1, false, true);
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(m_map->hitTest(at(20, 30).x - m_window->m_rect.left, at(20, 30).y - m_window->m_rect.top),
              token);
    m_map->tokenLayer().setContainer(nullptr);
    EXPECT_EQ(m_map->hitTest(at(20, 30).x - m_window->m_rect.left, at(20, 30).y - m_window->m_rect.top),
              nullptr);
    m_map->tokenLayer().setContainer(image);

    m_map->setDrawingSize(150, 100, 50, 20);
    EXPECT_EQ(token->getDestinationX(), 70);
    EXPECT_EQ(token->getDestinationY(), 50);
}

// The pointer events of a ruleset's map: onPointerSnap places the points (other than four numbers leave
// them unsnapped), onMeasurePointer labels them, and onBuildCustomPointer gives a custom pointer (type 5)
// its curves, label offset and arrowhead when it is drawn; a malformed shape changes nothing.
TEST_F(ImageControlInputTest, PointerEventsSnapLabelAndBuildCustomPointers)
{
    ASSERT_NE(
        openMap("snapResults = 4\n"
                "function setAnswers(snap, built) snapResults = snap shape = built end\n"
                "function onPointerSnap(x1, y1, x2, y2, kind)\n"
                "  if snapResults == 3 then return 1, 2, 3 end\n"
                "  return x1 - x1 % 10, y1 - y1 % 10, x2 - x2 % 10, y2 - y2 % 10 end\n"
                "function onMeasurePointer(length, kind, x1, y1, x2, y2)\n"
                "  if kind == 'arrow' then return {} end\n"
                "  return kind .. ' ' .. length .. ' from ' .. x1 .. ',' .. y1 end\n"
                "shape = 'good'\n"
                "function onBuildCustomPointer(x1, y1, x2, y2, name)\n"
                "  if shape == 'bad' then return {{{x1, y1}, {x2}, {x1, y1}, {x2, y2}}}, {1, 1}, false end\n"
                "  return {{{x1, y1}, {x1, y2}, {x2, y1}, {x2, y2}}}, {5, 6}, true end\n",
                "<pointertypes><arrow/><custom name='blast'/></pointertypes>"),
        nullptr);
    CImageValue* image = m_map->getImage();
    image->setGridSize(10);
    image->setGridSnapOn(true);

    m_map->onMenuCommand(kImageMenuPointerFirst + 1);
    drag({23, 17}, {68, 44});
    ASSERT_EQ(image->pointers().size(), 1u);
    CPointerInstance* custom = image->pointers()[0].get();
    EXPECT_EQ(custom->m_type, 5);
    EXPECT_EQ(custom->m_customType, "blast");
    EXPECT_EQ(custom->start(), (SPointerPoint{20, 10}));
    EXPECT_EQ(custom->end(), (SPointerPoint{60, 40}));
    EXPECT_EQ(m_map->pointerLabel(*custom, 50.7f), "blast 50 from 20,10");
    EXPECT_TRUE(custom->m_curves.empty());
    drawnSprites(m_map);
    ASSERT_EQ(custom->m_curves.size(), 1u);
    EXPECT_EQ(custom->m_curves[0].x[3], 60.0f);
    EXPECT_EQ(custom->m_curves[0].y[1], 40.0f);
    EXPECT_EQ(custom->m_labelX, 5);
    EXPECT_EQ(custom->m_labelY, 6);
    EXPECT_TRUE(custom->m_endArrowhead);
    // Rebuilt only when marked; a malformed answer keeps the shape it had.
    ASSERT_EQ(lua(m_window, "map.setAnswers(4, 'bad')"), "");
    custom->m_shapeDirty = true;
    drawnSprites(m_map);
    EXPECT_EQ(custom->m_curves.size(), 1u);
    EXPECT_EQ(custom->m_labelX, 5);
    EXPECT_TRUE(custom->m_endArrowhead);

    ASSERT_EQ(lua(m_window, "map.setAnswers(3, 'good')"), "");
    m_map->onMenuCommand(kImageMenuPointerFirst);
    drag({23, 57}, {68, 64});
    ASSERT_EQ(image->pointers().size(), 2u);
    CPointerInstance* arrow = image->pointers()[1].get();
    EXPECT_EQ(arrow->start(), (SPointerPoint{23, 57})) << "not snapped to the grid either";
    EXPECT_EQ(arrow->end(), (SPointerPoint{68, 64}));
    EXPECT_EQ(m_map->pointerLabel(*arrow, 45.0f), image->formatPointerDistance(*arrow));
}

// Touch gestures as the desktop hands them on: a two-finger pan begins (and takes the capture), a pinch
// then zooms by one percent point per pixel of finger spread and the pan moves the view; a magnified map
// is drawn with point sampling, and what is drawn after it samples smoothly again.
TEST_F(ImageControlInputTest, GesturesZoomAndPanAndAMagnifiedMapStaysSharp)
{
    ASSERT_NE(openMap(), nullptr);
    CImageValue* image = m_map->getImage();
    ASSERT_NE(image->addToken(tokenPicture(), 50, 40, -1, false, true), nullptr);
    const UiPoint middle = at(20, 20);
    auto gesture = [&](uint32_t flags, uint32_t id, UiPoint screen, uint64_t argument)
    {
        SGestureInfo info;
        info.flags = flags;
        info.id = id;
        info.x = screen.x;
        info.y = screen.y;
        info.arguments = argument;
        // The begin walks the targets under the point; the rest go to the capture, as the window
        // procedure does.
        if (flags & qmplat::kGestureFlagBegin)
            walkGesture(info, middle);
        else if (IMouseTarget* capture = gCaptureTarget)
            capture->onGesture(info, middle);
    };
    // Two fingers: the view follows them (a map larger than its control can move left and up).
    m_map->setViewpoint(0, 0, 150);
    const UiPoint before = m_map->viewport().origin();
    gesture(qmplat::kGestureFlagBegin, qmplat::kGesturePan, middle, 240);
    EXPECT_EQ(gCaptureTarget, m_map);
    gesture(0, qmplat::kGesturePan, {middle.x - 12, middle.y - 9}, 240);
    gesture(qmplat::kGestureFlagEnd, qmplat::kGesturePan, {middle.x - 12, middle.y - 9}, 0);
    const UiPoint after = m_map->viewport().origin();
    EXPECT_EQ(after.x - before.x, -12);
    EXPECT_EQ(after.y - before.y, -9);

    // A pinch: one percent point per pixel of spread from where it began.
    gesture(qmplat::kGestureFlagBegin, qmplat::kGestureZoom, middle, 200);
    EXPECT_EQ(m_map->viewport().zoomPercent(), 150) << "the pinch's begin only remembers";
    gesture(0, qmplat::kGestureZoom, middle, 260);
    EXPECT_EQ(m_map->viewport().zoomPercent(), 210);
    gesture(0, qmplat::kGestureZoom, middle, 230);
    EXPECT_EQ(m_map->viewport().zoomPercent(), 180);
    gCaptureTarget = nullptr;

    std::vector<qmplat::ETextureFilter> filters;
    m_device->clearLog();
    gDXCore.invalidateAll();
    CGraphics* g = gDXCore.beginFrame();
    m_map->draw(*g, nullptr);
    gDXCore.endFrame();
    for (const qmplat::SRecordedDraw& d : m_device->draws())
        if (d.kind == qmplat::ERecordedKind::kSprite && d.source[2] - d.source[0] >= 6 &&
            d.source[2] - d.source[0] < 1024)
            filters.push_back(d.filter);
    ASSERT_GE(filters.size(), 2u);
    EXPECT_EQ(filters.front(), qmplat::ETextureFilter::kPoint) << "the map";
    EXPECT_EQ(filters.back(), qmplat::ETextureFilter::kLinear) << "the token drawn on it";
}

// Regression: the gesture tracker ended a pinch with a distance of 0, which the map took as one more
// zoom step, so lifting the fingers snapped the zoom back to its minimum. Fingers on a real (dummy driver)
// window go through the tracker and the window procedure as the event pump hands them on.
TEST_F(ImageControlInputTest, APinchKeepsItsZoomWhenTheFingersLift)
{
    ASSERT_NE(openMap(), nullptr);
    const char* oldDriver = std::getenv("SDL_VIDEODRIVER");
    const std::string previousDriver = oldDriver ? oldDriver : "";
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    std::string error;
    ASSERT_TRUE(qmplat::initVideo(error)) << error;
    SDL_Window* window = SDL_CreateWindow("touch", 0, 0, 1000, 800, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_SetWindowPosition(window, 0, 0);
    gAppState.gesturesAvailable = true;
    qmplat::gestureTracker().reset();

    // Two fingers 100 points apart around a point of the map; the right one moves 80 points out.
    const UiPoint middle = at(20, 20);
    auto finger = [&](Uint32 type, int id, int x)
    {
        SDL_Event e{};
        e.type = type;
        e.tfinger.fingerId = id;
        e.tfinger.x = float(x) / 1000.0f;
        e.tfinger.y = float(middle.y) / 800.0f;
        e.tfinger.windowID = SDL_GetWindowID(window);
        return e;
    };
    SDL_Event multi{};
    multi.type = SDL_MULTIGESTURE;
    multi.mgesture.numFingers = 2;
    auto feed = [](const std::vector<SDL_Event>& events)
    {
        for (const SDL_Event& e : events)
        {
            std::vector<qmplat::SMessage> messages;
            qmplat::translateEvent(e, messages);
            for (const qmplat::SMessage& m : messages)
                mainWindowProc(m);
        }
    };
    feed({finger(SDL_FINGERDOWN, 1, middle.x - 50), finger(SDL_FINGERDOWN, 2, middle.x + 50),
          finger(SDL_FINGERMOTION, 2, middle.x + 130), multi});
    EXPECT_EQ(gCaptureTarget, m_map);
    EXPECT_EQ(m_map->viewport().zoomPercent(), 180);
    feed({finger(SDL_FINGERUP, 2, middle.x + 130), finger(SDL_FINGERUP, 1, middle.x - 50)});
    EXPECT_EQ(m_map->viewport().zoomPercent(), 180) << "lifting the fingers leaves the zoom as it was";

    gCaptureTarget = nullptr;
    gAppState.gesturesAvailable = false;
    qmplat::gestureTracker().reset();
    SDL_DestroyWindow(window);
    qmplat::shutdownVideo();
    if (previousDriver.empty())
        unsetenv("SDL_VIDEODRIVER");
    else
        setenv("SDL_VIDEODRIVER", previousDriver.c_str(), 1);
}

// Control and the wheel over a token scale it: the Token package's "onScaleChanged" gets the token alone,
// the token's own handler the token and its new scale.
TEST_F(ImageControlInputTest, ScalingATokenTellsThePackageAndTheTokenItsScale)
{
    ASSERT_NE(openMap(), nullptr);
    CTokenInstance* token = m_map->getImage()->addToken(tokenPicture(), 50, 40, -1, false, true);
    ASSERT_NE(token, nullptr);
    gTokenManager.publishScriptPackage();
    ASSERT_EQ(
        lua(m_window, "seen = {}\n"
                      "local token = Token.getToken('sheet.one.map', " +
                          std::to_string(token->getId()) +
                          ")\n"
                          "function Token.onScaleChanged(...) seen[#seen + 1] = 'package ' .. "
                          "select('#', ...) end\n"
                          "function token.onScaleChanged(t, scale, ...) seen[#seen + 1] = "
                          "'own ' .. tostring(t == token) .. ' ' .. string.format('%.2f', scale) .. ' ' .. "
                          "select('#', ...) end"),
        "");
    // Two notches with Control held over the token, through the window procedure.
    testControlKey() = true;
    const UiPoint over = at(50, 40);
    send(qmplat::kWmMouseMove, kCtrl, over);
    mainWindowProc(qmplat::kWmMouseWheel, (uint64_t(240) << 16) | kCtrl,
                   int64_t(qmplat::makePointParam(over.x, over.y)));
    testControlKey() = false;
    EXPECT_FLOAT_EQ(token->getScale(), 1.2f);
    EXPECT_EQ(lua(m_window, "result = table.concat(seen, ',')"), "");
    EXPECT_EQ(lua(m_window, "assert(result == 'package 1,own true 1.20 0', result)"), "");
    gTokenManager.withdrawScriptPackage();
}

// The grid placement box of a hex tool is the hexagon of the box's size: a drag taller than wide gives
// columns, drawn as a flat-topped hexagon from a to the left of the box to 3a to its right.
TEST_F(ImageControlInputTest, HexGridPlacementShowsAHexagon)
{
    ASSERT_NE(openMap(), nullptr);
    m_map->onMenuCommand(kImageMenuGridHex);
    ASSERT_EQ(lua(m_window, "map.setCursorMode('setgrid')"), "");
    send(qmplat::kWmLButtonDown, kLeft, at(20, 20));
    send(qmplat::kWmMouseMove, kLeft, at(30, 40));
    send(qmplat::kWmMouseMove, kLeft, at(40, 60));
    EXPECT_EQ(m_map->getGridToolType(), 1);

    m_device->clearLog();
    gDXCore.invalidateAll();
    CGraphics* g = gDXCore.beginFrame();
    m_map->draw(*g, nullptr);
    gDXCore.endFrame();
    float left = 1e9f, right = -1e9f, top = 1e9f, bottom = -1e9f;
    for (const qmplat::SRecordedDraw& d : m_device->draws())
        if (d.kind == qmplat::ERecordedKind::kTriangles && (d.argb & 0xFFFFFF) == 0x00FF00)
            for (size_t index = 0; index + 1 < d.points.size(); index += 2)
            {
                left = std::min(left, d.points[index]);
                right = std::max(right, d.points[index]);
                top = std::min(top, d.points[index + 1]);
                bottom = std::max(bottom, d.points[index + 1]);
            }
    const SHexDimensions hex = computeHexElementDimensions(40);
    const UiPoint corner = at(20, 20);
    // The lines are quads a pixel wide, their ends reaching a little further.
    EXPECT_NEAR(left, corner.x - hex.a, 1.5f);
    EXPECT_NEAR(right, corner.x + 3 * hex.a, 1.5f);
    EXPECT_NEAR(top, corner.y, 1.5f);
    EXPECT_NEAR(bottom, corner.y + 2 * hex.b, 1.5f);
    send(qmplat::kWmLButtonUp, 0, at(40, 60));
    EXPECT_EQ(m_map->getImage()->getGridSize(), 40);
    EXPECT_EQ(m_map->getImage()->getGridType(), EGridType::HexColumn);
}
} // namespace
