// The one log function: every message a user or a ruleset author may need goes through logMessage,
// to "console.log" in the data directory and, by level, to the console window.
#pragma once

#include <string>

enum ELogCategory
{
    kLogRuntime = 0,
    kLogRuleset = 1,
    kLogDatabase = 2,
    kLogNetwork = 3,
    kLogScript = 4,
};

enum ELogLevel
{
    kLogError = 0,
    kLogWarning = 1,
    kLogNotice = 2,
};

void logMessage(const std::string& text, ELogCategory category, ELogLevel level);
void logMessageSz(const char* text, ELogCategory category, ELogLevel level);
// Logs "Unable to save file (path) - Error (errno): strerror" as a runtime error.
void logSaveError(const std::string& path);

void deleteConsoleLog();
// Every logged line opens the console (command-line "c").
void setConsoleAlwaysShow(bool flag);

// The console window: an error line opens it; other lines are shown only while it is open.
// Brings the console to the top, creating it when it is closed.
void showConsole();
// Empties the console's list (a reload was requested).
void clearConsole();
bool isConsoleOpen();
// Handles a message addressed to the console window: "Copy to Clipboard", Escape and the close box.
namespace qmplat
{
struct SMessage;
}
void dispatchConsoleMessage(const qmplat::SMessage& message);

// Receives every formatted line ("Category Level: text") as it is logged. Tests install one to read
// what was logged; the console window installs one to show lines. Returns the previous sink.
using LogSink = void (*)(const std::string& line, ELogLevel level);
LogSink setLogSink(LogSink sink);
