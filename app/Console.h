// The console window as the log's display: an error line opens it; other lines are shown only while it
// is open (or always, with the command-line "c").
#pragma once

#include "base/Log.h"

namespace qmplat
{
struct SMessage;
}

class CConsoleLogDisplay : public ILogDisplay
{
public:
    bool showLine(const std::string& line, ELogLevel level) override;
};

// Every logged line opens the console (command-line "c").
void setConsoleAlwaysShow(bool flag);
// Brings the console to the top, creating it when it is closed.
void showConsole();
// Empties the console's list (a reload was requested).
void clearConsole();
bool isConsoleOpen();
// Handles a message addressed to the console window: "Copy to Clipboard", Escape and the close box.
void dispatchConsoleMessage(const qmplat::SMessage& message);
