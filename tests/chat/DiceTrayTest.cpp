// The dice tray and the dice scene: held dice laid out on rings, throws from the mouse's last movement
// (or a random one from a standing mouse), one report per throw after its last die settled, temporary
// dice sinking away, cancelling, colours, and the dice other users threw with the checks on their records
// and the caps on live dice.
#include "chat/ChatTestSupport.h"
#include "chat/DieStateRecord.h"
#include "chat/DragDropToken.h"
#include "chat/Scene.h"

#include <cmath>

namespace
{
using Results = CDiceTray::DieResults;

// Each test gets its own scene behind a 1024 by 768 camera and drives it in two ways: straight
// through the tray, or through the scene's mouse actions as a window would. Two hooks record what
// comes out. A finished throw lands in m_reports with its description and results, and a sent
// message adds its number of dice to m_sent. A throw reports only after the tray has been stepped
// far enough, so a test releases the dice, runs settle() or its own frames, and then reads
// m_reports.
class DiceTrayTest : public CChatFixture
{
protected:
    void SetUp() override
    {
        CChatFixture::SetUp();
        m_scene = std::make_unique<CScene>(false);
        m_scene->setupCamera(1024, 768);
        m_scene->tray().setLandingArea(RECT{100, 100, 600, 500});
        // The fixed seed makes the tray's random throws repeat from run to run.
        m_scene->tray().seedRandom(5);
        m_scene->tray().setReportHook(
            [this](CDragDropToken& data, Results results) {
                m_reports.push_back({data.getDescription(), std::move(results)});
            });
        m_scene->tray().setSendHook(
            [this](CNetMessage& message)
            {
                // Framing the message and reading it back happen on a copy, not on the message the
                // tray handed over.
                CNetMessage copy(message);
                copy.prepareFrame();
                copy.beginRead();
                // The payload is nothing but fixed-size records, so dividing its length by the
                // record size counts the dice: a throw of three dice stores 3. The division drops
                // a remainder.
                m_sent.push_back(copy.getPayloadLength() / CDieStateRecord::kSize);
            });
    }
    void TearDown() override
    {
        // The reverse of SetUp: the scene, with its hooks that hold this fixture's address, goes
        // before the base fixture takes down what it set up.
        m_scene.reset();
        CChatFixture::TearDown();
    }
    CDiceTray& tray() { return m_scene->tray(); }
    std::unique_ptr<CDragDropToken> drag(const std::string& description)
    {
        auto data = std::make_unique<CDragDropToken>();
        data->setType("dice");
        data->setDescription(description);
        return data;
    }
    // Steps until every throw has reported (or a bound is reached); the steps taken.
    int settle(int bound = 40000)
    {
        int steps = 0;
        // The bound keeps a throw that never reports from hanging the run. Reaching it is no
        // failure here, so callers check m_reports afterwards.
        while (tray().pendingThrows() > 0 && steps < bound)
        {
            tray().step(0.006f);
            ++steps;
        }
        return steps;
    }

