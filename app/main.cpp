// Entry point: the command line is the program's arguments joined by blanks. "--check-content <path>"
// checks content and ends without opening a window; "--help" and "--version" print and end.
#include "app/Application.h"
#include "app/HelpText.h"
#include "app/ScenarioHooks.h"
#include "base/Version.h"
#include "platform/FatalSignals.h"
#include "platform/ProcessHeap.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    qmplat::keepHeapReturnable();
    qmplat::reportFatalSignals();
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0)
    {
        std::fputs(kHelpText, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
    {
        std::printf("Quillmoor %s\n", kProductVersion);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "--check-content") == 0)
        return runContentCheckCommand(argv[2]);
    std::string commandLine;
    for (int i = 1; i < argc; ++i)
    {
        if (i > 1)
            commandLine += ' ';
        commandLine += argv[i];
    }
    return runApplication(commandLine);
}
