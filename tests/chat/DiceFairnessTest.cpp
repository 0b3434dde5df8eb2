// Fairness of the physics: 6,000 random throws of each die type, face counts against a chi-square test at
// the 0.001 level. The seed is fixed for repeatable runs; QM_DICE_SEED picks another, and a failure
// prints the one used. The dice are thrown as the tray throws them: rolled, and only a d20 also spun like
// a top (the tray spins nothing else; a spun d12 favours some faces strongly).
#include "DieBodyTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>

namespace
{
constexpr int kThrows = 6000;

unsigned diceSeed()
{
    const char* text = std::getenv("QM_DICE_SEED");
    return text ? unsigned(std::strtoul(text, nullptr, 10)) : 5417u;
}

// A rotation drawn evenly from all rotations (a random unit quaternion; Euler angles drawn evenly would
// favour some poses).
Matrix4 randomRotation(std::mt19937& random)
{
    std::normal_distribution<float> normal;
    float q[4];
    float len = 0;
    while (len < 1e-3f)
    {
        len = 0;
        for (float& c : q)
        {
            c = normal(random);
            len += c * c;
        }
        len = std::sqrt(len);
    }
    const float w = q[0] / len, x = q[1] / len, y = q[2] / len, z = q[3] / len;
    Matrix4 m;
    m.m[0] = 1 - 2 * (y * y + z * z);
    m.m[1] = 2 * (x * y + w * z);
    m.m[2] = 2 * (x * z - w * y);
    m.m[4] = 2 * (x * y - w * z);
    m.m[5] = 1 - 2 * (x * x + z * z);
    m.m[6] = 2 * (y * z + w * x);
    m.m[8] = 2 * (x * z + w * y);
    m.m[9] = 2 * (y * z - w * x);
    m.m[10] = 1 - 2 * (x * x + y * y);
    return m;
}

// Chi-square at the 0.001 level for 1 to 19 degrees of freedom.
double criticalValue(int freedom)
{
    static const double kTable[] = {0,      10.828, 13.816, 16.266, 18.467, 20.515, 22.458,
                                    24.322, 26.124, 27.877, 29.588, 31.264, 32.909, 34.528,
                                    36.123, 37.697, 39.252, 40.790, 42.312, 43.820};
    return kTable[freedom];
}
} // namespace

TEST(DiceFairnessTest, RandomThrowsOfEveryTypeShowEveryValueEquallyOften)
{
    const unsigned seed = diceSeed();
    for (int type = 0; type < kDieTypeCount; ++type)
    {
        const DieSolid& s = dieSolid(type);
        std::map<int, int> expectedFaces;
        for (int row = 0; row < s.faceCount; ++row)
            ++expectedFaces[s.faceValue(row)];

        std::mt19937 random(seed + type);
        std::uniform_real_distribution<float> unit(-1, 1);
        CTestDieOwner owner;
        owner.m_area = {-8, 6, 8, -6};
        for (int i = 0; i < kThrows; ++i)
        {
            CDieBody body(&owner);
            body.initShape(static_cast<EDieType>(type), 0, 1);
            body.setOrientation(randomRotation(random));
            body.rebuildVertices();
            body.moveTo(4 * unit(random), 3 * unit(random), -3 + unit(random));
            const Vec3 velocity(0.8f * unit(random), 0.8f * unit(random), 0.3f * unit(random));
            const bool top = unit(random) >= 0.6f && type == int(EDieType::D20);
            body.applyThrow(velocity, top ? EDieSpin::kTop : EDieSpin::kRoll);
            const size_t before = owner.m_rolls.size();
            for (int step = 0; owner.m_rolls.size() == before && step < 3 * CDieBody::kSettleTimeoutTests;
                 ++step)
                body.step(0.006f);
            ASSERT_EQ(owner.m_rolls.size(), before + 1) << dieTypeName(type) << " seed " << seed;
        }
        std::map<int, int> counts;
        for (const CTestDieOwner::SRoll& roll : owner.m_rolls)
            ++counts[roll.result];
        double chi = 0;
        std::string table;
        for (const auto& [value, faces] : expectedFaces)
        {
            const double expected = double(kThrows) * faces / s.faceCount;
            const double diff = counts[value] - expected;
            chi += diff * diff / expected;
            table += " " + std::to_string(value) + ":" + std::to_string(counts[value]);
        }
        EXPECT_EQ(counts.size(), expectedFaces.size()) << dieTypeName(type) << " seed " << seed << table;
        EXPECT_LT(chi, criticalValue(int(expectedFaces.size()) - 1))
            << dieTypeName(type) << " seed " << seed << " counts" << table;
    }
}
