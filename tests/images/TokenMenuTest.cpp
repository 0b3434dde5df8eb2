// A token's radial menu by role and state, its menu commands, mouse rules and highlight pictures.
#include "images/TokenTestSupport.h"

#include "platform/Messages.h"
#include "windows/RadialMenu.h"

#include <memory>

namespace
{
// Labels of the eight slots, "" for an empty one; a sub-menu's label is followed by ">".
std::vector<std::string> slotLabels(CRadialMenu& menu)
{
    std::vector<std::string> labels;
    for (int slot = 0; slot < 8; ++slot)
    {
        std::string text = menu.getLabel(slot);
        if (menu.getSlotValue(24 + slot) != 0)
            text += ">";
        labels.push_back(text);
    }
    return labels;
}
} // namespace

// The ruleset's icons of the token menu; a missing icon leaves its slot empty.
class CTokenMenuIcons
{
public:
    CTokenMenuIcons()
    {
        for (const char* name : kNames)
            gAssetManager.registerIcon(name, makeSolidBitmap(2, 2, 0xFFFFFFFF));
    }
    // The asset manager is global and outlives the test, so each name is set to null again;
    // otherwise these icons could fill menu slots in tests that run later in the same process.
    ~CTokenMenuIcons()
    {
        for (const char* name : kNames)
            gAssetManager.registerIcon(name, nullptr);
    }

private:
    static constexpr const char* kNames[] = {
        "rotatecw",          "rotateccw",        "deletetoken",     "deletealltokens", "unlocktoken",
        "locktoken",         "tokenacceptmove",  "tokenresetscale", "tokenvisibility", "maskvisibility",
        "lockvisibilityoff", "lockvisibilityon", "unlockzoom",      "lockzoom"};
};

