// The window class of the "anchored" test ruleset drawn at two window sizes: through the recording
// backend (the filled rectangles of the controls follow their anchors) and once through OpenGL, whose
// picture is written beside the build for a person to look at.
#include "support/AnchoredRuleset.h"
#include "support/RenderFixtures.h"
#include "support/SeamRecorders.h"
#include "windows/ControlTestSupport.h"

#include "base/Util.h"
#include "render/Frame.h"
#include "render/Graphics.h"
#include "render/RenderFiles.h"

#include "windows/DragDataSeam.h"
#include "windows/KeyboardFocus.h"

#include <FreeImage.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

namespace
{
// The test ruleset's classes, script state and controls, for either drawing backend.
class CAnchoredRuleset
{
public:
    // The creator must be in place before open builds a window, since it decides that a
    // genericcontrol becomes a CTestControl.
    void load()
    {
        setControlCreator("genericcontrol", &CTestControl::create);
        m_content.load();
    }
    void unload()
    {
        // The windows go first, while the class and content they were built from are still loaded.
        m_windows.clear();
        clearControlCreators();
        m_content.unload();
    }
    // A window of the class at its own place, or moved and resized to the rectangle.
    CWindowInstance* open(const RECT* rect)
    {
        auto window = std::make_unique<CWindowInstance>(findWindowClassShared("anchoredsheet"));
        window->initialize(nullptr, false);
        if (rect)
        {
            // Setting the rectangle moves no control by itself; the layout pass then places them
            // against the new edges.
            window->m_rect = *rect;
            window->layoutControls(false);
        }
        m_windows.push_back(std::move(window));
        return m_windows.back().get();
    }
    std::vector<std::unique_ptr<CWindowInstance>> m_windows;
    CAnchoredRulesetContent m_content;
};

struct SFill
{
    RECT rect;
    uint32_t argb;
};

class ControlDrawRecordingTest : public CRecordingFixture
{
protected:
    void SetUp() override
    {
        CRecordingFixture::SetUp();
        m_ruleset.load();
    }
    void TearDown() override
    {
        m_ruleset.unload();
        CRecordingFixture::TearDown();
    }
    // The filled rectangles drawn (each as two triangles), with their colours.
    std::vector<SFill> fills() const
    {
        std::vector<SFill> out;
        for (const qmplat::SRecordedDraw& d : draws(qmplat::ERecordedKind::kTriangles))
        {
            // The box starts inside out, beyond any coordinate used here, so the first point
            // replaces all four sides and later ones only widen it. Points are a flat run of x, y
            // pairs: corners (28,28) and (252,48) give 28,28,252,48.
            RECT r{1 << 20, 1 << 20, -(1 << 20), -(1 << 20)};
            for (size_t i = 0; i + 1 < d.points.size(); i += 2)
            {
                r.left = std::min(r.left, int(d.points[i]));
                r.right = std::max(r.right, int(d.points[i]));
                r.top = std::min(r.top, int(d.points[i + 1]));
                r.bottom = std::max(r.bottom, int(d.points[i + 1]));
            }
            out.push_back({r, d.argb});
        }
        return out;
    }
    CAnchoredRuleset m_ruleset;
};

TEST_F(ControlDrawRecordingTest, ControlsFollowTheirAnchorsAtTwoSizes)
{
    // 320 by 240, against the class's own 240 by 160 at 20,20, so that both place and size differ.
    const RECT large{300, 40, 620, 280};
    CWindowInstance* small = m_ruleset.open(nullptr);
    CWindowInstance* big = m_ruleset.open(&large);
    ASSERT_EQ(rectText(small->m_rect), "20,20,260,180");
    struct SExpect
    {
        uint32_t argb;
        const char* small;
        const char* large;
    };
    // Desktop rectangles: window top-left plus margins 8 plus each control's anchored place.
    const SExpect expected[] = {
        {0xffc04040, "28,28,252,48", "308,48,612,68"},      // header: full width, 20 high
        {0xff3060c0, "28,54,212,142", "308,74,572,242"},    // body: below header + 6, 30 above bottom
        {0xff40b040, "220,54,248,142", "580,74,608,242"},   // side: right of body + 8, 28 wide
        {0xffe0c020, "100,154,180,172", "420,254,500,272"}, // footer: centred, 80 wide, at the bottom
        {0xffffffff, "238,158,248,168", "598,258,608,268"}, // corner: 14 from the far edges
    };
    for (CWindowInstance* window : {small, big})
    {
        // Each window gets a log of its own; otherwise the fills of the small window would still
        // be there when the large one is checked.
        m_device->clearLog();
        gDXCore.invalidateAll();
        CGraphics* g = gDXCore.beginFrame();
        ASSERT_NE(g, nullptr);
        window->draw(*g, nullptr);
        gDXCore.endFrame();
        const std::vector<SFill> drawn = fills();
        for (const SExpect& e : expected)
        {
            // Colour and place must match in the same fill; other fills are ignored. For the small
            // footer, the area inside the margins runs from 28 to 252, its middle is 140, and a
            // width of 80 gives 100 to 180. In the large window the middle is 460, giving 420 to
            // 500.
            const auto found = std::find_if(
                drawn.begin(), drawn.end(),
                [&](const SFill& f)
                { return f.argb == e.argb && rectText(f.rect) == (window == small ? e.small : e.large); });
            EXPECT_NE(found, drawn.end())
                << std::hex << e.argb << " at " << (window == small ? e.small : e.large);
        }
    }
}

class ControlDrawGlTest : public CGlFixture
{
protected:
    void SetUp() override
    {
        CGlFixture::SetUp();
        // If the OpenGL fixture is not ready the ruleset is not loaded, and TearDown skips the
        // unload to match.
        if (m_ready)
            m_ruleset.load();
    }
    void TearDown() override
    {
        if (m_ready)
            m_ruleset.unload();
        CGlFixture::TearDown();
    }
    CAnchoredRuleset m_ruleset;
};

TEST_F(ControlDrawGlTest, AnchoredSheetAtTwoSizes)
{
    if (!m_ready)
        return;
    const RECT large{300, 40, 620, 280};
    CWindowInstance* small = m_ruleset.open(nullptr);
    CWindowInstance* big = m_ruleset.open(&large);
    gDXCore.invalidateAll();
    CGraphics* g = gDXCore.beginFrame();
    ASSERT_NE(g, nullptr);
    // The background is painted first, in the same frame, so that the pixel at 5,5, outside both
    // windows, has a known colour.
    g->drawRectangle(0, 0, 640, 480, 0xff101010, true);
    small->draw(*g, nullptr);
    big->draw(*g, nullptr);
    gDXCore.endFrame();
    const std::vector<uint32_t> pixels = readPresented(640, 480);
    savePng(pixels, 640, 480, std::string(QM_BINARY_DIR) + "/anchored_sheet.png");
    // Pixels lie row by row from the top, 640 to a row: (100,38) is index 38*640+100 = 24420. The
    // mask drops the top byte, so the colours below have no alpha.
    auto at = [&](int x, int y) { return pixels[size_t(y) * 640 + x] & 0xffffff; };
    EXPECT_EQ(at(100, 38), 0xc04040u);  // small header
    EXPECT_EQ(at(120, 100), 0x3060c0u); // small body
    EXPECT_EQ(at(234, 100), 0x40b040u); // small side
    EXPECT_EQ(at(140, 163), 0xe0c020u); // small footer
    EXPECT_EQ(at(243, 163), 0xffffffu); // small corner
    EXPECT_EQ(at(450, 58), 0xc04040u);  // large header
    EXPECT_EQ(at(594, 200), 0x40b040u); // large side, moved with the right edge
    EXPECT_EQ(at(460, 263), 0xe0c020u); // large footer, centred again
    EXPECT_EQ(at(603, 263), 0xffffffu); // large corner
    EXPECT_EQ(at(5, 5), 0x101010u);     // the desktop
}
} // namespace

