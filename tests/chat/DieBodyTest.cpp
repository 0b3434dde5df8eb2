// Die body physics: reading the face that points up, the walls, throws, settling and its time-out, and
// drops and throws on fixed seeds.
#include "DieBodyTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace
{
// Checks one die body at a time against its solid's table of faces and rest height. A test lays or
// throws the die and steps it by kStep, and the owner collects the reported rolls in m_rolls,
// where the test reads them. Height is negative z throughout: the floor is at 0 and a die above it
// has z below 0. Bodies keep a pointer to their owner, so the owner is declared first and outlives
// them.
constexpr float kStep = 0.006f;
const EDieType kAllTypes[] = {EDieType::D20, EDieType::D12, EDieType::D10,  EDieType::D8,
                              EDieType::D6,  EDieType::D4,  EDieType::D100, EDieType::DF};

// Steps until the body reports its result (or the limit passes); the steps taken.
int stepUntilFinished(CDieBody& body, CTestDieOwner& owner, int limit = 30000)
{
    // The owner may already hold earlier rolls, so the loop waits for one more rather than for the
    // first. A die that never reports ends at the limit, which callers notice by looking at
    // m_rolls.
    const size_t before = owner.m_rolls.size();
    int steps = 0;
    while (owner.m_rolls.size() == before && steps < limit)
    {
        body.step(kStep);
        ++steps;
    }
    return steps;
}

// Looks at corners, velocities and the drawing matrix alike, since a NaN in one of them would
// spread to the others only in later steps.
bool allFinite(const CDieBody& body)
{
    for (const Vec3& p : body.positions())
        if (!isFinite(p))
            return false;
    for (const Vec3& v : body.velocities())
        if (!isFinite(v))
            return false;
    for (float m : body.worldMatrix().m)
        if (!std::isfinite(m))
            return false;
    return true;
}
} // namespace

TEST(DieBodyTest, EveryFaceOfEveryShapeReadsItsValueWhenItPointsUp)
{
    CTestDieOwner owner;
    for (EDieType type : kAllTypes)
    {
        const DieSolid& s = dieSolid(type);
        for (int row = 0; row < s.faceCount; ++row)
        {
            CDieBody body(&owner);
            body.initShape(type, 0xff000000, 1);
            // Laid at the height it has when at rest, with corners above the floor, so the reading
            // does not need the fallback that the next test covers.
            layOnFace(body, row, 0, 0, s.restHeight);
            EXPECT_EQ(body.readResult(), s.faceValue(row)) << dieTypeName(int(type)) << " row " << row;
        }
    }
}

TEST(DieBodyTest, ADieBelowTheFloorReadsTheFaceMostNearlyUpRatherThanAGuess)
{
    // Every corner has z >= 0, so no top corners are found: the time-out's fallback decides.
    CTestDieOwner owner;
    for (EDieType type : {EDieType::D100, EDieType::DF, EDieType::D20})
    {
        const DieSolid& s = dieSolid(type);
        // The first and the last row, so a fallback that always answered with one fixed face would
        // be caught.
        for (int row : {0, s.faceCount - 1})
        {
            CDieBody body(&owner);
            body.initShape(type, 0, 1);
            layOnFace(body, row, 0, 0, 3);
            EXPECT_EQ(body.readResult(), s.faceValue(row)) << dieTypeName(int(type)) << " row " << row;
        }
    }
}

TEST(DieBodyTest, InitShapeBuildsRestLengthsAndOrientationFollowsTheCloud)
{
    CTestDieOwner owner;
    for (EDieType type : kAllTypes)
    {
        CDieBody body(&owner);
        EXPECT_EQ(body.initShape(type, 0x11223344, 0), 0);
        EXPECT_EQ(body.vertexCount(), dieSolid(type).vertexCount);
        EXPECT_EQ(body.colour(), 0x11223344u);
        body.setRotation(0.7f, 1.1f, -0.4f);
        body.moveTo(3, -2, -5);
        // Taken as a copy before the rebuild, so the comparison below is with the orientation that
        // the corners gave after turning and moving.
        const Matrix4 turned = body.orientation();
        // Rebuilding from the derived orientation puts every corner back where the rotation put it.
        std::vector<Vec3> before = body.positions();
        body.rebuildVertices();
        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_LT(length(before[i] - body.positions()[i]), 1e-4f) << dieTypeName(int(type));
        EXPECT_NEAR(body.centre().x, 3, 1e-5f);
        EXPECT_NEAR(body.centre().z, -5, 1e-5f);
        const Matrix4 expected = Matrix4::rotationYawPitchRoll(0.7f, 1.1f, -0.4f);
        // The first twelve entries are the three rows of the rotation. The last row holds the
        // position, which is checked apart.
        for (int i = 0; i < 12; ++i)
            EXPECT_NEAR(turned.m[i], expected.m[i], 1e-4f) << dieTypeName(int(type)) << " entry " << i;
        // The drawn die is shifted in height by its shape's offset, while the body's own centre
        // stays at -5.
        EXPECT_NEAR(body.worldMatrix().at(3, 2), -5 + dieSolid(type).drawZOffset, 1e-5f);
    }
}

