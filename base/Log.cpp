#include "base/Log.h"

#include "base/Globals.h"
#include "base/LogRepeats.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <utility>

namespace
{
const char* const kCategoryText[] = {"Runtime", "Ruleset", "Database", "Network", "Script"};
const char* const kLevelText[] = {"Error", "Warning", "Notice"};
LogSink gLogSink = nullptr;
std::string gSaveErrorReason;
uint64_t gMaxConsoleLogBytes = kMaxConsoleLogBytes;

// Appends a line to "console.log" in the data directory with the time (UTC) before it.
void appendConsoleLog(const std::string& line);

// Lines of one shape (the same text but for numbers and quoted names, in the same category and level)
// within one minute: the first kShownPerMinute are logged, the rest counted and summed up in one line
// when the minute is over, so that a peer that makes the host log a line per connection cannot fill the
// disk or stall the host with writes.
struct SRepeat
{
    std::chrono::steady_clock::time_point windowStart;
    int shown = 0;
    int suppressed = 0;
    std::string sample;
    ELogCategory category = kLogRuntime;
    ELogLevel level = kLogNotice;
};
constexpr int kShownPerMinute = 10;
constexpr auto kRepeatWindow = std::chrono::minutes(1);
// Shapes followed at once; past it new shapes are logged as they come.
constexpr size_t kMaxRepeatShapes = 1024;
std::map<std::string, SRepeat> gRepeats;

std::string lineShape(const std::string& text, ELogCategory category, ELogLevel level)
{
    std::string shape{char('0' + category), char('0' + level)};
    bool quoted = false;
    for (char c : text)
    {
        if (c == '\'')
        {
            quoted = !quoted;
            shape += c;
        }
        else if (quoted)
            continue;
        else if (c >= '0' && c <= '9')
        {
            if (shape.back() != '#')
                shape += '#';
        }
        else
            shape += c;
    }
    return shape;
}

void writeLine(const std::string& text, ELogCategory category, ELogLevel level);
} // namespace

CSeam<ILogDisplay>& logDisplaySeam()
{
    static CSeam<ILogDisplay> seam;
    return seam;
}

LogSink setLogSink(LogSink sink)
{
    LogSink previous = gLogSink;
    gLogSink = sink;
    return previous;
}

void logMessage(const std::string& text, ELogCategory category, ELogLevel level)
{
    // A value from outside the enums (a cast integer) must not read past the tables.
    if (unsigned(category) > kLogScript)
        category = kLogRuntime;
    if (unsigned(level) > kLogNotice)
        level = kLogNotice;
    flushRepeatedLogLines(false);
    // Only the lines that peers' messages and connections cause are counted; a script's or the program's
    // own lines are logged as they come.
    if (category != kLogNetwork && category != kLogDatabase)
    {
        writeLine(text, category, level);
        return;
    }
    const auto current = std::chrono::steady_clock::now();
    const std::string shape = lineShape(text, category, level);
    auto found = gRepeats.find(shape);
    if (found == gRepeats.end() && gRepeats.size() < kMaxRepeatShapes)
        found = gRepeats.emplace(shape, SRepeat{current, 0, 0, std::string(), category, level}).first;
    if (found != gRepeats.end() && ++found->second.shown > kShownPerMinute)
    {
        if (found->second.suppressed++ == 0)
            found->second.sample = text;
        return;
    }
    writeLine(text, category, level);
}

void flushRepeatedLogLines(bool all)
{
    const auto current = std::chrono::steady_clock::now();
    for (auto it = gRepeats.begin(); it != gRepeats.end();)
    {
        if (!all && current - it->second.windowStart < kRepeatWindow)
        {
            ++it;
            continue;
        }
        const SRepeat repeat = std::move(it->second);
        it = gRepeats.erase(it);
        if (repeat.suppressed == 1)
            writeLine(repeat.sample, repeat.category, repeat.level);
        else if (repeat.suppressed > 1)
            writeLine(repeat.sample + " ... and " + std::to_string(repeat.suppressed - 1) +
                          " more in the last minute",
                      repeat.category, repeat.level);
    }
}

void logStartupFailure(const std::string& text)
{
    std::string line = std::string(kCategoryText[kLogRuntime]) + " " + kLevelText[kLogError] + ": " + text;
    if (gLogSink)
        gLogSink(line, kLogError);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
    appendConsoleLog(line);
}

namespace
{
void writeLine(const std::string& text, ELogCategory category, ELogLevel level)
{
    std::string line = std::string(kCategoryText[category]) + " " + kLevelText[level] + ": " + text;
    if (gLogSink)
        gLogSink(line, level);
    bool shown = logDisplaySeam().get() && logDisplaySeam()->showLine(line, level);
    if (!shown && !gLogSink)
        std::fprintf(stderr, "%s\n", line.c_str());

    appendConsoleLog(line);
}

void appendConsoleLog(const std::string& line)
{
    if (gDataDir.empty())
        return;
    const std::string path = gDataDir + "console.log";
    std::FILE* file = std::fopen(path.c_str(), "a");
    if (!file)
        return;
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::fprintf(file, "[%02u.%02u.%04u %02u:%02u:%02u] %s\n", unsigned(utc.tm_mday),
                 unsigned(utc.tm_mon + 1), unsigned(utc.tm_year + 1900), unsigned(utc.tm_hour),
                 unsigned(utc.tm_min), unsigned(utc.tm_sec), line.c_str());
    const long size = std::ftell(file);
    std::fclose(file);
    // A full log makes room by becoming the previous log (one is kept).
    if (size >= 0 && uint64_t(size) >= gMaxConsoleLogBytes)
        std::rename(path.c_str(), (path + ".1").c_str());
}
} // namespace

void logMessageSz(const char* text, ELogCategory category, ELogLevel level)
{
    logMessage(text ? text : "", category, level);
}

void logSaveError(const std::string& path)
{
    int error = errno;
    if (gSaveErrorReason.empty())
        gSaveErrorReason = std::strerror(error);
    logMessage("Unable to save file (" + path + ") - Error (" + std::to_string(error) +
                   "): " + std::strerror(error),
               kLogRuntime, kLogError);
}

std::string takeSaveErrorReason()
{
    return std::exchange(gSaveErrorReason, std::string());
}

void deleteConsoleLog()
{
    if (gDataDir.empty())
        return;
    std::remove((gDataDir + "console.log").c_str());
    std::remove((gDataDir + "console.log.1").c_str());
}

uint64_t setMaxConsoleLogBytes(uint64_t bytes)
{
    return std::exchange(gMaxConsoleLogBytes, bytes);
}