namespace
{
// A drag payload that carries nothing but its type name, to be compared with the drop types in a
// control's definition. It puts nothing on the script stack.
class CNamedDrag : public IDragDropData
{
public:
    explicit CNamedDrag(std::string type) : m_type(std::move(type)) {}
    std::string getType() const override { return m_type; }
    int pushScriptObject(lua_State*) override { return 0; }
    std::string m_type;
};

// Frame pictures of distinct sizes: the source rectangle of a frame's top-right corner tells which
// frame was drawn.
std::map<std::string, std::unique_ptr<CBitmapFrame>> gStateFrames;
// The sizes must be distinct, and none may be 4 or 8: the borders are 4 wide, so the corner looked
// for starts at size less 4, which would then be 0 or 4, where the left corner and the top edge
// start.
const std::pair<const char*, int> kStateFrameSizes[] = {
    {"normal", 12}, {"keyedit", 14}, {"hover", 16}, {"drophilight", 18}, {"drophover", 20}, {"pressed", 22}};

// The frame stays owned by gStateFrames; a name not in the map gives null.
CBitmapFrame* findStateFrame(const std::string& name)
{
    const auto found = gStateFrames.find(name);
    return found == gStateFrames.end() ? nullptr : found->second.get();
}

// Draws one control in a given mouse, drag, focus and read-only state and reads back from the
// sprite log which frames were used.
class ControlFrameStateTest : public CRecordingFixture
{
protected:
    void SetUp() override
    {
        CRecordingFixture::SetUp();
        createScriptState();
        m_inputHost.emplace();
        m_inputHost->onInvalidateRect = [](const RECT&) {};
        setControlCreator("genericcontrol", &CTestControl::create);
        for (const auto& [name, size] : kStateFrameSizes)
        {
            auto picture = std::make_unique<CBitmap>();
            ASSERT_TRUE(picture->create(size, size, false, false));
            auto frame = std::make_unique<CBitmapFrame>();
            frame->setName(name);
            frame->setBitmap(std::move(picture));
            frame->setPartsFromOffset(4, 4, 4, 4);
            gStateFrames[name] = std::move(frame);
        }
        m_render.emplace();
        m_render->onFindFrame = findStateFrame;
    }
    void TearDown() override
    {
        // The window goes first, while the focus, mouse and script state its control may be using
        // still exist. The frames go only once the lookup that hands them out is gone.
        m_window.reset();
        mouseCursor().clearDragData();
        mouseCursor().setPosition(0, 0);
        clearKeyboardFocus();
        clearWindowClasses();
        clearControlCreators();
        m_render.reset();
        gStateFrames.clear();
        resetMouseState();
        m_inputHost.reset();
        closeScriptState();
        CRecordingFixture::TearDown();
    }
    // The names of the frames drawn for the control, in order.
    std::string drawnFrames(CWindowControl& control)
    {
        m_device->clearLog();
        gDXCore.invalidateAll();
        CGraphics* g = gDXCore.beginFrame();
        control.draw(*g, nullptr);
        gDXCore.endFrame();
        std::string names;
        for (const qmplat::SRecordedDraw& d : sprites())
        {
            for (const auto& [name, size] : kStateFrameSizes)
            {
                // Only the top-right corner piece passes this test. For the hover frame, 16 wide,
                // it starts at x 12, y 0 and is 4 high; no other size gives that x, so each frame
                // drawn adds its name once.
                if (d.source[0] == float(size - 4) && d.source[1] == 0.0f && d.source[3] == 4.0f)
                    names += std::string(names.empty() ? "" : " ") + name;
            }
        }
        return names;
    }
    std::unique_ptr<CWindowInstance> m_window;
    std::optional<CInputHostRecorder> m_inputHost;
    std::optional<CRenderServicesRecorder> m_render;
};

TEST_F(ControlFrameStateTest, StateFrameChoice)
{
    struct SCase
    {
        const char* frames; // extra definition text
        bool inside;
        bool pressed;
        bool drag;
        bool readOnly;
        bool focused;
        const char* drawn;
    };
    const char* all = "<frame name='normal'/><stateframe><hover name='hover'/><drophover name='drophover'/>"
                      "<drophilight name='drophilight'/><pressed name='pressed' hidereadonly='1'/>"
                      "<keyedit name='keyedit'/></stateframe>";
    // Pressed wins over the drop frames, and a drag replaces hover with drophover. With
    // nobaseframe, given as an attribute or as a child element, the normal frame is left out while
    // that state is shown. In the last row the base frame itself hides on read-only, so nothing is
    // drawn.
    const SCase cases[] = {
        {all, false, false, false, false, false, "normal"},
        {all, true, false, false, false, false, "normal hover"},
        {all, true, false, true, false, false, "normal drophover"},
        {all, false, false, true, false, false, "normal drophilight"},
        {all, true, true, true, false, false, "normal pressed"},
        {all, true, true, false, true, false, "normal hover"}, // pressed hides while read-only
        {all, false, false, false, false, true, "normal keyedit"},
        {"<frame name='normal'/><stateframe><keyedit name='keyedit' nobaseframe='1'/></stateframe>", false,
         false, false, false, true, "keyedit"},
        {"<frame name='normal'/><stateframe><hover><name>hover</name><nobaseframe/></hover></stateframe>",
         true, false, false, false, false, "hover"},
        {"<frame name='normal' hidereadonly='1'/>", false, false, false, true, false, ""},
    };
    for (const SCase& c : cases)
    {
        // The old window goes before the class it was made from, which is then defined again under
        // the same name.
        m_window.reset();
        clearWindowClasses();
        CWindowClass::parseDefinition(
            parseXmlText(
                (std::string("<windowclass name='w'><placement><size width='200' height='100'/>"
                             "<position x='0' y='0'/></placement><sheetdata><genericcontrol name='a'>"
                             "<bounds>10,10,50,50</bounds><droptypes><type>shortcut</type></droptypes>") +
                 c.frames + "</genericcontrol></sheetdata></windowclass>")
                    .c_str(),
                "t.xml"),
            3003, "t.xml");
        m_window = std::make_unique<CWindowInstance>(findWindowClassShared("w"));
        m_window->initialize(nullptr, false);
        CTestControl* a = static_cast<CTestControl*>(m_window->findControl("a"));
        ASSERT_NE(a, nullptr);
        // The control spans 10 to 60 in both directions, so 20,20 is inside it and 100,20 is
        // outside.
        mouseCursor().setPosition(c.inside ? 20 : 100, 20);
        mouseCursor().clearDragData();
        if (c.drag)
            mouseCursor().setDragData(std::make_unique<CNamedDrag>("shortcut"));
        if (c.pressed)
        {
            setCurrentMouseTarget(a);
            a->onMouseButton(513, 1, UiPoint{20, 20});
            setCurrentMouseTarget(nullptr);
        }
        // Read-only is set after the press, so the row with both begins with a press made while
        // the control was still writable.
        a->setReadOnly(c.readOnly);
        if (c.focused)
            a->takeFocus();
        EXPECT_EQ(drawnFrames(*a), c.drawn) << c.frames << " inside " << c.inside << " pressed " << c.pressed
                                            << " drag " << c.drag << " readonly " << c.readOnly;
        // Focus is shared state, so it is dropped before the next row's window replaces this one.
        clearKeyboardFocus();
    }
}
} // namespace