    struct SReport
    {
        std::string description;
        Results results;
    };
    std::unique_ptr<CScene> m_scene;
    std::vector<SReport> m_reports;
    std::vector<uint32_t> m_sent;
};

// Six dice fill the inner ring of radius 2, one every 60 degrees, so die 1 lies at about (+1,
// +1.73) from the centre. The seventh opens the next ring, at radius 4 and angle 0.
TEST_F(DiceTrayTest, HeldDiceLieOnRingsAroundTheDragPoint)
{
    tray().setDragPoint(512, 384);
    for (int i = 0; i < 7; ++i)
        m_scene->addDie(int(EDieType::D6), "d6");
    const Vec3 centre = tray().dragPoint();
    // Height is negative z in the tray: the floor is at 0 and held dice hang 5 units above it.
    EXPECT_FLOAT_EQ(centre.z, -5);
    const std::vector<CDieBody*> held = tray().collectHeldDice();
    ASSERT_EQ(held.size(), 7u);
    for (size_t i = 0; i < held.size(); ++i)
    {
        const float radius = i < 6 ? 2.0f : 4.0f;
        const float angle = i < 6 ? float(i) * float(M_PI) / 3 : 0.0f;
        EXPECT_NEAR(held[i]->centre().x, centre.x + radius * std::cos(angle), 1e-3) << i;
        EXPECT_NEAR(held[i]->centre().y, centre.y + radius * std::sin(angle), 1e-3) << i;
        EXPECT_NEAR(held[i]->centre().z, -5, 1e-3) << i;
    }
    // A drag holds at most 60 dice.
    for (int i = 0; i < 100; ++i)
        m_scene->addDie(-1, "");
    // The seven dice already held count towards the limit, so only 53 of these 100 are taken.
    EXPECT_EQ(tray().heldCount(), CDiceTray::kMaxHeldDice);
}

// Regression: "Roll 3" from the menu of a resting die by the window's edge held the dice on rings around
// that die, half of them past the edge. Near every edge the rings move in, with the dice still a ring's
// spacing apart.
TEST_F(DiceTrayTest, HeldDiceStayOnTheDesktopNearItsEdges)
{
    struct SCase
    {
        int x;
        int y;
        int dice;
    };
    // The points lie 4 units from the right, left, top and bottom edges, and the last one 2 units
    // from both edges of a corner. Three dice make a single ring; seven also need the wider second
    // one.
    const SCase cases[] = {{1020, 384, 3}, {4, 384, 3}, {512, 4, 7}, {512, 764, 7}, {1022, 766, 7}};
    // A die's centre keeps at least this many screen units from the edge.
    constexpr float kMargin = 12;
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " with " << c.dice);
        // Drops the dice of the case before, so that the count below is that of this case alone.
        tray().cancelDrag(c.x, c.y);
        tray().setDragPoint(c.x, c.y);
        for (int i = 0; i < c.dice; ++i)
            m_scene->addDie(int(EDieType::D6), "d6");
        const std::vector<CDieBody*> held = tray().collectHeldDice();
        ASSERT_EQ(held.size(), size_t(c.dice));
        for (size_t i = 0; i < held.size(); ++i)
        {
            const SScreenPoint at = tray().projectToScreen(held[i]->centre());
            EXPECT_GE(at.x, kMargin) << i;
            EXPECT_LE(at.x, 1024 - kMargin) << i;
            EXPECT_GE(at.y, kMargin) << i;
            EXPECT_LE(at.y, 768 - kMargin) << i;
        }
        // The rings must move as a whole and not be squeezed, so the distance between the first
        // two dice stays that of an unmoved ring: with three dice 2 cos 120° - 2 = -3, with seven
        // (six on the inner ring) 2 cos 60° - 2 = -1.
        EXPECT_NEAR(held[1]->centre().x - held[0]->centre().x,
                    2.0f * std::cos(2 * float(M_PI) / float(std::min(c.dice, 6))) - 2.0f, 1e-3);
    }
}

// The cases share one tray, whose random numbers run on from case to case, so a case changes the
// throws of those after it. Only the recorded reports and messages are cleared between them.
TEST_F(DiceTrayTest, ThrowFromTheMouseTrackReportsOnceAfterTheLastDie)
{
    struct SCase
    {
        const char* name;
        bool realThrow;
        bool moving;
    };
    const SCase cases[] = {
        {"a fast drag", true, true},
        {"a standing mouse gets a random throw", true, false},
        {"a release that is no throw reports nothing", false, true},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_reports.clear();
        m_sent.clear();
        tray().setDragPoint(300, 300);
        for (const char* name : {"d6", "d20", "d4"})
            m_scene->addDie(dieTypeIndex(name), name);
        if (c.moving)
        {
            // The mouse moved 200 units right in 0.1 s.
            for (int i = 0; i <= 10; ++i)
                tray().dragTo(300 + 20 * i, 300, 0.01f);
        }
        tray().releaseHeldDice(c.moving ? 500 : 300, 300, EDieSpin::kRoll, c.realThrow, drag(c.name));
        EXPECT_EQ(tray().heldCount(), 0);
        // The three dice travel in one message, not one message each, and a release that is no
        // throw sends nothing.
        EXPECT_EQ(m_sent, c.realThrow ? std::vector<uint32_t>{3} : std::vector<uint32_t>{});
        // Every die of a real throw starts inside the landing area.
        const DieArea landing = tray().landingArea();
        for (const auto& body : tray().bodies())
        {
            // The list also holds the resting dice lying elsewhere on the desktop. Being confined
            // to an area tells the thrown ones apart.
            if (!body->isConfined())
                continue;
            EXPECT_GE(body->centre().x, landing.left + 0.99f);
            EXPECT_LE(body->centre().x, landing.right - 0.99f);
        }
        // With no throw pending there is nothing to step towards, so the case ends here.
        if (!c.realThrow)
        {
            EXPECT_EQ(tray().pendingThrows(), 0u);
            continue;
        }
        settle();
        ASSERT_EQ(m_reports.size(), 1u) << "one report, after the third die";
        EXPECT_EQ(m_reports[0].description, c.name);
        ASSERT_EQ(m_reports[0].results.size(), 3u);
        for (const auto& [shape, result] : m_reports[0].results)
        {
            // Only these three shapes are thrown, so whatever is neither a d6 nor a d20 is the d4.
            const int faces = shape == "d6" ? 6 : shape == "d20" ? 20 : 4;
            EXPECT_GE(result, 1) << shape;
            EXPECT_LE(result, faces) << shape;
        }
    }
}

