#include "app/Console.h"

#include "platform/ConsoleWindow.h"
#include "platform/Messages.h"
#include "platform/TextCodec.h"
#include "protocol/NetUser.h"
#include "windows/Clipboard.h"

#include <cstdint>

namespace
{
// Line colours by level (0x00BBGGRR): red, orange, black.
const uint32_t kLevelColor[] = {0x0000FF, 0x0080FF, 0x000000};
bool gConsoleShowAll = false;
} // namespace

bool CConsoleLogDisplay::showLine(const std::string& line, ELogLevel level)
{
    if (qmplat::isConsoleWindowOpen())
    {
        if (level == kLogError)
            qmplat::raiseConsoleWindow();
    }
    else if (level == kLogError || gConsoleShowAll)
        showConsole();
    if (!qmplat::isConsoleWindowOpen())
        return false;
    // Paths in a line are the file system's bytes (UTF-8): shown as the console's 8-bit text.
    qmplat::addConsoleLine(qmplat::pathForDisplay(line), kLevelColor[level]);
    return true;
}

void setConsoleAlwaysShow(bool flag)
{
    gConsoleShowAll = flag;
}

void showConsole()
{
    if (qmplat::isConsoleWindowOpen())
        qmplat::raiseConsoleWindow();
    else
    {
        // The title names the local user: a player's name, nothing on the host and in the launcher.
        qmplat::openConsoleWindow("Console (" + gLocalUser.getName() + ")");
    }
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
        setClipboardText(text);
        break;
    }
    case qmplat::kConsoleCommandCancel:
        qmplat::closeConsoleWindow();
        break;
    default:
        break;
    }
}