TEST(DieBodyTest, AParticleHittingTheFloorBouncesAndEndsOnIt)
{
    CTestDieOwner owner;
    CDieBody body(&owner);
    body.initShape(EDieType::D6, 0, 1);
    // Half a unit above the floor and falling at 2, fast enough to cross it within the step.
    body.positions()[0] = Vec3(0, 0, -0.5f);
    body.velocities()[0] = Vec3(0.1f, -0.2f, 2);
    const float keep = 0.96f;
    const uint32_t mask = body.collideVertex(0, keep, kStep);
    // The whole mask is compared, so a wall reported by mistake would fail as well.
    EXPECT_EQ(mask, uint32_t(EDieWallHit::kFloor) | uint32_t(EDieWallHit::kHard));
    // The bounce turns the fall round and keeps 0.8 of it: 2 becomes -1.6. The sideways parts lose
    // the same share and the keep factor too: 0.1 * 0.96 * 0.8 = 0.0768.
    EXPECT_FLOAT_EQ(body.velocities()[0].z, -1.6f);
    EXPECT_FLOAT_EQ(body.velocities()[0].x, 0.1f * keep * 0.8f);
    EXPECT_FLOAT_EQ(body.velocities()[0].y, -0.2f * keep * 0.8f);
    // The corner ends on the floor itself, not at the depth that the step would have carried it
    // to.
    EXPECT_FLOAT_EQ(body.positions()[0].z, 0);
}

TEST(DieBodyTest, WallsKeepAParticleInsideItsAreaWithoutDividingByZero)
{
    CTestDieOwner owner;
    CDieBody body(&owner);
    body.initShape(EDieType::D6, 0, 1);
    body.setConfined(true);
    // The order is left, top, right, bottom, so this is a square reaching 2 units each way from
    // the middle.
    body.setOwnArea({-2, 2, 2, -2});
    struct Case
    {
        Vec3 position, velocity;
        uint32_t bit;
    };
    // Four corners start half a unit inside a wall and head straight for it.
    const Case cases[] = {
        {{0, 1.5f, -1}, {0, 1, 0}, uint32_t(EDieWallHit::kTop)},
        {{0, -1.5f, -1}, {0, -1, 0}, uint32_t(EDieWallHit::kBottom)},
        {{-1.5f, 0, -1}, {-1, 0, 0}, uint32_t(EDieWallHit::kLeft)},
        {{1.5f, 0, -1}, {1, 0, 0}, uint32_t(EDieWallHit::kRight)},
        // Already below the floor and not moving: no crossing fraction can be computed.
        {{0, 0, 0.5f}, {0, 0, 0}, uint32_t(EDieWallHit::kFloor)},
    };
    for (const Case& c : cases)
    {
        body.positions()[0] = c.position;
        body.velocities()[0] = c.velocity;
        // Only the expected bit is tested, since a hit may set others with it, such as the one for
        // a hard hit.
        EXPECT_TRUE(body.collideVertex(0, 0.96f, kStep) & c.bit) << c.bit;
        const Vec3 p = body.positions()[0];
        EXPECT_TRUE(isFinite(p) && isFinite(body.velocities()[0])) << c.bit;
        EXPECT_TRUE(p.x >= -2 && p.x <= 2 && p.y >= -2 && p.y <= 2 && p.z <= 0) << c.bit;
    }
}

TEST(DieBodyTest, ThrowsAreCutToTheirTopSpeedAndSpinWithoutNaN)
{
    CTestDieOwner owner;
    CDieBody plain(&owner);
    plain.initShape(EDieType::D20, 0, 1);
    // A speed of 2 is over the limit. Without spin all corners move alike, so each of them must
    // have exactly the top speed.
    plain.applyThrow(Vec3(2, 0, 0), EDieSpin::kNone);
    for (const Vec3& v : plain.velocities())
        EXPECT_NEAR(length(v), CDieBody::kMaxThrowSpeed, 1e-6f);

    // A throw straight down has no sideways part to spin about, and a zero throw none at all.
    for (EDieSpin spin : {EDieSpin::kRoll, EDieSpin::kTop})
        for (Vec3 v : {Vec3(0, 0, 0.5f), Vec3(0, 0, 0)})
        {
            CDieBody body(&owner);
            body.initShape(EDieType::D12, 0, 1);
            // The spin turns about an axis that comes from the sideways part of the throw. Here
            // that part has no length, and scaling it to 1 would divide by zero.
            body.applyThrow(v, spin);
            EXPECT_TRUE(allFinite(body));
            EXPECT_EQ(body.settleCheckCount(), 0);
        }
}

