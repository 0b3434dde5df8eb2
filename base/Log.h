// The one log function: every message a user or a ruleset author may need goes through logMessage,
// to "console.log" in the data directory and to the installed display (the console window, which app/
// installs).
#pragma once

#include "base/Seam.h"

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
// A line a script writes itself (its debug output): like a script error, it is only counted against the
// peer whose message ran the script, never cut short or merged with lines of its shape.
void logScriptOutput(const std::string& text, ELogCategory category, ELogLevel level);
void logMessageSz(const char* text, ELogCategory category, ELogLevel level);
// Text a peer supplies, cut as a line logged while a peer's message is handled shows it in quotes or
// brackets: a line built from it costs no more than what the log keeps of it.
std::string peerTextForLog(const std::string& text);
// A failure that ends the start before any window exists (no display, no OpenGL library): a runtime
// error on stderr and in "console.log", without the console window, which could not open either. Sinks
// receive it as any line.
void logStartupFailure(const std::string& text);
// Logs "Unable to save file (path) - Error (errno): strerror" as a runtime error.
void logSaveError(const std::string& path);
// Why the first save logged by logSaveError since the last call failed (strerror's text), so that a
// command that saves can tell the user; empty when no save failed meanwhile.
std::string takeSaveErrorReason();

void deleteConsoleLog();

// Shows logged lines besides the file; app/ installs the console window.
class ILogDisplay
{
public:
    virtual ~ILogDisplay() = default;
    // False when the line was not shown (it then goes to stderr unless a sink takes it).
    virtual bool showLine(const std::string& line, ELogLevel level) = 0;
};
CSeam<ILogDisplay>& logDisplaySeam();

// Receives every formatted line ("Category Level: text") as it is logged. Tests install one to read
// what was logged; the console window installs one to show lines. Returns the previous sink.
using LogSink = void (*)(const std::string& line, ELogLevel level);
LogSink setLogSink(LogSink sink);
