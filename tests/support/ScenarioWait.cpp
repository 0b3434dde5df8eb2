/*
 * Keeps a process-wide list of name and home pairs and polls conditions against a steady-clock
 * deadline. When a wait runs out, waitForStep builds its failure text from that list, reading each
 * home's log and trace at that moment. Programs therefore have to be noted before the wait, and
 * forgotten between tests, or the text shows the wrong ones.
 */
#include "support/ScenarioWait.h"

#include "support/TestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace
{
std::vector<std::pair<std::string, std::string>>& programs()
{
    static std::vector<std::pair<std::string, std::string>> list;
    return list;
}

std::string lastLines(const std::string& text, size_t count)
{
    std::deque<std::string> kept;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
    {
        kept.push_back(line);
        // With count 2 and the lines a, b, c, the third push makes three, a drops off, and b and c
        // stay in order.
        if (kept.size() > count)
            kept.pop_front();
    }
    std::string out;
    for (const std::string& line : kept)
        out += "    " + line + "\n";
    return out;
}
} // namespace

void noteScenarioProgram(const std::string& name, const std::string& home)
{
    for (const auto& program : programs())
    {
        // The home is the identity: noting it again keeps the first name.
        if (program.second == home)
            return;
    }
    programs().emplace_back(name, home);
}

void forgetScenarioPrograms()
{
    programs().clear();
}

std::string scenarioLogTails(size_t lines)
{
    std::string out;
    for (const auto& [name, home] : programs())
    {
        out += "--- " + name + ": the last lines of " + home + "data/quillmoor/console.log\n" +
               lastLines(readFileBytes(home + "data/quillmoor/console.log"), lines);
        out += "--- " + name + ": the last lines of its test trace\n" +
               lastLines(readFileBytes(home + kTestTraceFile), 5);
    }
    return out;
}

int deadlineScale()
{
    static const int scale = []
    {
        const char* text = std::getenv("QM_TEST_DEADLINE_SCALE");
        const int value = text ? std::atoi(text) : 1;
        // Text that atoi cannot read gives 0 and so becomes 1; "50" becomes 20.
        return std::clamp(value, 1, 20);
    }();
    return scale;
}

int scaledSeconds(int seconds)
{
    return seconds * deadlineScale();
}

testing::AssertionResult waitForStep(const std::string& step, const std::function<bool()>& condition,
                                     int seconds)
{
    seconds = scaledSeconds(seconds);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;)
    {
        // Tested before the deadline, so it runs at least once even with zero seconds, and a state
        // reached during the last sleep still passes.
        if (condition())
            return testing::AssertionSuccess();
        if (std::chrono::steady_clock::now() >= end)
            break;
        // The interval at which the state is looked at again, not a wait for it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return testing::AssertionFailure() << "timed out after " << seconds << " s waiting for: " << step << "\n"
                                       << scenarioLogTails();
}