TEST_F(DiceTrayTest, SettledTemporaryDiceSinkAwayAndRestingDiceStay)
{
    // The scene has resting dice of its own. Counting them first lets the checks below tell the
    // one thrown die from them.
    const size_t resting = tray().restingCount();
    tray().setDragPoint(300, 300);
    m_scene->addDie(int(EDieType::D8), "d8");
    tray().releaseHeldDice(300, 300, EDieSpin::kRoll, true, drag("sink"));
    settle();
    ASSERT_EQ(m_reports.size(), 1u);
    ASSERT_EQ(tray().bodies().size(), resting + 1);
    // The thrown die is the last in the list. The tray owns it and removes it once it has sunk, so
    // this pointer must not be used after the loop below.
    CDieBody* die = tray().bodies().back().get();
    const float z = die->centre().z;
    tray().step(0.006f);
    // Down is positive z, so sinking adds to it. The die stays put until its result is reported
    // and starts to sink with the next step.
    EXPECT_NEAR(die->centre().z, z + CDiceTray::kSinkPerStep, 1e-5);
    for (int i = 0; i < 2000 && tray().bodies().size() > resting; ++i)
        tray().step(0.006f);
    EXPECT_EQ(tray().bodies().size(), resting);
    for (const auto& body : tray().bodies())
        EXPECT_LT(body->centre().z, 0.01f) << "resting dice never sink";
}

// Two held dice of different origin: one picked up from its resting place by a press, the other
// added to the drag. The cancel comes at 700, 700, yet the first must be back at its old spot and
// not at the mouse.
TEST_F(DiceTrayTest, CancelPutsRestingDiceBackAndDropsTheOthers)
{
    ASSERT_GT(tray().restingCount(), 0u);
    CDieBody* restingDie = tray().bodies()[0].get();
    const SScreenPoint where = tray().projectToScreen(restingDie->centre());
    ASSERT_TRUE(m_scene->handleMouseAction(int(where.x), int(where.y), ESceneAction::Press, nullptr));
    EXPECT_TRUE(restingDie->isHeld());
    m_scene->addDie(-1, "");
    EXPECT_EQ(tray().heldCount(), 2);
    m_scene->handleMouseAction(700, 700, ESceneAction::Cancel, nullptr);
    EXPECT_EQ(tray().heldCount(), 0);
    // Only resting dice are left in the list, so the added die is gone and not merely let go.
    EXPECT_EQ(tray().bodies().size(), tray().restingCount());
    const SScreenPoint back = tray().projectToScreen(restingDie->centre());
    EXPECT_NEAR(back.x, where.x, 1.5);
    EXPECT_NEAR(back.y, where.y, 1.5);
}

