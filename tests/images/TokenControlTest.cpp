// Token fields on sheets and token pictures floating on the desktop: how a field fits its picture, what
// drops and scripts change in its node, the drag it gives, and a floater's drag, menu and drawing.
#include "images/TokenFloater.h"
#include "images/TokenSheetTestSupport.h"
#include "support/DragDataMakerForTest.h"

#include "render/Graphics.h"
#include "windows/Cursor.h"
#include "windows/RadialMenu.h"

#include <gtest/gtest.h>

namespace
{
// Fixture for token fields and floaters. A drag started by the code under test gets a
// CTestTokenDrag, so a test can read the dragged picture back from the cursor.
class TokenControlTest : public CTokenSheetFixture
{
protected:
    void SetUp() override
    {
        CTokenSheetFixture::SetUp();
        useDragDataMakerForTest([]() -> std::unique_ptr<IDragDropData>
                                { return std::make_unique<CTestTokenDrag>(); });
    }
    void TearDown() override
    {
        // The cursor's drag, the drag data maker and the floater list are shared by all tests.
        // They are reset before the base fixture goes down, or a floater left by one test would
        // turn up in the next one's CTokenFloater::all().
        mouseCursor().setDragData(nullptr);
        restoreDragDataMaker();
        CTokenFloater::destroyAll();
        CTokenSheetFixture::TearDown();
    }

    // Opens a sheet with one token field called "token" and keeps its window in m_window. The
    // inner text goes into the field's markup, for example "<nodrop/>". The field's script counts
    // its value changes in token.changes. Callers check the result for null before using it.
    CTokenControl* openField(const std::string& bounds, const std::string& inner = "")
    {
        m_window =
            openSheet("<tokenfield name='token'><bounds>" + bounds + "</bounds>" + inner +
                      "<script>changes = 0 function onValueChanged() changes = changes + 1 end</script>"
                      "</tokenfield>");
        return find<CTokenControl>(m_window, "token");
    }

    // The picture path held by the node the field is bound to.
    static std::string storedPath(CTokenControl* field)
    {
        CDataBaseNode* node = field->getDatabaseNode();
        auto* value = node ? dynamic_cast<CTokenValue*>(node->getValue()) : nullptr;
        return value ? value->getPrototypePath() : "<none>";
    }
};
} // namespace

TEST_F(TokenControlTest, PicturesAreScaledDownOrCentred)
{
    picture("tokens/shared/big.png", 64, 48);
    picture("tokens/shared/small.png", 16, 16);
    addIcon("emptytoken", 8, 8);
    struct SCase
    {
        const char* path;
        const char* inner;
        std::vector<std::string> sprites; // from the control's top-left at 20,20
    };
    // Positions follow from the 32x32 field at 20,20. The 16x16 picture is centred: (32 - 16) / 2
    // = 8 gives 28,28, with its half-opaque black shadow one pixel right and down at 29,29. The
    // 64x48 picture is drawn 32 wide from the field's corner. The icon of an empty field is
    // centred too, (32 - 8) / 2 = 12 giving 32,32, but has no shadow.
    const SCase cases[] = {
        {"tokens/shared/big.png", "", {"64x48@21,21 w32 7f000000", "64x48@20,20 w32 ffffffff"}},
        {"tokens/shared/small.png", "", {"16x16@29,29 w16 7f000000", "16x16@28,28 w16 ffffffff"}},
        {"", "", {}},
        {"", "<empty>emptytoken</empty>", {"8x8@32,32 w8 ffffffff"}},
    };
    for (const SCase& c : cases)
    {
        gWindowStack.closeAllWindows();
        CTokenControl* field = openField("20,20,32,32", c.inner);
        ASSERT_NE(field, nullptr);
        field->setPrototypePath(c.path);
        RECT desktop;
        field->getControlRectOnDesktop(desktop);
        std::vector<std::string> expected;
        for (const std::string& sprite : c.sprites)
        {
            // The table counts from 20,20, while sprites are logged in desktop positions. With the
            // control at desktop.left 120, an x of 28 becomes 120 + 28 - 20 = 128. The drawn width
            // and the tint pass through unchanged in rest; the limit of 31 characters leaves room
            // for the terminator.
            int w = 0, h = 0, x = 0, y = 0;
            char rest[32] = {};
            std::sscanf(sprite.c_str(), "%dx%d@%d,%d %31[^\n]", &w, &h, &x, &y, rest);
            expected.push_back(std::to_string(w) + "x" + std::to_string(h) + "@" +
                               std::to_string(desktop.left + x - 20) + "," +
                               std::to_string(desktop.top + y - 20) + " " + rest);
        }
        EXPECT_EQ(drawnSprites(field), expected) << c.path << c.inner;
    }
}

