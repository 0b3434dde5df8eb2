// The token layer of an image control: which token the mouse hits, how clicks and outlines select and
// target, where drops land (snapped or not, from a bag or from another map), the control's token script
// functions with their errors, and what the layer draws for hidden, zoomed and very many tokens.
#include "images/TokenSheetTestSupport.h"
#include "support/DragDataMakerForTest.h"

#include "content/AssetManager.h"
#include "platform/Messages.h"
#include "render/Graphics.h"
#include "render/Widget.h"
#include "windows/Cursor.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
// Transparent on the left half, opaque on the right.
uint32_t rightHalf(int x, int)
{
    return x >= 20 ? 0xFFFFFFFFu : 0x00FFFFFFu;
}

class TokenLayerTest : public CTokenSheetFixture
{
protected:
    // The token pictures the layer drew: the tint of each, in order.
    std::vector<uint32_t> drawnTints(const CTokenInstance* token)
    {
        std::vector<uint32_t> tints;
        const CBitmap* picture = token->getPrototype()->getBitmap();
        m_device->clearLog();
        gDXCore.invalidateAll();
        CGraphics* g = gDXCore.beginFrame();
        m_map->tokenLayer().drawTokens(*g, nullptr);
        gDXCore.endFrame();
        for (const qmplat::SRecordedDraw& d : m_device->draws())
            if (d.kind == qmplat::ERecordedKind::kSprite && d.texture == picture->texture(0))
                tints.push_back(d.argb);
        return tints;
    }
};
} // namespace

TEST_F(TokenLayerTest, ClicksSelectByTheRulesOfHostAndClient)
{
    ASSERT_NE(openMap(), nullptr);
    auto prototype = picture("tokens/shared/a.png", 20, 20);
    std::vector<CTokenInstance*> tokens;
    for (int i = 0; i < 3; ++i)
        tokens.push_back(place(prototype, 30 + 40 * i, 40));
    struct SCase
    {
        ENetMode mode;
        std::set<int> before; // indexes into tokens
        int clicked;
        bool additive;
        bool modifiable;
        bool hidden;
        std::set<int> after;
    };
    const SCase cases[] = {
        {kNetModeHost, {0, 1, 2}, 1, false, true, false, {1}},
        {kNetModeHost, {1}, 1, false, true, false, {}},
        {kNetModeHost, {0, 1}, 1, true, true, false, {0}},
        {kNetModeHost, {0}, 1, true, true, false, {0, 1}},
        {kNetModeHost, {2}, 1, false, false, true, {1}},
        {kNetModeClient, {}, 1, false, false, false, {}},
        {kNetModeClient, {0}, 1, false, false, false, {}},
        {kNetModeClient, {0}, 1, true, true, false, {0, 1}},
    };
    for (const SCase& c : cases)
    {
        setRole(kNetModeHost);
        CTokenInstance* token = tokens[size_t(c.clicked)];
        token->setModifiable(c.modifiable ? 1 : 0, true);
        token->setVisibility(c.hidden ? 0 : 1, 1, true);
        m_map->tokenLayer().clearSelection();
        for (int index : c.before)
            m_map->tokenLayer().selectTokenId(tokens[size_t(index)], true);
        setRole(c.mode);
        m_map->tokenLayer().selectTokenOnClick(token, c.additive);
        std::set<int> expected;
        for (int index : c.after)
            expected.insert(tokens[size_t(index)]->getId());
        EXPECT_EQ(selection(), expected) << "case " << (&c - cases);
    }
}

