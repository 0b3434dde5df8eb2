#include "base/Log.h"

#include "base/Globals.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

namespace
{
const char* const kCategoryText[] = {"Runtime", "Ruleset", "Database", "Network", "Script"};
const char* const kLevelText[] = {"Error", "Warning", "Notice"};
LogSink gLogSink = nullptr;
ILogDisplay* gLogDisplay = nullptr;
std::string gSaveErrorReason;

// Appends a line to "console.log" in the data directory with the time (UTC) before it.
void appendConsoleLog(const std::string& line);
} // namespace

ILogDisplay* setLogDisplay(ILogDisplay* display)
{
    ILogDisplay* previous = gLogDisplay;
    gLogDisplay = display;
    return previous;
}

ILogDisplay* logDisplay()
{
    return gLogDisplay;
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
    std::string line = std::string(kCategoryText[category]) + " " + kLevelText[level] + ": " + text;
    if (gLogSink)
        gLogSink(line, level);
    bool shown = gLogDisplay && gLogDisplay->showLine(line, level);
    if (!shown && !gLogSink)
        std::fprintf(stderr, "%s\n", line.c_str());

    appendConsoleLog(line);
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
void appendConsoleLog(const std::string& line)
{
    if (gDataDir.empty())
        return;
    std::FILE* file = std::fopen((gDataDir + "console.log").c_str(), "a");
    if (!file)
        return;
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::fprintf(file, "[%02u.%02u.%04u %02u:%02u:%02u] %s\n", unsigned(utc.tm_mday),
                 unsigned(utc.tm_mon + 1), unsigned(utc.tm_year + 1900), unsigned(utc.tm_hour),
                 unsigned(utc.tm_min), unsigned(utc.tm_sec), line.c_str());
    std::fclose(file);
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
    if (!gDataDir.empty())
        std::remove((gDataDir + "console.log").c_str());
}