// Regression: a die taken from its place on the desktop and thrown into the chat stayed lying on the chat
// after its result was reported, until "Arrange Dice". It goes back to its place once the throw reports;
// a die lying on its place is left alone.
TEST_F(DiceTrayTest, AThrownRestingDieGoesBackToItsPlaceAfterTheReport)
{
    // Both places lie outside the landing area, which spans 100 to 600 across and 100 to 500 down,
    // so a die left on the chat cannot pass for one that went home.
    m_dieShapes.m_positions["d20"] = {900, 700};
    m_dieShapes.m_positions["d6"] = {860, 700};
    m_scene->returnDiceToRest(false);
    uint64_t now = 1000;
    // Time is fed in by hand, 16 units a frame, so the outcome does not hang on the speed of the
    // machine.
    auto frame = [&] { m_scene->update(now += 16); };
    for (int i = 0; i < 200; ++i)
        frame();
    CDieBody* d20 = tray().findDieOfType(EDieType::D20);
    CDieBody* d6 = tray().findDieOfType(EDieType::D6);
    ASSERT_TRUE(d20 && d6 && tray().isResting(d20));
    const Vec3 d6Before = d6->centre();
    // The press has to hit the die where it really came to lie, which may be some units off its
    // set place after the drop.
    const SScreenPoint home = tray().projectToScreen(d20->centre());
    ASSERT_NEAR(home.x, 900, 12) << "it lies where it dropped onto its place";

    ASSERT_TRUE(m_scene->handleMouseAction(int(home.x), int(home.y), ESceneAction::Press, nullptr));
    // Carried over to the chat as the mouse moves (a move is a press while the dice are held).
    for (int x = int(home.x); x > 350; x -= 40)
    {
        m_scene->handleMouseAction(x, 300, ESceneAction::Press, nullptr);
        frame();
    }
    auto data = drag("d20 into the chat");
    data->addDie("d20");
    m_scene->handleMouseAction(350, 300, ESceneAction::ThrowRelease, data.get());
    ASSERT_EQ(tray().pendingThrows(), 1u);
    EXPECT_TRUE(d20->isConfined()) << "thrown into the landing area";
    for (int i = 0; i < 20000 && m_reports.empty(); ++i)
        frame();
    ASSERT_EQ(m_reports.size(), 1u);
    // The die goes home by the frame after the report, so one more is run before looking.
    frame();
    const SScreenPoint back = tray().projectToScreen(d20->centre());
    // The tolerance is 2 here against 12 above, because the die has just been put over its place
    // and has not yet dropped and rolled a little.
    EXPECT_NEAR(back.x, 900, 2) << "the die is back on its place, not on the chat";
    EXPECT_NEAR(back.y, 700, 2);
    EXPECT_FALSE(d20->isSettled()) << "it drops onto its place";
    // Compared exactly: the d6 must not be put back on its place again, which would shift it from
    // where it had settled.
    EXPECT_EQ(d6->centre().x, d6Before.x) << "a die that was not thrown stays as it lay";
    EXPECT_EQ(d6->centre().y, d6Before.y);
}

TEST_F(DiceTrayTest, ColoursAndPips)
{
    struct SCase
    {
        float r, g, b, a, pr, pg, pb, pa;
        uint32_t colour;
        bool lightPips;
    };
    // Components are cut to 0..1 and packed as alpha, red, green, blue: 0.5, 2 and -1 give 80, FF
    // and 00, and an alpha of 0.5 gives 80. White pips set the light flag; a blue of 0.99 is
    // already enough to clear it.
    const SCase cases[] = {
        {1, 0, 0, 1, 1, 1, 1, 1, 0xFFFF0000, true},
        {0.5f, 2, -1, 1, 1, 1, 0.99f, 1, 0xFF80FF00, false},
        {0, 0, 0.25f, 0.5f, 0, 0, 0, 1, 0x80000040, false},
    };
    for (const SCase& c : cases)
    {
        m_scene->setDiceColour(c.r, c.g, c.b, c.a, c.pr, c.pg, c.pb, c.pa);
        EXPECT_EQ(m_scene->diceColour(), c.colour);
        EXPECT_EQ((m_scene->diceFlags() & CDieBody::kFlagLightPips) != 0, c.lightPips);
        // A new colour also reaches the dice already lying on the desktop, not just those added
        // later.
        for (size_t i = 0; i < tray().restingCount(); ++i)
            EXPECT_EQ(tray().bodies()[i]->colour(), c.colour);
    }
}

