// Dice physics: one step of a tray with 1,000 dice in flight against one with 100 (goal at most 12: each
// die is stepped on its own, so the work grows with the number of dice), and 1,000 dice thrown at once
// until every one has settled, which must end without a NaN and with every die reporting once.
#include "chat/DieBody.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr float kStep = 0.006f;

class CBenchTray : public IDieBodyOwner
{
public:
    DieArea desktopArea() const override { return m_area; }
    void finishRoll(CDieBody&, int) override { ++m_finished; }

    // count dice of every type, spread over a floor that grows with their number (the same crowding for
    // every count), turned and thrown at random.
    void fill(int count, float side, unsigned seed)
    {
        m_area = {-side, side, side, -side};
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> unit(-1, 1);
        m_bodies.clear();
        m_owned.clear();
        for (int i = 0; i < count; ++i)
        {
            auto body = std::make_unique<CDieBody>(this);
            body->initShape(static_cast<EDieType>(i % kDieTypeCount), 0xff70002a, 1);
            body->setRotation(3 * unit(random), 3 * unit(random), 3 * unit(random));
            body->moveTo(unit(random) * (side - 1), unit(random) * (side - 1), -2 - 2 * unit(random));
            body->applyThrow(Vec3(unit(random), unit(random), 0.2f), EDieSpin::kRoll);
            m_bodies.push_back(body.get());
            m_owned.push_back(std::move(body));
        }
    }
    void step()
    {
        for (CDieBody* body : m_bodies)
            body->step(kStep);
    }

    DieArea m_area;
    std::vector<std::unique_ptr<CDieBody>> m_owned;
    std::vector<CDieBody*> m_bodies;
    int m_finished = 0;
};

// Seconds per step with count dice in flight: the best of three runs of 100 steps.
double stepSeconds(int count)
{
    using Clock = std::chrono::steady_clock;
    double best = 1e9;
    for (int run = 0; run < 3; ++run)
    {
        CBenchTray tray;
        tray.fill(count, 1.5f * std::sqrt(float(count)), 7 + run);
        for (int i = 0; i < 20; ++i)
            tray.step();
        const auto start = Clock::now();
        for (int i = 0; i < 100; ++i)
            tray.step();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count() / 100);
    }
    return best;
}

void BM_DiceStep(benchmark::State& state)
{
    for (auto _ : state)
    {
        const double few = stepSeconds(100);
        const double many = stepSeconds(1000);
        state.counters["dice_step_us_1000"] = many * 1e6;
        state.counters["dice_step_1000_vs_100_ratio"] = many / few;
    }
}

void BM_DiceThousandSettle(benchmark::State& state)
{
    for (auto _ : state)
    {
        CBenchTray tray;
        // A floor twice the desktop's size, thrown all at once.
        tray.fill(1000, 39, 99);
        int steps = 0;
        while (tray.m_finished < 1000 && steps < 3 * CDieBody::kSettleTimeoutTests)
        {
            tray.step();
            ++steps;
        }
        int broken = 0;
        for (CDieBody* body : tray.m_bodies)
            for (const Vec3& p : body->positions())
                broken += !isFinite(p);
        state.counters["dice_settle_1000_steps"] = steps;
        state.counters["dice_settle_1000_unsettled"] = 1000 - tray.m_finished;
        state.counters["dice_settle_1000_nan"] = broken;
        if (broken || tray.m_finished != 1000)
            state.SkipWithError("dice were left unsettled or broken");
    }
}
} // namespace

BENCHMARK(BM_DiceStep)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DiceThousandSettle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