TEST(DieBodyTest, ACollapsedCloudStillGivesAFiniteOrientation)
{
    CTestDieOwner owner;
    CDieBody body(&owner);
    body.initShape(EDieType::D8, 0, 1);
    // With all corners on one point there are no directions left to build an orientation from.
    for (Vec3& p : body.positions())
        p = Vec3(1, 1, -1);
    body.updateOrientation();
    EXPECT_TRUE(allFinite(body));
    // Corner A exactly opposite its reference direction: half a turn, not an undefined axis.
    body.initShape(EDieType::D8, 0, 1);
    // Mirrors the corners through the origin, about which initShape laid them out.
    for (Vec3& p : body.positions())
        p = -p;
    body.updateOrientation();
    EXPECT_TRUE(allFinite(body));
    // Half a turn takes the reference point at x = 1.1 to x = -1.1.
    EXPECT_NEAR(body.orientation().transformNormal(Vec3(1.1f, 0, 0)).x, -1.1f, 1e-4f);
}

TEST(DieBodyTest, SettlingNeedsTheRestHeightAndStillness)
{
    CTestDieOwner owner;
    CDieBody body(&owner);
    body.initShape(EDieType::D20, 0, 1);
    struct Case
    {
        float z;
        bool settles;
    };
    // The heights close in on both ends of the accepted range around -0.777: one end lies between
    // -0.7925 and -0.792, the other between -0.7615 and -0.7613.
    const Case cases[] = {
        {-0.7925f, false}, {-0.792f, true}, {-0.777f, true}, {-0.7615f, true}, {-0.7613f, false}};
    for (const Case& c : cases)
    {
        body.moveTo(0, 0, c.z);
        // With the motion stopped, the height alone decides the outcome.
        body.stopMotion();
        EXPECT_EQ(body.settleTest(), c.settles) << c.z;
    }
    body.moveTo(0, 0, -0.777f);
    // The height is right again, but a single corner creeping sideways is enough to keep the die
    // from settling.
    body.velocities()[3].x = 0.0002f;
    EXPECT_FALSE(body.settleTest());
}

TEST(DieBodyTest, ADieDroppedFlatLandsOnThatFace)
{
    for (EDieType type : kAllTypes)
    {
        const DieSolid& s = dieSolid(type);
        // The first, a middle and the last face; with 20 faces these are rows 0, 10 and 19.
        for (int row : {0, s.faceCount / 2, s.faceCount - 1})
        {
            // A new owner for each die, so that m_rolls must hold exactly one roll afterwards.
            CTestDieOwner owner;
            CDieBody body(&owner);
            body.initShape(type, 0, 1);
            layOnFace(body, row, 2, -3, -3);
            stepUntilFinished(body, owner);
            ASSERT_EQ(owner.m_rolls.size(), 1u) << dieTypeName(int(type)) << " row " << row;
            EXPECT_EQ(owner.m_rolls[0].result, s.faceValue(row)) << dieTypeName(int(type)) << " row " << row;
            EXPECT_TRUE(body.isSettled() && body.isFinished());
            // The die has to come to rest by itself: a result from the time-out would not show
            // that it landed flat.
            EXPECT_LT(body.settleCheckCount(), CDieBody::kSettleTimeoutTests);
        }
    }
}