// Plays the other user: record() gives a die that the scene accepts, which a test may spoil in one
// field, and received() turns copies of it into an arrived message.
class DiceSceneReceiveTest : public DiceTrayTest
{
protected:
    static CDieStateRecord record()
    {
        CDieStateRecord r;
        r.dieType = 4;
        r.colour = 0xFF0000FF;
        // Steps of 5 walk the diagonal of the 4 by 4 matrix (0, 5, 10, 15), giving a die that is
        // not turned.
        for (int i = 0; i < 4; ++i)
            r.orientation[i * 5] = 1;
        r.relative[0] = 4;
        r.relative[1] = -3;
        r.relative[2] = -5;
        r.velocity[0] = 0.1f;
        // In the order left, top, right, bottom this is an area 10 wide and 15 high. Its position
        // is the sender's own and means nothing on our desktop.
        r.area[0] = -10;
        r.area[1] = 10;
        r.area[2] = 0;
        r.area[3] = -5;
        return r;
    }
    static void received(CNetMessage& into, int count, const CDieStateRecord& r = record())
    {
        CNetMessage sent("DIETQ");
        for (int i = 0; i < count; ++i)
            r.write(sent);
        sent.prepareFrame();
        into.fillFrame(sent.getBuffer(), sent.getFrameSize());
    }
};

TEST_F(DiceSceneReceiveTest, RemoteDiceLandRelativeToOurLandingArea)
{
    const size_t before = tray().bodies().size();
    CNetMessage message;
    received(message, 2);
    ASSERT_TRUE(m_scene->receiveDiceState(message, "Bea"));
    ASSERT_EQ(tray().bodies().size(), before + 2);
    const DieArea landing = tray().landingArea();
    const CDieBody& die = *tray().bodies().back();
    EXPECT_TRUE(die.isConfined());
    EXPECT_EQ(die.colour(), 0xFF0000FFu);
    // The sender's area keeps its size but is moved to the top left corner of ours: right is left
    // + (0 + 10), bottom is top - (10 + 5). The die's place is counted from the same corner, 4 to
    // the right and 3 down.
    EXPECT_FLOAT_EQ(die.ownArea().left, landing.left);
    EXPECT_FLOAT_EQ(die.ownArea().right, landing.left + 10);
    EXPECT_FLOAT_EQ(die.ownArea().bottom, landing.top - 15);
    EXPECT_NEAR(die.centre().x, landing.left + 4, 1e-3);
    EXPECT_NEAR(die.centre().y, landing.top - 3, 1e-3);
    EXPECT_EQ(die.throwId(), 0) << "a remote die reports nothing";
}

TEST_F(DiceSceneReceiveTest, BadRecordsAndTooManyDiceDropTheMessage)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    CDieStateRecord bad = record();
    bad.velocity[1] = nan;
    struct SCase
    {
        const char* name;
        int count;
        CDieStateRecord r;
        bool taken;
    };
    CDieStateRecord far = record();
    // A finite number, so a check for NaN and infinity alone would let it through.
    far.relative[0] = 1e9f;
    // The order matters, since accepted dice add up: the two good messages bring 60 each and fill
    // the user's cap of 120, so the single die after them is refused. Refused messages leave the
    // count as it was.
    const SCase cases[] = {
        {"NaN", 1, bad, false},
        {"far away", 3, far, false},
        {"one throw too big", 61, record(), false},
        {"good", 60, record(), true},
        {"good again", 60, record(), true},
        {"over the cap of one user", 1, record(), false},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const size_t before = tray().bodies().size();
        CNetMessage message;
        received(message, c.count, c.r);
        EXPECT_EQ(m_scene->receiveDiceState(message, "Bea"), c.taken);
        // A message is taken whole or not at all: of the three far away dice none is added.
        EXPECT_EQ(tray().bodies().size(), before + (c.taken ? size_t(c.count) : 0u));
    }
    EXPECT_EQ(m_scene->remoteDiceCount("Bea"), CScene::kMaxRemoteDicePerUser);
    // Another user still may throw, up to the cap on all users.
    CNetMessage other;
    received(other, 60);
    EXPECT_TRUE(m_scene->receiveDiceState(other, "Cy"));
    // The scene goes on stepping what it took.
    for (int i = 0; i < 100; ++i)
        m_scene->update(uint64_t(1000 + 20 * i));
    for (const auto& body : tray().bodies())
        EXPECT_TRUE(std::isfinite(body->centre().x) && std::isfinite(body->centre().z));
}
} // namespace