TEST_F(TokenControlTest, DropsChangeTheNodeUnlessRefused)
{
    picture("tokens/shared/orc.png", 20, 20);
    struct SCase
    {
        const char* inner;
        const char* type;
        bool locked;
        EMouseResult result;
        const char* path;
        const char* changes;
    };
    const SCase cases[] = {
        {"", "token", false, EMouseResult::Handled, "tokens/shared/orc.png", "1"},
        {"<nodrop/>", "token", false, EMouseResult::NotHandled, "", "0"},
        {"<readonly/>", "token", false, EMouseResult::NotHandled, "", "0"},
        {"", "string", false, EMouseResult::NotHandled, "", "0"},
        {"", "token", true, EMouseResult::NotHandled, "", "0"},
    };
    for (const SCase& c : cases)
    {
        gWindowStack.closeAllWindows();
        // Each case needs a fresh node: the path stored by the accepted drop would otherwise still
        // be there when the refused ones expect an empty path.
        clearDatabase();
        m_record = gCampaignRoot->findOrCreateNode("sheet.one", false, 0, nullptr, kNotifyDefault);
        CTokenControl* field = openField("0,0,40,40", c.inner);
        ASSERT_NE(field, nullptr);
        ASSERT_NE(field->getDatabaseNode(), nullptr);
        // The lock can only be set once the sheet is open, because the node is reached through the
        // field.
        if (c.locked)
            field->getDatabaseNode()->setStatic(true);
        CTestTokenDrag drag;
        // The drag carries a valid picture in every case, so the "string" case is refused for its
        // type alone.
        drag.m_type = c.type;
        drag.setTokenPrototype(gAssetManager.findTokenPrototypeShared("tokens/shared/orc.png"));
        EXPECT_EQ(field->onDrop(514, 0, pointIn(field), &drag), c.result) << c.inner << c.type;
        EXPECT_EQ(storedPath(field), c.path) << c.inner << c.type;
        // The count is copied to the window's r, where the fixture can read it. An accepted drop
        // must run onValueChanged exactly once, a refused one not at all.
        ASSERT_EQ(lua(m_window, "r = token.changes"), "");
        EXPECT_EQ(CWindowFixture::field(m_window, "r"), c.changes) << c.inner << c.type;
    }
}

TEST_F(TokenControlTest, ScriptFunctionsAndTheirErrors)
{
    CTokenControl* field = openField("0,0,40,40");
    ASSERT_NE(field, nullptr);
    struct SCase
    {
        const char* call;
        const char* result;
    };
    // The cases share one field, so their order matters: the first needs it empty, and the path
    // set by the second must outlast the failing calls, as the check after the loop expects it.
    // The four backslashes reach Lua as an escaped pair and the function as one, which comes back
    // as a forward slash.
    const SCase cases[] = {
        {"r = token.getPrototype()", ""},
        {"token.setPrototype('tokens\\\\shared\\\\elf.png') r = token.getPrototype()",
         "tokens/shared/elf.png"},
        {"token.setPrototype(5)", "error: setPrototype: Invalid parameter"},
        {"token.setPrototype()", "error: setPrototype: Invalid parameter"},
        {"token.populateFromImageNode('map.one')", "error: populateFromImageNode: Missing parameters"},
        {"token.populateFromImageNode(1, 2)", "error: populateFromImageNode: Invalid argument 1"},
        {"token.populateFromImageNode('map.one', {})", "error: populateFromImageNode: Invalid argument 2"},
        {"r = tostring(token.populateFromImageNode('map.none', 1))", "nil"},
    };
    for (const SCase& c : cases)
    {
        // Clearing r first keeps a call that sets nothing from passing with the previous case's
        // value.
        const std::string error = scriptError(m_window, "r = nil " + std::string(c.call));
        const std::string got = error.empty() ? CWindowFixture::field(m_window, "r") : "error: " + error;
        EXPECT_EQ(got, c.result) << c.call;
    }
    // A node the user may not write is left alone, without an error.
    ASSERT_NE(field->getDatabaseNode(), nullptr);
    field->getDatabaseNode()->setStatic(true);
    EXPECT_EQ(scriptError(m_window, "token.setPrototype('tokens/other.png') r = token.getPrototype()"), "");
    EXPECT_EQ(CWindowFixture::field(m_window, "r"), "tokens/shared/elf.png");
}

TEST_F(TokenControlTest, DraggingOutGivesTheTokenPicture)
{
    auto orc = picture("tokens/shared/orc.png", 20, 20);
    for (const char* inner : {"", "<nodrag/>"})
    {
        gWindowStack.closeAllWindows();
        CTokenControl* field = openField("0,0,40,40", inner);
        ASSERT_NE(field, nullptr);
        const UiPoint press = pointIn(field);
        // In the first round the field has no picture yet, so there is nothing to drag although
        // dragging is allowed. In the second, "<nodrag/>" refuses with or without a picture.
        EXPECT_EQ(field->onDragStart(512, 0x01, press, press), EMouseResult::NotHandled) << "empty" << inner;
        field->setPrototypePath("tokens/shared/orc.png");
        const bool draggable = std::string(inner).empty();
        EXPECT_EQ(field->onDragStart(512, 0x01, press, press),
                  draggable ? EMouseResult::Handled : EMouseResult::NotHandled);
        IDragDropData* data = mouseCursor().getDragData();
        // No drag data, or data of another type, counts as a null picture, which is what the
        // "<nodrag/>" round expects.
        EXPECT_EQ(data && data->isType("token") ? data->getTokenPrototype() : nullptr,
                  draggable ? orc : nullptr);
        mouseCursor().setDragData(nullptr);
    }
}