TEST(DieBodyTest, AThrownDieLosesEnergyStaysInItsTrayAndSettlesOnce)
{
    const unsigned seed = 20261214;
    // One generator runs through all shapes, so adding or moving a shape in kAllTypes changes the
    // throws of those after it. The seed goes into the failure messages.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(-1, 1);
    for (EDieType type : kAllTypes)
    {
        CTestDieOwner owner;
        // The walls come from the owner here and not from an area of the body's own: 12 units wide
        // and 8 high.
        owner.m_area = {-6, 4, 6, -4};
        CDieBody body(&owner);
        body.initShape(type, 0, 1);
        body.setRotation(3 * unit(random), 3 * unit(random), 3 * unit(random));
        body.moveTo(2 * unit(random), 2 * unit(random), -4);
        body.applyThrow(Vec3(unit(random), unit(random), 0.3f), EDieSpin::kRoll);

        // Kinetic energy and height under the step's gravity (per unit of displacement).
        const float lift = 160 * 0.011f * kStep / (160 * kStep);
        // The lift comes to 0.011. Height is negative z, hence the minus: a corner at z = -4 adds
        // 0.044, and one on the floor adds nothing.
        auto energy = [&]
        {
            float e = 0;
            for (size_t i = 0; i < body.positions().size(); ++i)
                e += 0.5f * dot(body.velocities()[i], body.velocities()[i]) - lift * body.positions()[i].z;
            return e;
        };
        const float start = energy();
        // Mean energy per window of 50 steps; from the second window on, none rises above the last.
        float windowSum = 0;
        // Energy is not below zero above the floor, so -1 can stand for "no window yet".
        float previousMean = -1;
        int steps = 0;
        while (!body.isFinished() && steps < 30000)
        {
            body.step(kStep);
            ++steps;
            // Every corner is checked after every step, since a die could leave its tray and be
            // pushed back before it settles.
            for (const Vec3& p : body.positions())
                ASSERT_TRUE(p.x >= -6 && p.x <= 6 && p.y >= -4 && p.y <= 4 && p.z <= 0)
                    << dieTypeName(int(type)) << " seed " << seed << " step " << steps;
            ASSERT_TRUE(allFinite(body)) << dieTypeName(int(type)) << " seed " << seed;
            windowSum += energy();
            if (steps % 50 == 0)
            {
                const float mean = windowSum / 50;
                if (previousMean >= 0)
                {
                    // A window may rise by 5 percent over the one before, from 1.00 to 1.05 for
                    // instance. The mean evens out the short jumps of single bounces, which a step
                    // by step comparison would trip over.
                    EXPECT_LE(mean, previousMean * 1.05f)
                        << dieTypeName(int(type)) << " seed " << seed << " step " << steps;
                }
                previousMean = mean;
                windowSum = 0;
            }
        }
        // Not zero, because a die at rest still has corners above the floor.
        EXPECT_LT(energy(), 0.05f * start) << dieTypeName(int(type));
        ASSERT_EQ(owner.m_rolls.size(), 1u) << dieTypeName(int(type)) << " seed " << seed;
        const DieSolid& s = dieSolid(type);
        // Looked up among the solid's own face values, so that no range has to be known for each
        // shape.
        bool known = false;
        for (int row = 0; row < s.faceCount; ++row)
            known = known || s.faceValue(row) == owner.m_rolls[0].result;
        EXPECT_TRUE(known) << owner.m_rolls[0].result;
        // A settled die does nothing more.
        const Vec3 centre = body.centre();
        body.step(kStep);
        EXPECT_EQ(length(body.centre() - centre), 0);
        EXPECT_EQ(owner.m_rolls.size(), 1u);
    }
}

TEST(DieBodyTest, ADieThatNeverComesToRestIsSettledByTheTimeOutWithAFaceValue)
{
    // An area narrower than the die: the walls squeeze it every step and it never lies still.
    CTestDieOwner owner;
    CDieBody body(&owner);
    body.initShape(EDieType::D6, 0, 1);
    body.setConfined(true);
    // Only 0.6 units across, so the die touches opposite walls at once.
    body.setOwnArea({-0.3f, 0.3f, 0.3f, -0.3f});
    body.moveTo(0, 0, -0.62f);
    const int steps = stepUntilFinished(body, owner, 2 * CDieBody::kSettleTimeoutTests + 10);
    ASSERT_EQ(owner.m_rolls.size(), 1u);
    // Fewer steps would mean that the die had come to rest by itself and the time-out was never
    // reached.
    EXPECT_GE(steps, CDieBody::kSettleTimeoutTests);
    EXPECT_GE(owner.m_rolls[0].result, 1);
    EXPECT_LE(owner.m_rolls[0].result, 6);
    EXPECT_TRUE(body.isSettled() && body.isFinished());
    // Finishing also frees the die from its area.
    EXPECT_FALSE(body.isConfined());
    EXPECT_TRUE(allFinite(body));
}

TEST(DieBodyTest, AHeldDieNeitherMovesNorReports)
{
    CTestDieOwner owner;
    CDieBody body(&owner);
    body.initShape(EDieType::D10, 0, 1);
    body.moveTo(1, 1, -4);
    // Thrown before it is held, so holding has to take away the speed that the corners already
    // have.
    body.applyThrow(Vec3(0.5f, 0, 0), EDieSpin::kRoll);
    body.setHeld(true);
    for (int i = 0; i < 3000; ++i)
        body.step(kStep);
    EXPECT_TRUE(owner.m_rolls.empty());
    EXPECT_NEAR(body.centre().z, -4, 1e-5f);
    for (const Vec3& v : body.velocities())
        EXPECT_EQ(length(v), 0);
    // The relative position is counted from the left edge of the body's area, not from the middle
    // of the tray.
    EXPECT_NEAR(body.getRelativePosition().x, 1 - body.ownArea().left, 1e-5f);
}
