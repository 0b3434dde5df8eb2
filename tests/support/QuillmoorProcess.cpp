#include "support/QuillmoorProcess.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>

extern char** environ;

SProcessSpec quillmoorProcess(const CTempDir& home, const SQuillmoorOptions& options)
{
    SProcessSpec spec;
    spec.name = options.name;
    spec.argv = {options.executable.empty() ? std::string(QM_BINARY_DIR) + "/quillmoor" : options.executable};
    spec.argv.insert(spec.argv.end(), options.args.begin(), options.args.end());
    // The options' own entries replace inherited ones of the same name.
    auto given = [&options](const std::string& entry)
    {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        for (const std::string& own : options.env)
            if (own.rfind(name, 0) == 0)
                return true;
        return false;
    };
    for (char** e = environ; *e; ++e)
    {
        std::string entry = *e;
        if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_", 0) == 0 ||
            entry.rfind("SDL_VIDEODRIVER=", 0) == 0 || entry.rfind("QM_", 0) == 0 || given(entry))
            continue;
        spec.env.push_back(entry);
    }
    spec.env.push_back("HOME=" + home.path());
    spec.env.push_back("XDG_CONFIG_HOME=" + home.file("config"));
    spec.env.push_back("XDG_DATA_HOME=" + home.file("data"));
    spec.env.push_back("LIBGL_ALWAYS_SOFTWARE=1");
    // Without an X server the program draws off screen.
    if (!std::getenv("DISPLAY") && !given("DISPLAY="))
        spec.env.push_back("SDL_VIDEODRIVER=offscreen");
    spec.env.insert(spec.env.end(), options.env.begin(), options.env.end());
    spec.workDir = options.workDir;
    spec.outputFile = options.outputFile;
    return spec;
}

std::string quillmoorDataDir(const CTempDir& home)
{
    return home.file("data/quillmoor/");
}

std::string readConsoleLog(const CTempDir& home)
{
    return readFileBytes(quillmoorDataDir(home) + "console.log");
}

std::string testDataPath(const std::string& name)
{
    if (name.rfind("build:", 0) == 0)
        return std::string(QM_BINARY_DIR) + "/" + name.substr(6);
    return std::string(QM_SOURCE_DIR) + "/data/" + name;
}

void installTestContent(const CTempDir& home, const std::string& testFolder, const std::string& as,
                        std::filesystem::copy_options existing)
{
    std::filesystem::path target = quillmoorDataDir(home) + as;
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy(testDataPath("test/" + testFolder), target,
                          std::filesystem::copy_options::recursive | existing);
}

bool waitForLogLine(CProcessGroup& group, size_t index, const CTempDir& home, const std::string& text,
                    int seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end)
    {
        if (readConsoleLog(home).find(text) != std::string::npos)
            return true;
        if (!group.isRunning(index))
            return readConsoleLog(home).find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool cueUntilLogLine(CProcessGroup& group, size_t index, const CTempDir& home, const std::string& text,
                     int seconds)
{
    for (int i = 0; i < seconds; ++i)
    {
        if (readConsoleLog(home).find(text) != std::string::npos)
            return true;
        group.sendSignal(index, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return readConsoleLog(home).find(text) != std::string::npos;
}

std::vector<std::string> logProblems(const std::string& log)
{
    static const std::regex problem(R"(^\[[^\]]*\] \w+ (Warning|Error): .*)");
    std::vector<std::string> found;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
    {
        if (std::regex_match(line, problem))
            found.push_back(line);
    }
    return found;
}

SProcessSpec hostsAndJoinsPeer(const CTempDir& home, int port, const std::string& testFolder,
                               const std::string& ruleset, const std::string& role, const std::string& user,
                               const std::vector<std::string>& extraEnv)
{
    installTestContent(home, testFolder, "rulesets/" + ruleset, std::filesystem::copy_options::skip_existing);
    installTestContent(home, "ruleset_reload_base", "rulesets/ReloadBase",
                       std::filesystem::copy_options::skip_existing);
    SQuillmoorOptions options;
    options.name = role == "host" ? std::string("host") : user;
    options.args = {"-p" + std::to_string(port)};
    options.env = {"QM_TEST_LAUNCHER=" + testDataPath("test/launcher_hosts_and_joins"),
                   "QM_SCENARIO_RULESET=" + ruleset, "QM_SCENARIO_ROLE=" + role, "QM_SCENARIO_USER=" + user,
                   "QM_SCENARIO_PASSWORD=pw"};
    options.env.insert(options.env.end(), extraEnv.begin(), extraEnv.end());
    options.outputFile = home.file("output.txt");
    return quillmoorProcess(home, options);
}