// The mouse walk reaches tokens through the control's hit test: a transparent pixel of the first token
// falls through to the next one, then to the control; a pending path's end takes hits too.
TEST_F(TokenLayerTest, HitsFallThroughTransparentPixels)
{
    ASSERT_NE(openMap(), nullptr);
    CTokenInstance* first = place(picture("tokens/shared/half.png", 40, 40, rightHalf), 60, 60);
    CTokenInstance* second = place(picture("tokens/shared/full.png", 20, 20), 50, 60);
    CTokenInstance* pathed = place(picture("tokens/shared/b.png", 10, 10), 200, 100);
    pathed->addPathPoint(30, 0);
    RECT window;
    m_map->getControlRectOnDesktop(window);
    const int dx = window.left - m_map->m_rect.left;
    const int dy = window.top - m_map->m_rect.top;
    auto hit = [&](UiPoint desktop) { return m_map->hitTest(desktop.x - dx, desktop.y - dy); };
    EXPECT_EQ(hit(onMap(70, 60)), first);    // opaque right half
    EXPECT_EQ(hit(onMap(52, 60)), second);   // transparent half over the second token
    EXPECT_EQ(hit(onMap(44, 45)), m_map);    // transparent half over nothing
    EXPECT_EQ(hit(onMap(230, 100)), pathed); // the path's end
    EXPECT_TRUE(pathed->isPathEndGrabbed());
    EXPECT_EQ(hit(onMap(280, 180)), m_map);
    EXPECT_FALSE(pathed->isPathEndGrabbed());
    EXPECT_EQ(first->getView(), &m_map->tokenLayer());

    click(onMap(70, 60));
    EXPECT_EQ(selection(), std::set<int>{first->getId()});
}

TEST_F(TokenLayerTest, ControlClicksTargetFromEverySelectedToken)
{
    ASSERT_NE(openMap("handled = false seen = ''\n"
                      "function handle() handled = true end\n"
                      "function onTargetSelect(list) seen = seen .. #list .. ':' .. list[1].getId() .. ' '\n"
                      "  return handled end"),
              nullptr);
    auto prototype = picture("tokens/shared/a.png", 20, 20);
    std::vector<CTokenInstance*> tokens;
    for (int i = 0; i < 4; ++i)
        tokens.push_back(place(prototype, 30 + 40 * i, 40));
    const int fourth = tokens[3]->getId();
    for (int i = 0; i < 3; ++i)
        m_map->tokenLayer().selectTokenId(tokens[size_t(i)], true);
    auto targeting = [&]
    {
        int count = 0;
        for (int i = 0; i < 3; ++i)
            count += int(tokens[size_t(i)]->getTargets().count(fourth));
        return count;
    };
    m_map->tokenLayer().toggleTargetOnClick(fourth);
    EXPECT_EQ(targeting(), 3);
    m_map->tokenLayer().toggleTargetOnClick(fourth);
    EXPECT_EQ(targeting(), 0);
    // Partly targeted: a click completes it rather than clearing it.
    tokens[0]->setTarget(fourth, true, false);
    m_map->tokenLayer().toggleTargetOnClick(fourth);
    EXPECT_EQ(targeting(), 3);
    // A script that takes the selection of targets leaves them as they are.
    ASSERT_EQ(lua(m_window, "map.handle()"), "");
    m_map->tokenLayer().toggleTargetOnClick(fourth);
    EXPECT_EQ(targeting(), 3);
    ASSERT_EQ(lua(m_window, "r = map.seen"), "");
    EXPECT_EQ(CWindowFixture::field(m_window, "r"),
              "1:" + std::to_string(fourth) + " 1:" + std::to_string(fourth) +
                  " 1:" + std::to_string(fourth) + " 1:" + std::to_string(fourth) + " ");
}

TEST_F(TokenLayerTest, OutlinesSelectAndTargetTheTokensInside)
{
    ASSERT_NE(openMap(), nullptr);
    auto prototype = picture("tokens/shared/a.png", 20, 20);
    CTokenInstance* inside = place(prototype, 50, 50);
    CTokenInstance* foreign = place(prototype, 60, 40);
    CTokenInstance* outside = place(prototype, 250, 150);
    CTokenInstance* hidden = place(prototype, 40, 60);
    foreign->setModifiable(0, true);
    hidden->setVisibility(0, 1, true);
    const std::vector<SPoint> triangle{{10, 10}, {150, 10}, {10, 150}};

    m_map->tokenLayer().selectTokensInShape(triangle);
    EXPECT_EQ(selection(), (std::set<int>{inside->getId(), foreign->getId(), hidden->getId()}));
    setRole(kNetModeClient);
    m_map->tokenLayer().selectTokensInShape(triangle);
    EXPECT_EQ(selection(), (std::set<int>{inside->getId(), hidden->getId()}));
    m_map->tokenLayer().selectTokensInShape({{0, 0}, {5, 5}});
    EXPECT_TRUE(selection().empty());

    // The selected token targets the visible tokens of the outline, then stops again.
    setRole(kNetModeHost);
    m_map->tokenLayer().clearSelection();
    m_map->tokenLayer().selectTokenId(outside, true);
    m_map->tokenLayer().targetTokensInShape(triangle);
    EXPECT_EQ(outside->getTargets(), (std::set<int>{inside->getId(), foreign->getId()}));
    m_map->tokenLayer().targetTokensInShape(triangle);
    EXPECT_TRUE(outside->getTargets().empty());
}

