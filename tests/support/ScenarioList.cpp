/*
 * Reads a text file of test scenarios, one to a line, skipping blank lines and those whose first
 * word starts with "#". A malformed line still yields an entry, so it shows up in the list under a
 * telling name. A file that cannot be opened gives an empty list.
 */
#include "support/ScenarioList.h"

#include <fstream>
#include <sstream>

namespace
{
bool readMode(const std::string& word, EScenarioMode& mode)
{
    if (word == "run")
        mode = EScenarioMode::Run;
    else if (word == "check")
        mode = EScenarioMode::Check;
    else
        return false;
    return true;
}

bool readLogRule(const std::string& word, EScenarioLog& log)
{
    if (word == "strict")
        log = EScenarioLog::Strict;
    else if (word == "lenient")
        log = EScenarioLog::Lenient;
    else if (word == "fails-strict")
        log = EScenarioLog::FailsStrict;
    else
        return false;
    return true;
}
} // namespace

std::vector<SScenario> readScenarioList(const std::string& path)
{
    std::vector<SScenario> list;
    std::ifstream file(path);
    int number = 0;
    for (std::string line; std::getline(file, line);)
    {
        ++number;
        std::istringstream words(line);
        std::string name, mode, exitStatus, log;
        if (!(words >> name) || name[0] == '#')
            continue;
        SScenario scenario;
        scenario.name = name;
        bool valid = (words >> mode >> scenario.target >> exitStatus >> log) &&
                     readMode(mode, scenario.mode) && readLogRule(log, scenario.log);
        try
        {
            // Throws for a missing or non-numeric word, which marks the line as malformed.
            scenario.exitStatus = std::stoi(exitStatus);
        }
        catch (const std::exception&)
        {
            valid = false;
        }
        // The rest of the line may contain spaces; with nothing left, expectedLog stays empty.
        std::getline(words >> std::ws, scenario.expectedLog);
        if (!valid)
        {
            // Drops the fields already read. Skipped lines are counted too, so the number is the
            // line's place in the file.
            scenario = SScenario();
            scenario.name = "malformed_line_" + std::to_string(number);
        }
        list.push_back(scenario);
    }
    return list;
}
