// Runs every scenario of scenarios.txt against the real program: its exit status, its console.log under
// the scenario's log rule, and the line it must have logged.
#include "support/ScenarioList.h"
#include "support/QuillmoorProcess.h"

#include <gtest/gtest.h>

namespace
{
// The INSTANTIATE_TEST_SUITE_P below calls this while googletest registers its tests, before a
// test body runs, so each line of the list becomes a test of its own.
std::vector<SScenario> scenarios()
{
    return readScenarioList(std::string(QM_SOURCE_DIR) + "/tests/scenario/scenarios.txt");
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}
} // namespace

// Failure messages name the scenario instead of dumping its bytes.
void PrintTo(const SScenario& scenario, std::ostream* out)
{
    *out << scenario.name;
}

class ScenarioList : public testing::TestWithParam<SScenario>
{
};

TEST_P(ScenarioList, EndsWithItsExitStatusAndLog)
{
    const SScenario& scenario = GetParam();
    // A line that did not parse arrives with an empty target. The assertion ends the test here,
    // before a program is started on a meaningless path.
    ASSERT_FALSE(scenario.target.empty()) << "malformed line in scenarios.txt";
    CTempDir home;
    SQuillmoorOptions options;
    options.name = scenario.name;
    options.outputFile = home.file("output.txt");
    // Run hands the target to the program through its environment; any other mode passes it on the
    // command line as content to check.
    if (scenario.mode == EScenarioMode::Run)
        options.env.push_back("QM_TEST_LAUNCHER=" + testDataPath(scenario.target));
    else
        options.args = {"--check-content", testDataPath(scenario.target)};
    CProcessGroup group;
    // start gives the process's index in the group, so 0 means the first one started, and wait(0)
    // below refers to it.
    ASSERT_EQ(group.start(quillmoorProcess(home, options)), 0);
    SProcessResult result = group.wait(0, 120000);
    std::string log = readConsoleLog(home);

    EXPECT_EQ(result.status, scenario.exitStatus) << result.output << "\nconsole.log:\n" << log;
    std::vector<std::string> problems = logProblems(log);
    // A log rule other than these two leaves the problems unchecked; the exit status and expected
    // text still count.
    if (scenario.log == EScenarioLog::Strict)
    {
        EXPECT_TRUE(problems.empty()) << "strict log mode:\n" << joined(problems);
    }
    else if (scenario.log == EScenarioLog::FailsStrict)
    {
        EXPECT_FALSE(problems.empty()) << "the strict check found nothing in:\n" << log;
    }
    if (!scenario.expectedLog.empty())
    {
        EXPECT_NE(log.find(scenario.expectedLog), std::string::npos)
            << "expected \"" << scenario.expectedLog << "\" in:\n"
            << log;
    }
}

// The scenario's name becomes the last part of the test's name, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(, ScenarioList, testing::ValuesIn(scenarios()),
                         [](const testing::TestParamInfo<SScenario>& param) { return param.param.name; });

// The strict check reads what the log format writes: every Warning and Error line, of any category.
TEST(StrictLogMode, FindsWarningAndErrorLines)
{
    // The last line has "Warning:" only in a notice's text, so a plain search for the word would
    // wrongly give three problems.
    std::string log = "[01.02.2026 10:00:00] Runtime Notice: Quillmoor starting\n"
                      "[01.02.2026 10:00:01] Ruleset Warning: Could not load script file (x.lua)\n"
                      "[01.02.2026 10:00:01] Script Error: [string \"a.lua\"]:1: boom\n"
                      "[01.02.2026 10:00:02] Runtime Notice: a Warning: in the text of a notice\n";
    std::vector<std::string> problems = logProblems(log);
    ASSERT_EQ(problems.size(), 2u) << joined(problems);
    EXPECT_NE(problems[0].find("Ruleset Warning"), std::string::npos);
    EXPECT_NE(problems[1].find("Script Error"), std::string::npos);
}

// A line that does not parse must fail loudly, not drop its scenario.
TEST(ScenarioListFile, MalformedLinesBecomeFailingScenarios)
{
    CTempDir dir;
    dir.write("list.txt", "# comment\n\nok run test/x 0 strict some text\nbad run test/x zero strict\n"
                          "worse walk test/x 0 strict\n");
    std::vector<SScenario> list = readScenarioList(dir.file("list.txt"));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "ok");
    EXPECT_EQ(list[0].target, "test/x");
    EXPECT_EQ(list[0].expectedLog, "some text");
    EXPECT_EQ(list[1].name, "malformed_line_4");
    EXPECT_TRUE(list[1].target.empty());
    EXPECT_EQ(list[2].name, "malformed_line_5");
}