TEST_F(TokenLayerTest, DropsPlaceNewTokensSnappedByScriptOrGrid)
{
    // A handler that fails counts as none: the grid snaps.
    ASSERT_NE(
        openMap("useGrid = false\n"
                "function gridOnly() useGrid = true end\n"
                "function onTokenSnap(token, x, y) if useGrid then error('grid') end return 50, 'keep' end"),
        nullptr);
    auto prototype = picture("tokens/shared/orc.png", 20, 20);
    CImageValue* image = m_map->getImage();
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(image->setGridSize(20));
    enum class ELands
    {
        Nowhere,   // no token is made
        AsDropped, // at the dropped point
        ByScript,  // x answered by the script, y kept
        ByGrid,    // snapped to the grid
    };
    struct SCase
    {
        bool snapOn;
        bool script;
        ENetMode mode;
        ELands lands;
    };
    const SCase cases[] = {
        {false, true, kNetModeHost, ELands::AsDropped},
        {true, true, kNetModeHost, ELands::ByScript},
        {true, false, kNetModeHost, ELands::ByGrid},
        {false, false, kNetModeClient, ELands::Nowhere},
    };
    for (const SCase& c : cases)
    {
        image->setGridSnapOn(c.snapOn);
        if (!c.script)
        {
            ASSERT_EQ(lua(m_window, "map.gridOnly()"), "");
        }
        setRole(c.mode);
        m_tokens.deleteAllTokens(true);
        m_sent.clear();
        CTestTokenDrag drag;
        drag.setTokenPrototype(prototype);
        const UiPoint at = onMap(13, 17);
        EXPECT_EQ(m_map->onDrop(514, 0, at, &drag), EMouseResult::Handled);
        if (c.lands == ELands::Nowhere)
        {
            // A client may not add tokens to a map in a window that is not sharable: it asks nothing.
            EXPECT_TRUE(m_tokens.getTokens().empty());
            EXPECT_TRUE(m_sent.empty());
            continue;
        }
        ASSERT_EQ(m_tokens.getTokens().size(), 1u) << "case " << (&c - cases);
        CTokenInstance* token = m_tokens.getTokens().front();
        const SImagePoint dropped = pictureAt(at);
        SImagePoint expected = dropped;
        if (c.lands == ELands::ByScript)
            expected.x = 50;
        if (c.lands == ELands::ByGrid)
            expected = image->snapToGrid(dropped);
        EXPECT_EQ(token->getDestinationX(), expected.x) << "case " << (&c - cases);
        EXPECT_EQ(token->getDestinationY(), expected.y) << "case " << (&c - cases);
        EXPECT_EQ(drag.getTokenInstance(), token);
    }
    // Other drags pass on, and a map without tokens swallows token drags.
    CTestTokenDrag other;
    other.m_type = "string";
    EXPECT_NE(m_map->onDrop(514, 0, onMap(1, 1), &other), EMouseResult::Handled);
    m_map->tokenLayer().setContainer(nullptr);
    CTestTokenDrag drag;
    drag.setTokenPrototype(prototype);
    EXPECT_EQ(m_map->onDrop(514, 0, onMap(1, 1), &drag), EMouseResult::Handled);
}