TEST_F(CTokenFixture, RadialMenuByRoleAndState)
{
    CTokenMenuIcons icons;
    struct SCase
    {
        const char* name;
        ENetMode mode;
        bool locked;
        bool modifiable;
        bool pendingPath;
        std::vector<std::string> labels;
    };
    // The two empty client cases separate the reasons: one is locked though modifiable, the other
    // is unlocked but not modifiable, so either state alone empties the slots. In the second host
    // case the lock turns "Lock Tokens" into "Unlock Tokens", and the waiting path fills the slot
    // of "Accept Move".
    const SCase cases[] = {
        {"host",
         kNetModeHost,
         false,
         true,
         false,
         {"Delete Token>", "", "Rotate Right", "", "Lock Tokens", "Lock Token Scale", "Rotate Left",
          "Visibility>"}},
        {"host, locked, a path proposed",
         kNetModeHost,
         true,
         false,
         true,
         {"Delete Token>", "", "Rotate Right", "Accept Move", "Unlock Tokens", "Lock Token Scale",
          "Rotate Left", "Visibility>"}},
        {"client",
         kNetModeClient,
         false,
         true,
         false,
         {"Delete Token>", "", "Rotate Right", "", "", "", "Rotate Left", ""}},
        {"client, locked", kNetModeClient, true, true, false, {"", "", "", "", "", "", "", ""}},
        {"client, foreign token", kNetModeClient, false, false, false, {"", "", "", "", "", "", "", ""}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        startMode(c.mode);
        CFakeImage image;
        CFakeView view;
        CTokenInstance* token = image.addToken(prototype(), 0, 0, 1, true, true);
        token->setView(&view);
        token->setModifiable(c.modifiable, true);
        image.setTokenLock(c.locked);
        if (c.pendingPath)
            token->addPathPoint(5, 5);
        // createRadialMenu hands over a raw pointer that the caller owns, hence the unique_ptr.
        std::unique_ptr<CRadialMenu> menu(token->createRadialMenu());
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(slotLabels(*menu), c.labels);
        // The view is declared after the image and so is destroyed before it. Detaching it here
        // keeps the token from holding a pointer to a view that is gone.
        token->setView(nullptr);
        EXPECT_EQ(token->createRadialMenu(), nullptr) << "no menu without a view";
    }
}

// The steps share one token and build on each other: the orientation goes from 0 to 6 and then to
// 7, so moving a step changes the later numbers.
TEST_F(CTokenFixture, MenuCommandsAndWheelRespectTheLock)
{
    startMode(kNetModeClient);
    CFakeImage image;
    CFakeView view;
    CTokenInstance* token = image.addToken(prototype(), 0, 0, 1, true, true);
    token->setView(&view);
    image.setTokenLock(1);
    token->onMenuCommand(CTokenInstance::kTokenMenuDelete);
    EXPECT_TRUE(sentTokenMessages().empty()) << "a client deletes nothing on a locked image";
    EXPECT_EQ(token->onWheel(qmplat::kWmMouseWheel, 0, 2, UiPoint{}), EMouseResult::Handled);
    EXPECT_EQ(token->getOrientation(), 0) << "a locked token is not turned";
    image.setTokenLock(0);
    token->onWheel(qmplat::kWmMouseWheel, 0, 2, UiPoint{});
    // Orientation wraps at eight steps: 0 - 2 = -2, which becomes 6.
    EXPECT_EQ(token->getOrientation(), 6) << "two notches turn two steps back";
    // With Control held the wheel changes the scale and leaves the orientation at 6, which the
    // Rotate Right command below then takes to 7.
    token->onWheel(qmplat::kWmMouseWheel, qmplat::kMkControl, -5, UiPoint{});
    EXPECT_FLOAT_EQ(token->getScale(), 0.5f);
    token->onMenuCommand(CTokenInstance::kTokenMenuRotateRight);
    EXPECT_EQ(token->getOrientation(), 7);
    token->setView(nullptr);
}

TEST_F(CTokenFixture, LeftReleaseSelectsOrTargets)
{
    CFakeImage image;
    CFakeView view;
    auto picture = prototype();
    CTokenInstance* a = image.addToken(picture, 0, 0, -1, false, true);
    CTokenInstance* b = image.addToken(picture, 0, 0, -1, false, true);
    a->setView(&view);
    b->setView(&view);
    EXPECT_EQ(a->onMouseButton(qmplat::kWmLButtonUp, 0, UiPoint{}), EMouseResult::Handled);
    // Shift adds to the selection, so token 1 stays in it beside token 2; the plain release below
    // replaces the selection instead.
    b->onMouseButton(qmplat::kWmLButtonUp, qmplat::kMkShift, UiPoint{});
    EXPECT_EQ(view.m_selection, (std::set<int>{1, 2}));
    b->onMouseButton(qmplat::kWmLButtonUp, 0, UiPoint{});
    EXPECT_EQ(view.m_selection, std::set<int>{2});
    a->onMouseButton(qmplat::kWmLButtonUp, qmplat::kMkControl, UiPoint{});
    EXPECT_EQ(view.m_toggled, std::vector<int>{1});
    EXPECT_EQ(a->onMouseButton(qmplat::kWmRButtonDown, 0, UiPoint{}), EMouseResult::NotHandled);
    a->setView(nullptr);
    b->setView(nullptr);
}

// Regression: a token pressed and released off it (its hover gone) still took the release as a click: the
// selection toggled and "onClickRelease" ran, for every button. Off the token a release is no click.
TEST_F(CTokenFixture, AReleaseOffTheTokenIsNoClick)
{
    CFakeImage image;
    CFakeView view;
    CTokenInstance* token = image.addToken(prototype(), 0, 0, -1, false, true);
    token->setView(&view);
    using namespace qmplat;
    // For the extra button the high half of the flags names which one was released, here 1 in 1u
    // << 16.
    const std::pair<uint32_t, uint32_t> releases[] = {
        {kWmLButtonUp, 0}, {kWmLButtonUp, kMkControl}, {kWmMButtonUp, 0}, {kWmXButtonUp, 1u << 16}};
    // The second pass is the counterpart: the same releases must select and toggle on the token,
    // which shows that the empty records of the first pass come from the pointer's place.
    for (bool off : {true, false})
    {
        view.m_pointerOff = off;
        view.m_selection.clear();
        view.m_toggled.clear();
        for (const auto& [message, flags] : releases)
            EXPECT_EQ(token->onMouseButton(int(message), flags, UiPoint{9, 9}), EMouseResult::Handled);
        EXPECT_EQ(view.m_selection.empty(), off);
        EXPECT_EQ(view.m_toggled.empty(), off);
    }
    token->setView(nullptr);
}

// With r = 10 the square has side 21 and centre (10, 10). A point is read at y * side + x, so the
// centre is entry 10 * 21 + 10 = 220.
TEST(TokenHighlights, DiscAndRingShapes)
{
    const int r = 10;
    const int side = 2 * r + 1;
    auto at = [side](const std::vector<uint8_t>& alpha, int x, int y) { return alpha[size_t(y * side + x)]; };
    std::vector<uint8_t> disc = CTokenInstance::discAlpha(r - 1, side);
    std::vector<uint8_t> ring = CTokenInstance::ringAlpha(r, r - 2, side);
    EXPECT_EQ(at(disc, r, r), 255);
    EXPECT_EQ(at(disc, r + 5, r), 255);
    EXPECT_EQ(at(disc, 0, 0), 0);
    // The point (20, 10) lies 10 from the centre, past the disc's radius of 9.
    EXPECT_EQ(at(disc, side - 1, r), 0) << "the disc stays inside radius r - 1";
    EXPECT_EQ(at(ring, r, r), 0) << "the ring is hollow";
    EXPECT_EQ(at(ring, r + 9, r), 255) << "opaque between the edges";
    EXPECT_EQ(at(ring, 0, 0), 0);
    // Symmetric in all eight octants.
    for (int y = 0; y < side; ++y)
    {
        // Two checks are enough for eight octants: the left-right mirror and the swap of x and y
        // together generate the other symmetries of the square.
        for (int x = 0; x < side; ++x)
        {
            EXPECT_EQ(at(ring, x, y), at(ring, side - 1 - x, y));
            EXPECT_EQ(at(ring, x, y), at(ring, y, x));
        }
    }
}