TEST_F(TokenControlTest, FloatersDragAwayOrAreDeletedFromTheirMenu)
{
    auto orc = picture("tokens/shared/orc.png", 20, 10);
    EXPECT_EQ(CTokenFloater::create(nullptr, 0, 0), nullptr);
    CTokenFloater* floater = CTokenFloater::create(orc, 100, 100);
    ASSERT_NE(floater, nullptr);
    // The given point is the picture's centre: 100 - 20 / 2 = 90 and 100 - 10 / 2 = 95.
    EXPECT_EQ(floater->m_rect.left, 90);
    EXPECT_EQ(floater->m_rect.top, 95);
    EXPECT_EQ(topLevelMouseTargets().front(), floater);
    EXPECT_EQ(findTopLevelMouseTarget(UiPoint{95, 100}), floater);

    // Drawn with its shadow; not while it is dragged.
    auto drawn = [&]
    {
        // Only this frame's draws may count, and only those with the orc's texture; the result
        // lists their top-left corners in drawing order.
        m_device->clearLog();
        gDXCore.invalidateAll();
        CGraphics* g = gDXCore.beginFrame();
        CTokenFloater::drawAll(*g);
        gDXCore.endFrame();
        std::vector<std::string> out;
        for (const qmplat::SRecordedDraw& d : m_device->draws())
            if (d.kind == qmplat::ERecordedKind::kSprite && d.texture == orc->getBitmap()->texture(0))
                out.push_back(std::to_string(int(d.corners[0])) + "," + std::to_string(int(d.corners[1])));
        return out;
    };
    // The shadow comes first so that the picture covers it; it lies one pixel right and two down.
    EXPECT_EQ(drawn(), (std::vector<std::string>{"91,97", "90,95"}));

    EXPECT_EQ(floater->onDragStart(512, 0, UiPoint{95, 100}, UiPoint{95, 100}), EMouseResult::NotHandled);
    // Regression: a drag cancelled by Escape left the floater hidden and never draggable again.
    EXPECT_EQ(floater->onDragStart(512, 0x01, UiPoint{95, 100}, UiPoint{95, 100}), EMouseResult::Handled);
    // The test calls onDragStart directly, so it names the floater as capture target itself for
    // cancelMouseCapture to reach it.
    gCaptureTarget = floater;
    cancelMouseCapture(0);
    mouseCursor().clearDragData();
    EXPECT_EQ(drawn(), (std::vector<std::string>{"91,97", "90,95"}));
    EXPECT_EQ(floater->onDragStart(512, 0x01, UiPoint{95, 100}, UiPoint{95, 100}), EMouseResult::Handled);
    ASSERT_NE(mouseCursor().getDragData(), nullptr);
    EXPECT_EQ(mouseCursor().getDragData()->getTokenPrototype(), orc);
    EXPECT_TRUE(drawn().empty());
    // Moving with the button held keeps the floater in the list; the release that follows takes it
    // out.
    floater->onDrag(512, 0x01, UiPoint{95, 100}, UiPoint{200, 200});
    EXPECT_EQ(CTokenFloater::all().size(), 1u);
    floater->onDrag(514, 0, UiPoint{95, 100}, UiPoint{200, 200});
    EXPECT_TRUE(CTokenFloater::all().empty());
    // The floater must be out of the hit test at once, before collectRemoved runs. The pointer is
    // only compared here, not followed.
    EXPECT_NE(findTopLevelMouseTarget(UiPoint{95, 100}), floater);
    CTokenFloater::collectRemoved();

    CTokenFloater* second = CTokenFloater::create(orc, 50, 50);
    // The caller owns the opened menu. The delete command is then sent straight to the floater,
    // without a click on the menu.
    std::unique_ptr<CRadialMenu> menu(second->openRadialMenu());
    ASSERT_NE(menu, nullptr);
    second->onMenuCommand(CTokenFloater::kMenuDelete);
    EXPECT_TRUE(CTokenFloater::all().empty());
}

// Each control class tells its kind; scripts and other controls that look for a kind rely on it.
TEST_F(TokenControlTest, ControlTagsMakeControlsOfTheirKind)
{
    const struct
    {
        const char* tag;
        EControlKind kind;
    } cases[] = {
        {"genericcontrol", EControlKind::kPlain}, {"numberfield", EControlKind::kNumber},
        {"tokenfield", EControlKind::kToken},     {"tokencontrol", EControlKind::kToken},
        {"buttoncontrol", EControlKind::kButton},
    };
    std::string sheet;
    for (const auto& c : cases)
        sheet +=
            std::string("<") + c.tag + " name='" + c.tag + "'><bounds>0,0,20,20</bounds></" + c.tag + ">";
    CWindowInstance* window = openSheet(sheet);
    ASSERT_TRUE(window);
    for (const auto& c : cases)
    {
        CWindowControl* control = window->findControl(c.tag);
        ASSERT_TRUE(control) << c.tag;
        EXPECT_EQ(control->getKind(), c.kind) << c.tag;
    }
}