// Only the host moves tokens between images: the dragged group joins the new image under ids of its own.
TEST_F(TokenLayerTest, TokensDraggedFromAnotherImageMoveOnTheHostOnly)
{
    ASSERT_NE(openMap(), nullptr);
    auto prototype = picture("tokens/shared/a.png", 20, 20);
    place(prototype, 5, 5);
    for (ENetMode mode : {kNetModeClient, kNetModeHost})
    {
        CTokenInstance* lead = place(prototype, 100, 100, &m_other);
        CTokenInstance* follower = place(prototype, 130, 90, &m_other);
        CTestTokenDrag drag;
        drag.setTokenInstance(lead);
        drag.setCurrentSlot(1);
        drag.setTokenInstance(follower);
        drag.setCurrentSlot(0);
        setRole(mode);
        EXPECT_EQ(m_map->onDrop(514, 0, onMap(40, 50), &drag), EMouseResult::Handled);
        setRole(kNetModeHost);
        if (mode == kNetModeClient)
        {
            EXPECT_EQ(lead->getContainer(), &m_other);
            EXPECT_EQ(m_tokens.getTokens().size(), 1u);
            m_other.deleteAllTokens(true);
            continue;
        }
        ASSERT_EQ(m_tokens.getTokens().size(), 3u);
        EXPECT_TRUE(m_other.getTokens().empty());
        EXPECT_EQ(lead->getContainer(), &m_tokens);
        EXPECT_EQ(m_tokens.findToken(lead->getId()), lead);
        EXPECT_EQ(follower->getContainer(), &m_tokens);
        EXPECT_EQ(m_tokens.findToken(follower->getId()), follower);
        EXPECT_EQ(lead->getDestinationX(), 40);
        EXPECT_EQ(lead->getDestinationY(), 50);
    }
}

