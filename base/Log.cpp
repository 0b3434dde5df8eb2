#include "base/Log.h"

#include "base/Globals.h"
#include "network/core/NetUser.h"
#include "platform/Clipboard.h"
#include "platform/ConsoleWindow.h"
#include "platform/Messages.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace
{
const char* const kCategoryText[] = {"Runtime", "Ruleset", "Database", "Network", "Script"};
const char* const kLevelText[] = {"Error", "Warning", "Notice"};
// Line colours by level (0x00BBGGRR): red, orange, black.
const uint32_t kLevelColor[] = {0x0000FF, 0x0080FF, 0x000000};
LogSink gLogSink = nullptr;
bool gConsoleShowAll = false;
} // namespace

LogSink setLogSink(LogSink sink)
{
    LogSink previous = gLogSink;
    gLogSink = sink;
    return previous;
}

void setConsoleAlwaysShow(bool flag)
{
    gConsoleShowAll = flag;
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

    if (qmplat::isConsoleWindowOpen())
    {
        if (level == kLogError)
            qmplat::raiseConsoleWindow();
    }
    else if (level == kLogError || gConsoleShowAll)
        showConsole();
    if (qmplat::isConsoleWindowOpen())
        qmplat::addConsoleLine(line, kLevelColor[level]);
    else if (!gLogSink)
        std::fprintf(stderr, "%s\n", line.c_str());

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

void showConsole()
{
    if (qmplat::isConsoleWindowOpen())
        qmplat::raiseConsoleWindow();
    else
        qmplat::openConsoleWindow("Console (" + gLocalUser.getName() + ")");
}

void clearConsole()
{
    if (qmplat::isConsoleWindowOpen())
        qmplat::clearConsoleLines();
}

bool isConsoleOpen()
{
    return qmplat::isConsoleWindowOpen();
}

void dispatchConsoleMessage(const qmplat::SMessage& message)
{
    switch (qmplat::handleConsoleMessage(message))
    {
    case qmplat::kConsoleCommandCopy:
    {
        std::string text;
        for (const std::string& line : qmplat::getConsoleLines())
            text += line + "\r\n";
        // An empty console puts nothing on the clipboard.
        if (!text.empty())
            qmplat::setClipboardText(text);
        break;
    }
    case qmplat::kConsoleCommandCancel:
        qmplat::closeConsoleWindow();
        break;
    default:
        break;
    }
}

void logMessageSz(const char* text, ELogCategory category, ELogLevel level)
{
    logMessage(text ? text : "", category, level);
}

void logSaveError(const std::string& path)
{
    int error = errno;
    logMessage("Unable to save file (" + path + ") - Error (" + std::to_string(error) +
                   "): " + std::strerror(error),
               kLogRuntime, kLogError);
}

void deleteConsoleLog()
{
    if (!gDataDir.empty())
        std::remove((gDataDir + "console.log").c_str());
}