// A token's own drag carries the dragged token in slot 0 and the other selected tokens in the next slots,
// each with its picture; a drop on another map moves the whole group there, keeping its arrangement.
TEST_F(TokenLayerTest, OwnDragCarriesTheSelectedTokensToAnotherMap)
{
    ASSERT_NE(openMap(), nullptr);
    useDragDataMakerForTest([]() -> std::unique_ptr<IDragDropData>
                            { return std::make_unique<CTestTokenDrag>(); });
    setRole(kNetModeHost);
    auto a = picture("tokens/shared/a.png", 20, 20);
    auto b = picture("tokens/shared/b.png", 20, 20);
    struct SCase
    {
        const char* name;
        std::set<int> selected; // indexes into the tokens
        int dragged;
        uint32_t keys;
        std::vector<int> slots; // the tokens the drag carries in slot order; none: no drag data
    };
    const SCase cases[] = {
        {"alone", {}, 0, qmplat::kMkLButton, {0}},
        {"with the selection", {0, 1, 2}, 1, qmplat::kMkLButton, {1, 0, 2}},
        {"outside the selection", {0, 2}, 1, qmplat::kMkLButton, {1}},
        {"Control draws a path", {}, 0, qmplat::kMkLButton | qmplat::kMkControl, {}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_map->tokenLayer().setContainer(&m_tokens);
        std::vector<CTokenInstance*> tokens = {place(a, 30, 40), place(b, 80, 40), place(a, 130, 60)};
        for (int index : c.selected)
            m_map->tokenLayer().selectTokenId(tokens[index], true);
        CTokenInstance* dragged = tokens[c.dragged];
        dragged->setView(&m_map->tokenLayer());
        const UiPoint press = onMap(80, 40);
        EXPECT_EQ(dragged->onDragStart(kMouseCodeDragStart, c.keys, press, press), EMouseResult::Handled);
        auto* drag = dynamic_cast<CTestTokenDrag*>(mouseCursor().getDragData());
        if (c.slots.empty())
        {
            EXPECT_EQ(drag, nullptr);
            EXPECT_TRUE(dragged->isPathMode());
        }
        else
        {
            ASSERT_NE(drag, nullptr);
            EXPECT_EQ(drag->getType(), "token");
            ASSERT_EQ(drag->getSlotCount(), int(c.slots.size()));
            for (size_t slot = 0; slot < c.slots.size(); ++slot)
            {
                drag->setCurrentSlot(int(slot));
                EXPECT_EQ(drag->getTokenInstance(), tokens[c.slots[slot]]) << slot;
                EXPECT_EQ(drag->getTokenPrototype(), tokens[c.slots[slot]]->getPrototypeShared()) << slot;
                EXPECT_TRUE(tokens[c.slots[slot]]->isDragging()) << slot;
            }
            drag->setCurrentSlot(0);
            // The same map window now shows another image: the group lands there around the drop point.
            m_map->tokenLayer().setContainer(&m_other);
            EXPECT_EQ(m_map->onDrop(514, 0, onMap(200, 100), drag), EMouseResult::Handled);
            ASSERT_EQ(m_other.getTokens().size(), c.slots.size());
            for (int index : c.slots)
            {
                EXPECT_EQ(tokens[index]->getContainer(), &m_other) << index;
                EXPECT_EQ(tokens[index]->getDestinationX() - tokens[c.dragged]->getDestinationX(),
                          tokens[index]->getDragAnchorX() - tokens[c.dragged]->getDragAnchorX())
                    << index;
            }
            EXPECT_EQ(tokens[c.dragged]->getDestinationX(), 200);
            EXPECT_EQ(tokens[c.dragged]->getDestinationY(), 100);
        }
        mouseCursor().setDragData(nullptr);
        m_tokens.destroyAllTokens();
        m_other.destroyAllTokens();
        m_map->tokenLayer().clearSelection();
    }
    restoreDragDataMaker();
}

// Regression: Escape (or another button) during a token's drag left it dragging at the cancelled point, drawn
// dim there with an outline at its origin, and the host stored that point. A cancelled drag puts the token,
// and the selected tokens dragged with it, back where they were; a path being drawn loses the point the
// drag added.
TEST_F(TokenLayerTest, ACancelledDragPutsTheTokensBack)
{
    ASSERT_NE(openMap(), nullptr);
    setRole(kNetModeHost);
    auto a = picture("tokens/shared/a.png", 20, 20);
    struct SCase
    {
        const char* name;
        std::set<int> selected;
        uint32_t keys;
    };
    const SCase cases[] = {
        {"alone", {}, qmplat::kMkLButton},
        {"with the selection", {0, 1}, qmplat::kMkLButton},
        {"drawing a path", {}, qmplat::kMkLButton | qmplat::kMkControl},
        {"middle button draws a path", {}, qmplat::kMkMButton},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<CTokenInstance*> tokens = {place(a, 80, 40), place(a, 130, 60)};
        for (int index : c.selected)
            m_map->tokenLayer().selectTokenId(tokens[size_t(index)], true);
        CTokenInstance* dragged = tokens[0];
        for (CTokenInstance* token : tokens)
            token->setView(&m_map->tokenLayer());
        const UiPoint press = onMap(80, 40);
        ASSERT_EQ(dragged->onDragStart(kMouseCodeDragStart, c.keys, press, press), EMouseResult::Handled);
        dragged->onDrag(int(qmplat::kWmMouseMove), c.keys, press, onMap(145, 48));
        dragged->onCaptureCancelled(0);
        for (size_t i = 0; i < tokens.size(); ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_FALSE(tokens[i]->isDragging());
            EXPECT_FALSE(tokens[i]->isPathMode());
            EXPECT_EQ(tokens[i]->getDestinationX(), i == 0 ? 80 : 130);
            EXPECT_EQ(tokens[i]->getDestinationY(), i == 0 ? 40 : 60);
            EXPECT_EQ(tokens[i]->getCurrentX(), tokens[i]->getDestinationX());
            EXPECT_EQ(tokens[i]->getCurrentY(), tokens[i]->getDestinationY());
            EXPECT_TRUE(tokens[i]->getPendingPath().empty());
        }
        // The release that comes later, while every button is up, moves nothing.
        dragged->onDrag(int(qmplat::kWmLButtonUp), 0, press, onMap(145, 48));
        EXPECT_EQ(dragged->getDestinationX(), 80);
        mouseCursor().setDragData(nullptr);
        m_tokens.destroyAllTokens();
        m_map->tokenLayer().clearSelection();
    }
}

// A token dragged by the mouse jumps to its new place; unless its visibility is set explicitly it then
// shows or hides as the mask says there (it used to keep the visibility of the place it came from).
TEST_F(TokenLayerTest, MouseMovesTakeTheMaskAtTheNewPlace)
{
    ASSERT_NE(openMap(), nullptr);
    setRole(kNetModeHost);
    m_tokens.m_unmasked = [](int x, int) { return x < 150; };
    auto a = picture("tokens/shared/a.png", 20, 20);
    struct SCase
    {
        int fromX;
        int toX;
        int explicitly; // -1: follows the mask, else the explicit visibility
        int visible;
    };
    const SCase cases[] = {
        {200, 100, -1, 1}, // out of the fog
        {100, 200, -1, 0}, // into the fog
        {200, 100, 0, 0},  // always hidden
        {100, 200, 1, 1},  // always visible
        {200, 400, -1, 0}, // dropped off the map: back where it was
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.fromX) + " to " + std::to_string(c.toX));
        CTokenInstance* token = place(a, c.fromX, 50);
        if (c.explicitly >= 0)
            token->setVisibility(c.explicitly, 1, false);
        token->setView(&m_map->tokenLayer());
        const UiPoint press = onMap(c.fromX, 50);
        const UiPoint to = onMap(c.toX, 50);
        EXPECT_EQ(token->onDragStart(kMouseCodeDragStart, qmplat::kMkLButton, press, press),
                  EMouseResult::Handled);
        token->onDrag(int(qmplat::kWmMouseMove), qmplat::kMkLButton, press, to);
        token->onDrag(int(qmplat::kWmLButtonUp), 0, press, to);
        EXPECT_FALSE(token->isDragging());
        EXPECT_EQ(token->isVisible(), c.visible);
        m_tokens.destroyAllTokens();
    }
}

TEST_F(TokenLayerTest, ScriptFunctionsAndTheirErrors)
{
    ASSERT_NE(openMap(), nullptr);
    auto prototype = picture("tokens/shared/a.png", 20, 20);
    CTokenInstance* first = place(prototype, 10, 10);
    place(prototype, 20, 20);
    const std::string firstId = std::to_string(first->getId());
    struct SCase
    {
        ENetMode mode;
        const char* call;
        const char* result; // the value of r, or "error: ..."
    };
    const SCase cases[] = {
        {kNetModeHost, "r = tostring(map.hasTokens()) .. #map.getTokens()", "true2"},
        {kNetModeHost, "map.addToken('tokens/shared/a.png', 1)", "error: addToken: Invalid parameter(s)"},
        {kNetModeHost, "map.addToken(5, 1, 2)", "error: addToken: Invalid parameter(s)"},
        {kNetModeHost, "r = select('#', map.addToken('tokens/none.png', 1, 2))", "0"},
        {kNetModeHost, "local t = map.addToken('tokens/shared/a.png', 7.9, 8) r = t.getPosition()", "7"},
        {kNetModeClient, "r = tostring(map.addToken('tokens/shared/a.png', 7, 8))", "nil"},
        {kNetModeHost, "map.selectToken()", "error: selectToken: Invalid parameter 1"},
        {kNetModeHost, "map.selectToken({})", "error: selectToken: Invalid parameter 1"},
        {kNetModeHost, "map.selectToken(999)", "error: selectToken: Token not found"},
        {kNetModeHost, "map.selectToken(map)", "error: selectToken: Token not found"},
        {kNetModeHost, "map.isTokenSelected()", "error: isTokenSelected: Invalid parameter"},
        {kNetModeHost, "r = tostring(map.isTokenSelected(map))", "false"},
        {kNetModeHost,
         "map.selectToken('"
         "ID"
         "') r = #map.getSelectedTokens() .. tostring(map.isTokenSelected(ID))",
         "1true"},
        {kNetModeHost, "map.selectToken(ID, false) r = #map.getSelectedTokens()", "0"},
        {kNetModeHost,
         "map.selectToken(map.getTokens()[2]) map.clearSelectedTokens() r = #map.getSelectedTokens()", "0"},
    };
    for (const SCase& c : cases)
    {
        setRole(c.mode);
        std::string call = c.call;
        for (size_t at = call.find("ID"); at != std::string::npos; at = call.find("ID"))
            call.replace(at, 2, firstId);
        const std::string error = scriptError(m_window, "r = nil " + call);
        const std::string got = error.empty() ? CWindowFixture::field(m_window, "r") : "error: " + error;
        EXPECT_EQ(got, c.result) << call;
    }
    // A token of another image is not one of this control's.
    CTokenInstance* elsewhere = place(prototype, 1, 1, &m_other);
    lua_State* L = gScriptState;
    lua_pushlightuserdata(L, gSandboxEnvKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    elsewhere->pushScriptObject();
    lua_setfield(L, -2, "elsewhere");
    lua_pop(L, 1);
    EXPECT_EQ(scriptError(m_window, "map.selectToken(elsewhere)"), "selectToken: Token not found");
}

// A hidden token shows faintly and without shadow on the host and not at all on a client; without the
// scale lock zooming moves tokens but keeps their size.
TEST_F(TokenLayerTest, HiddenAndZoomedTokensAreDrawnAsTheUserMaySeeThem)
{
    ASSERT_NE(openMap(), nullptr);
    CTokenInstance* token = place(picture("tokens/shared/a.png", 20, 20), 40, 40);
    EXPECT_EQ(drawnTints(token), (std::vector<uint32_t>{0x7F000000, 0xFFFFFFFF}));
    // A snapped point away from where the token stands shows a grey preview first.
    token->setSnappedPosition(60, 40);
    EXPECT_EQ(drawnTints(token), (std::vector<uint32_t>{0x7F7F7F7F, 0x7F000000, 0xFFFFFFFF}));
    token->resetInputState();
    token->setVisibility(0, 1, true);
    EXPECT_EQ(drawnTints(token), (std::vector<uint32_t>{0x4FFFFFFF}));
    setRole(kNetModeClient);
    EXPECT_TRUE(drawnTints(token).empty());

    setRole(kNetModeHost);
    token->setVisibility(1, 1, true);
    // Selected: a dark disc under the picture; active as well: a light one below that.
    token->setActivable(1);
    token->setActive(1, true, true);
    m_map->tokenLayer().selectTokenId(token, true);
    drawnTints(token);
    std::vector<uint32_t> discs;
    for (const qmplat::SRecordedDraw& d : m_device->draws())
        if (d.kind == qmplat::ERecordedKind::kSprite && token->getHighlightBitmap() &&
            d.texture == token->getHighlightBitmap()->texture(0))
            discs.push_back(d.argb);
    EXPECT_EQ(discs, (std::vector<uint32_t>{0x7FFFFFFF, 0x7F000000}));
    auto pictureRect = [&]
    {
        drawnTints(token);
        for (const qmplat::SRecordedDraw& d : m_device->draws())
            if (d.kind == qmplat::ERecordedKind::kSprite && d.argb == 0xFFFFFFFF &&
                d.texture == token->getPrototype()->getBitmap()->texture(0))
                return std::vector<int>{int(d.corners[0]), int(d.corners[1]),
                                        int(d.corners[4] - d.corners[0])};
        return std::vector<int>{};
    };
    const UiPoint centre = onMap(40, 40);
    EXPECT_EQ(pictureRect(), (std::vector<int>{centre.x - 10, centre.y - 10, 20}));
    m_map->setViewpoint(0, 0, 200);
    const UiPoint zoomed = onMap(40, 40);
    ASSERT_NE(zoomed.x, centre.x);
    EXPECT_EQ(pictureRect(), (std::vector<int>{zoomed.x - 10, zoomed.y - 10, 20}));
}

// A script that deletes tokens while the layer draws (here from the label of a pending path) ends that
// drawing: no deleted token is drawn or touched, and the next drawing shows what is left.
TEST_F(TokenLayerTest, TokensDeletedByAScriptWhileDrawingEndTheDrawing)
{
    ASSERT_NE(openMap("function onMeasureVector(token, vector)\n"
                      "  for _, other in ipairs(getTokens()) do\n"
                      "    if other.getId() ~= token.getId() then other.delete() end\n"
                      "  end\n"
                      "  return 'far'\n"
                      "end"),
              nullptr);
    auto prototype = picture("tokens/shared/a.png", 20, 20);
    CTokenInstance* walker = place(prototype, 40, 40);
    place(prototype, 80, 40);
    place(prototype, 120, 40);
    walker->addPathPoint(30, 0);
    EXPECT_TRUE(drawnTints(walker).empty()) << "the drawing ends at the label, before the pictures";
    ASSERT_EQ(m_tokens.getTokens(), std::vector<CTokenInstance*>{walker});
    EXPECT_EQ(drawnTints(walker), (std::vector<uint32_t>{0x7F000000, 0xFFFFFFFF}));
}

// Tokens sharing pictures are drawn in a handful of batches, not a draw call each.
TEST_F(TokenLayerTest, TenThousandTokensTakeFewDrawCalls)
{
    ASSERT_NE(openMap(), nullptr);
    std::vector<std::shared_ptr<CTokenPrototype>> pictures;
    for (int i = 0; i < 4; ++i)
        pictures.push_back(picture("tokens/shared/p" + std::to_string(i) + ".png", 16, 16));
    for (int i = 0; i < 10000; ++i)
        place(pictures[size_t(i % 4)], (i * 7) % 300, (i * 13) % 200);
    gDXCore.invalidateAll();
    CGraphics* g = gDXCore.beginFrame();
    m_device->flush();
    m_device->resetDrawCallCount();
    m_map->tokenLayer().drawTokens(*g, nullptr);
    m_device->flush();
    const uint64_t calls = m_device->drawCallCount();
    gDXCore.endFrame();
    EXPECT_LE(calls, 8u);
}

// The layer draws a token's widgets while it has any: after one is added, until the last is removed or
// all are destroyed (a widget deleted by itself leaves its token as well).
TEST_F(TokenLayerTest, WidgetsAreDrawnWhileTheTokenHasAny)
{
    ASSERT_NE(openMap(), nullptr);
    auto icon = std::make_shared<CBitmap>();
    ASSERT_TRUE(icon->create(8, 8, false, false));
    gAssetManager.registerIcon("badge", icon);
    CTokenInstance* token = place(picture("tokens/shared/a.png", 20, 20), 40, 40);
    // The pictures drawn onto the map besides the token's own (a widget draws its cached picture).
    auto badges = [&]
    {
        drawnTints(token);
        const auto& draws = m_device->draws();
        const uint32_t own = token->getPrototype()->getBitmap()->texture(0);
        auto mine = std::find_if(draws.begin(), draws.end(),
                                 [&](const qmplat::SRecordedDraw& d) { return d.texture == own; });
        if (mine == draws.end())
            return -1L;
        return long(std::count_if(draws.begin(), draws.end(),
                                  [&](const qmplat::SRecordedDraw& d) {
                                      return d.kind == qmplat::ERecordedKind::kSprite && d.texture != own &&
                                             d.target == mine->target;
                                  }));
    };
    EXPECT_EQ(badges(), 0L);
    CBitmapWidget* first = token->createBitmapWidget();
    first->setBitmapByName("badge");
    EXPECT_EQ(badges(), 1L);
    CBitmapWidget* second = token->createBitmapWidget();
    second->setBitmapByName("badge");
    EXPECT_EQ(badges(), 2L);
    delete first;
    EXPECT_EQ(badges(), 1L);
    token->removeWidget(second);
    EXPECT_EQ(badges(), 0L);
    token->addWidget(second);
    EXPECT_EQ(badges(), 1L);
    token->destroyAllWidgets();
    EXPECT_EQ(badges(), 0L);
    token->createBitmapWidget()->setBitmapByName("badge");
    EXPECT_EQ(badges(), 1L);
    gAssetManager.registerIcon("badge", nullptr);
}
